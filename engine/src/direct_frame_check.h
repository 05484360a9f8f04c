// Whether a compressed frame can be one of its stream's: the cheap look a Direct Convert job takes at each frame
// before it goes into the movie untouched. Only sizes and header signatures are read, never the picture: a frame
// that fails is plainly of another format (a foreign payload, a cut frame); one that passes may still be damaged.
#pragma once

#include <streams.h>

#include <cstddef>

namespace engine {

struct DirectStreamFormat {
  GUID subtype = GUID_NULL;
  // Every frame of an IMX stream begins with a sequence header; long-GOP MPEG-2 frames only with a start code.
  bool everyFrameSequenceHeader = false;
};

// True for a frame of a subtype this does not know: only what is known is refused.
bool FrameFitsStream(const DirectStreamFormat& format, const BYTE* pFrame, size_t size);

}  // namespace engine
