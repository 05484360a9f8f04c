// Korbunpack: the decompressor filter that decodes DNxHD video into bottom-up RGB24 frames, one DNxHDDecoder per
// decoder thread.
#pragma once

#include <DecompressorFilter.h>

#include "DNxHDDecoder.h"

DEFINE_GUID(CLSID_Korbunpack, 0x61D2109F, 0xA59C, 0x4D6D, 0xAF, 0x75, 0x5F, 0xE6, 0xC6, 0x78, 0xE6, 0x7D);

class CKorbunpack : public DecompressorFilterOf<DNxHDDecoder> {
 public:
  static const DecompressorDescription kDescription;

  CKorbunpack(LPUNKNOWN pUnk, HRESULT* phr);

  // DNxHD video whose biCompression is a compression ID the decoders know; the ID decides the frame size.
  HRESULT CheckInputType(const CMediaType* pmt) override;

 private:
  // Sets decoders 0 to count-1 up again for the IDs they had (closed if they had none).
  void RestoreDecoders(DWORD count, const DWORD* previousIds);
};
