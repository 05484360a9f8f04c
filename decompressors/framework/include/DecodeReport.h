// What a decompressor made of its stream, asked by the engine when the job ends: a frame that could not be
// decoded still goes downstream, as the picture before it (black before the first), so that the timeline
// holds; the counts say how many did.
#pragma once

#include <objbase.h>

DEFINE_GUID(IID_IDecodeReport, 0xBC0A5BA5, 0x6439, 0x4FA3, 0xB9, 0xC9, 0x72, 0x8C, 0x69, 0x6F, 0xF9, 0x27);

struct IDecodeReport : public IUnknown {
  // Frames delivered as decoded, and frames delivered in place of one that could not be decoded.
  STDMETHOD(GetFrameCounts)(LONG* pDecoded, LONG* pUndecodable) PURE;
};
