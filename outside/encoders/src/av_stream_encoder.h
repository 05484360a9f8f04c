// A libavcodec video encoder over a stream of the writer's frames (BGR24, rows bottom-up): each frame converted to
// the encoder's picture format with the raster's matrix (BT.601 for SD, BT.709 for HD, studio range) and encoded.
// Packets come out in coded order, through the sink, as soon as the encoder lets them go; an encoder with B-frames
// holds some back until Flush.
//
// The conversion runs apart from the encoding where the caller wants it elsewhere: CAvStreamPicture converts a
// frame into a packed picture of the encoder's format (on any thread), EncodePacked encodes such a picture.
#pragma once

#include "libav/av_codec.h"
#include "libav/av_picture.h"

#include <windows.h>

#include <memory>

struct AvStreamSetup {
  AvEncoderSetup encoder;  // the encoder's raster, picture format and frame duration (timeBase), and the rest
  bool interlaced = false;
  bool topFieldFirst = false;
};

// Readable bytes a frame handed to Convert or Encode must have behind its last byte: libswscale reads a few
// bytes past a BGR24 picture's last row.
constexpr LONG kAvFramePadding = AV_INPUT_BUFFER_PADDING_SIZE;

// The colour conversion of one stream's frames, on the calling thread.
class CAvStreamPicture {
 public:
  explicit CAvStreamPicture(const AvStreamSetup& setup) : m_setup(setup) {}
  // Bytes of the packed picture (planes one after the other, rows without padding).
  LONG PackedBytes() const;
  // Converts one frame of width x height x 3 bytes (kAvFramePadding readable behind it) into picture, which has
  // the stream's size and format.
  int Convert(const BYTE* frame, AVFrame* picture);
  // Converts one frame into packed, of PackedBytes().
  int ConvertPacked(const BYTE* frame, BYTE* packed);

 private:
  const AvStreamSetup m_setup;
  CAvPictureConverter m_converter{AvRounding::Accurate};
  AvFramePtr m_picture;  // ConvertPacked's picture, made at its first use and laid out as an encoder's input is
};

class CAvStreamEncoder {
 public:
  using Sink = std::function<void(const AVPacket* packet)>;

  // sliceThreads: libavcodec codes slices on several threads (for an encoder used on one thread at a time by the
  // stream); without, one thread (for an encoder of a pool of ours). 0 or a negative AVERROR.
  int Open(const AvStreamSetup& setup, bool sliceThreads);
  void Close();
  bool IsOpen() const { return m_encoder.IsOpen(); }

  // Converts and encodes one frame of width x height x 3 bytes (kAvFramePadding readable behind it); 0 or a
  // negative AVERROR.
  int Encode(const BYTE* frame, const Sink& sink);
  // Encodes one packed picture of CAvStreamPicture::PackedBytes(); 0 or a negative AVERROR.
  int EncodePacked(const BYTE* packed, const Sink& sink);
  // Hands on what the encoder still holds. No frame is taken afterwards (AVERROR_EOF).
  int Flush(const Sink& sink);

 private:
  int Send(const Sink& sink);

  AvStreamSetup m_setup;
  CAvFrameEncoder m_encoder;
  std::unique_ptr<CAvStreamPicture> m_picture;
  bool m_flushed = false;
};
