#include "centunpack/Centunpack.h"

#include <cmath>

const DecompressorDescription CCentunpack::kDescription = {
    "CCentunpack",                          // filterClass
    "CDV100InputPin",                       // inputPinClass
    "Transform",                            // decodeMethod
    "DVCProHD Decompressor",                // instantiateLabel
    "DVCProHD.Decompressor.Load.Control",   // settingsValue
    8,                                      // defaultDecoders
    false,                                  // halveSetting
};

LONG DV100RateOf(REFERENCE_TIME avgTimePerFrame) {
  // A source without a rate gives no duration: its rate is 0, a 59.94 Hz system, rather than a division by zero.
  if (avgTimePerFrame <= 0) return 0;
  return static_cast<LONG>(std::trunc(1.0 / (static_cast<double>(avgTimePerFrame) * 1e-7) * 100.0));
}

int DV100TypeOf(LONG height, LONG rate) {
  const bool fiftyHertz = rate == 2500 || rate == 5000;
  if (height == 720) return fiftyHertz ? 1 : 0;
  if (height == 1080) return fiftyHertz ? 3 : 2;
  return -1;
}

CCentunpack::CCentunpack(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : DecompressorFilterOf<CDV100Decoder>(kDescription, pName, pUnk, phr, CLSID_Centunpack), m_DVType(0) {}

HRESULT CCentunpack::CheckInputType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video)) return E_INVALIDARG;
  if (!IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_DV100)) return E_FAIL;
  const VIDEOINFOHEADER* vih = VideoInfo(pmt);
  if (!vih) return E_INVALIDARG;

  const LONG width = vih->bmiHeader.biWidth;
  const LONG height = vih->bmiHeader.biHeight;
  const REFERENCE_TIME avgTimePerFrame = vih->AvgTimePerFrame;
  const LONG rate = DV100RateOf(avgTimePerFrame);
  DebugPrint("CCentunpack::CheckInputType() : FrameSize::: W %d  H %d   FDur:: %e  Rate:: %d\n", width, height,
             static_cast<double>(avgTimePerFrame), rate);
  const int dvType = DV100TypeOf(height, rate);
  // The decoders write whole rasters: another width would not match the output rows.
  if (dvType < 0 || width != static_cast<LONG>(kDV100Types[dvType].width)) return E_INVALIDARG;

  HRESULT hr = S_OK;
  for (DWORD i = 0; i < DecoderCount(); ++i) {
    const HRESULT hrDecoder = GetDecoder(i).Init(static_cast<DWORD>(dvType));
    if (FAILED(hrDecoder) && SUCCEEDED(hr)) hr = hrDecoder;
  }
  if (FAILED(hr)) {
    // A decoder without a codec would fail its frames: refuse the type and keep the one accepted before.
    for (DWORD i = 0; i < DecoderCount(); ++i) GetDecoder(i).Init(m_DVType);
    return hr;
  }
  m_DVType = static_cast<DWORD>(dvType);
  m_AvgTimePerFrame = avgTimePerFrame;
  return SetFrameSize(static_cast<DWORD>(height), static_cast<DWORD>(width));
}

void CCentunpack::OnDeliveryThreadCreated(HANDLE hThread) {
  if (!SetThreadPriority(hThread, THREAD_PRIORITY_TIME_CRITICAL)) {
    OutputDebugStringA("CCentunpack::QueueSample() : SetThreadPriority() failed\n");
  }
}
