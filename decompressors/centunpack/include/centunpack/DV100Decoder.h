// The decoder of the DV100 filter: one per decoder thread, each with its own DV codec object. Turns one DVCPRO HD
// frame into one top-down frame of blue, green, red pixels of its DV type's raster.
#pragma once

#include <windows.h>

#include "dvcodec/dv_video_codec.h"

#include <cstdint>
#include <memory>

// What a DV type fixes: the raster, the one frame length accepted and the codec's format codes.
struct DV100TypeInfo {
  DWORD width;
  DWORD height;
  DWORD inputBytes;
  DWORD formatCodeA;
  DWORD formatCodeB;   // 720 lines: the code of frames without the FSC/FSP bits; 0 for 1080 lines (always A)
};
constexpr DWORD kDV100TypeCount = 4;
// Indexed by DV type: 0 720 lines 59.94 Hz, 1 720 lines 50 Hz, 2 1080 lines 59.94 Hz, 3 1080 lines 50 Hz.
extern const DV100TypeInfo kDV100Types[kDV100TypeCount];

class CDV100Decoder {
 public:
  // Begins decoding for DV type 0; a codec that cannot be created is tried again by the next Init.
  CDV100Decoder();
  virtual ~CDV100Decoder();
  CDV100Decoder(const CDV100Decoder&) = delete;
  CDV100Decoder& operator=(const CDV100Decoder&) = delete;

  // Sets the DV type (0 to 3, else E_INVALIDARG); creates and begins a codec object when there is none.
  HRESULT Init(DWORD dvType);
  // One DV frame of exactly the type's length into a destination of *pcbDest bytes; *pcbDest becomes the
  // frame's width x height x 3. A negative result is a frame not decoded.
  HRESULT DecodeSample(BYTE* pData, DWORD cbData, BYTE* pDest, DWORD* pcbDest);
  // Packed 4:2:2 in YUY2 order to blue, green, red, both with rows of the given width and no gap.
  HRESULT ConvertToBGR24(const BYTE* p422, BYTE* pDest, DWORD width, DWORD height);
  // Ends decoding and releases the codec object.
  void Close();

  DWORD DVType() const { return m_DVType; }
  DWORD Width() const { return m_Width; }
  DWORD Height() const { return m_Height; }
  DWORD FrameBytes() const { return m_FrameBytes; }
  DWORD InputBytes() const { return m_InputBytes; }
  IDvVideoCodec* Codec() const { return m_pCodec; }

 private:
  IDvVideoCodec* m_pCodec;
  DWORD m_DVType;
  DWORD m_Width;
  DWORD m_Height;
  DWORD m_FormatCodeA;
  DWORD m_FormatCodeB;
  DWORD m_FrameBytes;
  DWORD m_InputBytes;
  // Both hold 2 x the frame bytes of the type in force when first allocated: any type's 4:2:2 frame fits.
  win32::VirtualBytes m_p422;
  win32::VirtualBytes m_pUyvy;
};
