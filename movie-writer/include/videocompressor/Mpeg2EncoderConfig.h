// The outside MPEG-2 encoders: three types, each a compressor object answering IVideoCompressor and a
// configuration interface of its own. The writer calls one method of it, the frame mode; the three interfaces
// share that slot, so one declaration serves them all.
#pragma once

#include "IVideoCompressor.h"

// {7931DB0E-DA51-405E-9EC0-07961C3EA63B}
DEFINE_GUID(CLSID_Mpeg2EncoderType0, 0x7931DB0E, 0xDA51, 0x405E, 0x9E, 0xC0, 0x07, 0x96, 0x1C, 0x3E, 0xA6, 0x3B);
// {A3F8AECF-8494-4C9B-B4D4-61B650675B9C}
DEFINE_GUID(IID_IMpeg2EncoderConfigType0, 0xA3F8AECF, 0x8494, 0x4C9B, 0xB4, 0xD4, 0x61, 0xB6, 0x50, 0x67, 0x5B, 0x9C);
// {B1A85B00-0BE2-415A-8009-C2F03D0A60B4}
DEFINE_GUID(CLSID_Mpeg2EncoderType1, 0xB1A85B00, 0x0BE2, 0x415A, 0x80, 0x09, 0xC2, 0xF0, 0x3D, 0x0A, 0x60, 0xB4);
// {64656045-4630-4A55-A0F6-8AEDAD0F0916}
DEFINE_GUID(IID_IMpeg2EncoderConfigType1, 0x64656045, 0x4630, 0x4A55, 0xA0, 0xF6, 0x8A, 0xED, 0xAD, 0x0F, 0x09, 0x16);
// {1B5004A5-9174-4584-B398-BAFBA34E00A5}
DEFINE_GUID(CLSID_Mpeg2EncoderType2, 0x1B5004A5, 0x9174, 0x4584, 0xB3, 0x98, 0xBA, 0xFB, 0xA3, 0x4E, 0x00, 0xA5);
// {04813FFD-8151-4445-8241-BA78931B5013}
DEFINE_GUID(IID_IMpeg2EncoderConfigType2, 0x04813FFD, 0x8151, 0x4445, 0x82, 0x41, 0xBA, 0x78, 0x93, 0x1B, 0x50, 0x13);

// The slots before the frame mode are the encoders' own and never called by the writer.
struct IMpeg2EncoderConfig : IUnknown {
  STDMETHOD(ConfigSlot4)() PURE;
  STDMETHOD(ConfigSlot5)() PURE;
  STDMETHOD(ConfigSlot6)() PURE;
  STDMETHOD(ConfigSlot7)() PURE;
  STDMETHOD(ConfigSlot8)() PURE;
  STDMETHOD(ConfigSlot9)() PURE;
  STDMETHOD(ConfigSlot10)() PURE;
  // The eleventh method, QueryInterface counted as the first.
  STDMETHOD(SetFrameMode)(LONG value) PURE;
};
