// A stand-in for the DV codec component's encoding side, registered as a built-in class: it records what it is
// asked and answers as the test's script says. Its k-th frame (from 1) carries k in its first four bytes and
// zeros in the rest of the type's DV frame size.
#pragma once

#include "dvcodec/dv_video_codec.h"

#include <mutex>
#include <set>
#include <vector>

struct DvEncodeScript {
  HRESULT create = S_OK;
  HRESULT begin = S_OK;
  std::set<int> failing;  // encode calls (from 1) that answer E_FAIL
  std::mutex lock;
  int created = 0, begun = 0, ended = 0, released = 0, encodes = 0;
  std::vector<DWORD> codes;    // format code of each encode call
  std::vector<DWORD> fields;   // field index of each encode call
  bool recordsZeroed = true;   // every 52-byte record came zeroed
  std::vector<BYTE> firstRow;  // the first and last row of the last source picture
  std::vector<BYTE> lastRow;

  void Reset();
};
extern DvEncodeScript g_encodeScript;

HRESULT CreateSpyDvEncoder(IUnknown* pUnkOuter, REFIID riid, void** ppv);
