// A libavcodec video encoder over a stream of the writer's frames (BGR24, rows bottom-up): each frame converted to
// the encoder's picture format with the raster's matrix (BT.601 for SD, BT.709 for HD, studio range) and encoded.
// Packets come out in coded order, through the sink, as soon as the encoder lets them go; an encoder with B-frames
// holds some back until Flush.
#pragma once

#include "libav/av_codec.h"
#include "libav/av_picture.h"

#include <windows.h>

#include <vector>

struct AvStreamSetup {
  AvEncoderSetup encoder;  // the encoder's raster, picture format and frame duration (timeBase), and the rest
  bool interlaced = false;
  bool topFieldFirst = false;
};

class CAvStreamEncoder {
 public:
  using Sink = std::function<void(const AVPacket* packet)>;

  // 0 or a negative AVERROR.
  int Open(const AvStreamSetup& setup);
  bool IsOpen() const { return m_encoder.IsOpen(); }

  // Encodes one frame of width x height x 3 bytes; 0 or a negative AVERROR.
  int Encode(const BYTE* frame, const Sink& sink);
  // Hands on what the encoder still holds. No frame is taken afterwards (AVERROR_EOF).
  int Flush(const Sink& sink);

 private:
  AvStreamSetup m_setup;
  CAvFrameEncoder m_encoder;
  // The colour conversion runs on the writer's thread too: on every core, as the encoder's slices do.
  CAvPictureConverter m_converter{AvRounding::Accurate, AvSliceThreads()};
  // The frame copied with room behind it: libswscale reads a few bytes past a BGR24 picture's last row.
  std::vector<BYTE> m_padded;
  bool m_flushed = false;
};
