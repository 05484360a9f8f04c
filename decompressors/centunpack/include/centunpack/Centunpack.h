// Centunpack: the decompressor filter of DV100 (DVCPRO HD) video, one CDV100Decoder per decoder thread.
#pragma once

#include "DecompressorFilter.h"
#include "centunpack/DV100Decoder.h"

// {BB549557-8EE7-41F5-A65C-1A60F157B336}
DEFINE_GUID(CLSID_Centunpack, 0xBB549557, 0x8EE7, 0x41F5, 0xA6, 0x5C, 0x1A, 0x60, 0xF1, 0x57, 0xB3, 0x36);

// The DV type of an input: 720 or 1080 lines, 50 Hz when the rate (frames per second x 100, truncated) is 2500
// or 5000. -1 for any other height.
int DV100TypeOf(LONG height, LONG rate);
// Frames per second x 100, truncated, of a frame duration in 100 ns units (above 0).
LONG DV100RateOf(REFERENCE_TIME avgTimePerFrame);

class CCentunpack : public DecompressorFilterOf<CDV100Decoder> {
 public:
  static const DecompressorDescription kDescription;

  CCentunpack(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr);

  // DV100 video whose bitmap is a whole raster (1280 x 720 or 1920 x 1080) with a frame duration; every
  // decoder is set to its DV type. A refused type changes nothing.
  HRESULT CheckInputType(const CMediaType* pmt) override;

 protected:
  // The delivery thread runs time-critical where the system allows it.
  void OnDeliveryThreadCreated(HANDLE hThread) override;

 private:
  DWORD m_DVType;   // of the accepted input; the decoders' type since construction
};
