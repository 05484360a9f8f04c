// Owners of libavcodec objects for the codec layers: one compressed frame in, one picture out, and back.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct AvContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AvFrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AvPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using AvContextPtr = std::unique_ptr<AVCodecContext, AvContextFree>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;

// Decoder of intra-only frames. libavcodec runs with one thread: the callers decode on pools of their own, and
// with one thread every frame sent comes straight back.
class CAvFrameDecoder {
 public:
  // 0 or a negative AVERROR. codecTag is the container's four-character code where the codec reads it (see
  // AvCodecTag); width and height, when known, the frames' raster.
  int Open(AVCodecID id, uint32_t codecTag = 0, int width = 0, int height = 0);
  void Close();
  bool IsOpen() const { return m_context != nullptr; }

  // Decodes one whole frame. libavcodec copies the bytes into a padded buffer of its own, so its bit readers
  // never run past the caller's data. On success *picture stays valid until the next call.
  int Decode(const uint8_t* data, size_t size, const AVFrame** picture);

 private:
  AvContextPtr m_context;
  AvPacketPtr m_packet;
  AvFramePtr m_picture;
};

struct AvEncoderSetup {
  AVCodecID id = AV_CODEC_ID_NONE;
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  AVRational timeBase{1, 25};
  int64_t bitRate = 0;
  int flags = 0;         // AV_CODEC_FLAG_*
  int gopSize = 0;       // frames from one key frame to the next; 0: the codec's default
  int quantiser = 0;     // a fixed quantiser, with AV_CODEC_FLAG_QSCALE
  int threads = 1;       // slice threads; the layers under pools of ours keep 1
  // What else the codec needs on the context before it opens (after the fields above).
  std::function<void(AVCodecContext*)> configure;
};

// Encoder of one packet per frame: intra-only codecs, or inter codecs without B-frames (none unless configure
// asks for them, so every frame sent to Encode comes straight back); a stream whose encoder holds frames back
// goes through Send. One libavcodec thread as for decoding unless the setup says otherwise.
class CAvFrameEncoder {
 public:
  int Open(const AvEncoderSetup& setup);
  void Close();
  bool IsOpen() const { return m_context != nullptr; }

  // The picture to fill before Encode: the context's size and pixel format, buffers owned by the encoder.
  // Null when its buffers cannot be made writable.
  AVFrame* WritableInput();

  // Encodes Input() as one frame; on success *packet stays valid until the next call.
  int Encode(const AVPacket** packet);

  // The stream headers libavcodec made with AV_CODEC_FLAG_GLOBAL_HEADER (empty without).
  const uint8_t* GlobalHeader(size_t* size) const;

  // Sends Input(), or with endOfStream the end of the stream, and hands each packet the encoder lets go to sink,
  // in coded order. 0 or a negative AVERROR.
  int Send(bool endOfStream, const std::function<void(const AVPacket*)>& sink);

 private:
  AvContextPtr m_context;
  AvFramePtr m_input;
  AvPacketPtr m_packet;
  int64_t m_nextPts = 0;
};

// "layer : what failed (libavcodec's words)" to the debug output.
void AvReportError(const char* where, const char* what, int averror);

// A four-character code as a number whose high byte is its first character (an OSType), as libavcodec's
// codec_tag holds it: the first character in the low byte.
constexpr uint32_t AvCodecTag(uint32_t fourcc) {
  return (fourcc >> 24) | ((fourcc >> 8) & 0xFF00) | ((fourcc << 8) & 0xFF0000) | (fourcc << 24);
}

// Sends libavcodec's own messages to the debugger output (shown with ZARN_DEBUG) instead of standard error:
// the codec layers report their failures themselves. Every open of a codec makes sure of it.
void AvRouteLog();
