// Movunpack: the decompressor filter that decodes ProRes video into bottom-up RGB24 frames through QuickTime,
// one QuicktimeDecoder per decoder thread.
#pragma once

#include "QuicktimeDecoder.h"

#include <DecompressorFilter.h>

DEFINE_GUID(CLSID_Movunpack, 0x40030132, 0xF0B7, 0x420F, 0xB0, 0x16, 0x68, 0x28, 0x8E, 0x6D, 0x41, 0x64);

class CMovunpack : public DecompressorFilterOf<QuicktimeDecoder> {
 public:
  static const DecompressorDescription kDescription;

  // E_FAIL in *phr when QuickTime cannot be started.
  CMovunpack(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr);

  // ProRes video of either maker subtype; every decoder is initialised for the coded size (rcSource) and the
  // display size (rcTarget), which becomes the frame size. The first failing decoder's answer is returned.
  HRESULT CheckInputType(const CMediaType* pmt) override;
};
