// The DV codec component's encode session: full-raster YUY2 pictures in, DVCPRO HD frames out, coded by Centcore,
// the system's own DVCPRO HD encoder (about twice libavcodec's speed on one thread, at the same quality), on a
// pool of its own threads.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <memory>

struct DvFormat;

// Not locked: one thread at a time, whichever it is.
class CDvEncodeSession {
 public:
  CDvEncodeSession() = default;
  CDvEncodeSession(const CDvEncodeSession&) = delete;
  CDvEncodeSession& operator=(const CDvEncodeSession&) = delete;
  ~CDvEncodeSession();

  HRESULT Begin();
  // One picture of the code's full raster (rows of width x 2 bytes) into one DV frame of the code's size. E_POINTER,
  // E_UNEXPECTED before Begin, E_INVALIDARG for an unknown code, E_NOTIMPL for field index 1 (two pictures as the
  // fields of one frame are not coded), E_OUTOFMEMORY when the encoder cannot be opened.
  HRESULT Encode(const BYTE* source, BYTE* destination, DWORD formatCode, DWORD fieldIndex);
  HRESULT End();

 private:
  struct AlignedFree {
    void operator()(BYTE* p) const { std::free(p); }
  };
  using AlignedBytes = std::unique_ptr<BYTE[], AlignedFree>;

  void Close();

  bool m_encoding = false;
  const DvFormat* m_format = nullptr;  // the format the encoder is open for
  void* m_encoder = nullptr;
  unsigned long m_frameNumber = 0;  // 720-line frames alternate between the channel pairs of a DIF frame
  // Centcore reads and writes 16-byte aligned buffers: a caller's that are not go through these.
  AlignedBytes m_source;
  AlignedBytes m_destination;
};
