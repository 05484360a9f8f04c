// Whether a compressed frame can be one of its stream's: the cheap look a Direct Convert job takes at each frame
// before it goes into the movie untouched. Only sizes and header signatures are read, never the picture: a frame
// that fails is plainly of another format (a foreign payload, a cut frame); one that passes may still be damaged.
// A long-GOP MPEG-2 frame must also be one a decoder can show after the frames before it.
#pragma once

#include <Mpeg2DecodeChain.h>
#include <streams.h>

#include <cstddef>

namespace engine {

struct DirectStreamFormat {
  GUID subtype = GUID_NULL;
  // Every frame of an IMX stream begins with a sequence header; long-GOP MPEG-2 frames only with a start code.
  bool everyFrameSequenceHeader = false;
  // The frame size the stream's description gives (its image size); 0 when it gives none. A DVCPRO HD frame
  // must be of that size, which names its lines and system, and a capture's DV frame of that size's system.
  DWORD frameSize = 0;
};

// True for a frame of a subtype this does not know: only what is known is refused.
bool FrameFitsStream(const DirectStreamFormat& format, const BYTE* pFrame, size_t size);

// The look at each frame of a stream, in order: FrameFitsStream, and for long-GOP MPEG-2 whether a decoder can
// show the frame's picture (not before the first I picture after a sequence header, nor one predicted from a lost
// picture, directly or through others).
class CDirectFrameCheck {
 public:
  explicit CDirectFrameCheck(const DirectStreamFormat& format = {}) : m_format(format) {}
  // True when the frame goes into the movie with its picture.
  bool Take(const BYTE* pFrame, size_t size);
  // Frames with data came and none was one a decoder of a long-GOP stream can start from.
  bool NoStartingFrame() const { return m_framesWithData && !m_chain.Started(); }
  // The last frame refused is shown before the first picture (a long-GOP stream's leading B pictures are
  // refused after it).
  bool RefusedBeforeFirstPicture() const { return m_chain.RefusedBeforeFirstPicture() != FALSE; }

 private:
  DirectStreamFormat m_format;
  CMpeg2DecodeChain m_chain;
  bool m_framesWithData = false;
};

}  // namespace engine
