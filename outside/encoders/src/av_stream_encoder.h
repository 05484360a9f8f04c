// A libavcodec video encoder over a stream of the writer's frames (BGR24, rows bottom-up): each frame converted to
// the encoder's picture format with the raster's matrix (BT.601 for SD, BT.709 for HD, studio range) and encoded.
// Packets come out in coded order, through the sink, as soon as the encoder lets them go; an encoder with B-frames
// holds some back until Flush.
#pragma once

#include "libav/av_codec.h"
#include "libav/av_picture.h"

#include <windows.h>

#include <functional>

struct AvStreamSetup {
  AVCodecID id = AV_CODEC_ID_NONE;
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  AVRational frameDuration{1001, 30000};
  bool interlaced = false;
  bool topFieldFirst = false;
  // Sets what else the codec needs on the context before it opens.
  std::function<void(AVCodecContext*)> configure;
};

class CAvStreamEncoder {
 public:
  using Sink = std::function<void(const AVPacket* packet)>;

  // 0 or a negative AVERROR.
  int Open(const AvStreamSetup& setup);
  void Close();
  bool IsOpen() const { return m_context != nullptr; }

  // Encodes one frame of width x height x 3 bytes; 0 or a negative AVERROR.
  int Encode(const BYTE* frame, const Sink& sink);
  // Hands on what the encoder still holds. No frame is taken afterwards (AVERROR_EOF).
  int Flush(const Sink& sink);

 private:
  int Drain(const Sink& sink);

  AvStreamSetup m_setup;
  AvContextPtr m_context;
  AvFramePtr m_picture;
  AvPacketPtr m_packet;
  CAvPictureConverter m_converter;
  int64_t m_nextPts = 0;
  bool m_flushed = false;
};
