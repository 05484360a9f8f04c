// A stand-in for the DV codec component, registered as a built-in class: it records what it is asked and
// writes a picture whose row r has luma SpyRowLuma(r) and neutral chroma.
#pragma once

#include "dvcodec/dv_video_codec.h"

#include <cmath>

// What the stand-in codecs of one test saw and will answer.
struct CodecScript {
  HRESULT create = S_OK;
  HRESULT begin = S_OK;
  HRESULT decode = S_OK;
  int created = 0, begun = 0, ended = 0, released = 0, decoded = 0;
  DWORD lastCode = 0;
  DvDecodeParams lastParams{};
};
extern CodecScript g_script;

inline BYTE SpyRowLuma(DWORD row) { return static_cast<BYTE>(16 + row % 200); }
// The full-range grey that row's studio-range luma becomes: 16 is black, 235 white.
inline BYTE SpyRowGrey(DWORD row) { return static_cast<BYTE>(std::lround((SpyRowLuma(row) - 16) * 255.0 / 219.0)); }

HRESULT CreateSpyCodec(IUnknown* pUnkOuter, REFIID riid, void** ppv);
