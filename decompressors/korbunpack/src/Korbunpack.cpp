#include "Korbunpack.h"

#include <memory>
#include <new>

const DecompressorDescription CKorbunpack::kDescription = {
    "CKorbunpack", "CKorbunpackInputPin", "DecodeSamples", "Korbunpack", "Korbunpack.Load.Control", 8, true};

CKorbunpack::CKorbunpack(LPUNKNOWN pUnk, HRESULT* phr)
    : DecompressorFilterOf<DNxHDDecoder>(kDescription, nullptr, pUnk, phr, CLSID_Korbunpack) {}

CUnknown* DecompressorFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return new (std::nothrow) CKorbunpack(pUnk, phr);
}

HRESULT CKorbunpack::CheckInputType(const CMediaType* pmt) {
  if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video)) return E_INVALIDARG;
  if (!IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_DNxHD)) return E_FAIL;
  const VIDEOINFOHEADER* vih = VideoInfo(pmt);
  if (!vih) return E_INVALIDARG;
  // A source without a rate gives a duration of 0: the type stands, and its rate is 0 rather than a division
  // by zero.
  const double frameDuration = static_cast<double>(vih->AvgTimePerFrame);
  DebugPrint("CKorbunpack::CheckInputType() : FrameSize::: W %d  H %d   FDur:: %e  Rate:: %d\n",
             static_cast<int>(FrameWidth()), static_cast<int>(FrameHeight()), frameDuration,
             frameDuration > 0 ? static_cast<int>(1.0 / (frameDuration * 1e-7) * 100.0) : 0);

  // A refused type leaves every decoder, and the frame size, as the last accepted type set them.
  const DWORD width = FrameWidth(), height = FrameHeight();
  std::unique_ptr<DWORD[]> previousIds(new (std::nothrow) DWORD[DecoderCount()]);
  if (!previousIds) return E_OUTOFMEMORY;
  const DWORD compression = vih->bmiHeader.biCompression;
  HRESULT hr = S_OK;
  for (DWORD i = 0; i < DecoderCount(); ++i) {
    previousIds[i] = GetDecoder(i).CompressionId();
    hr = GetDecoder(i).Init(this, vih->dwBitRate, compression);
    if (FAILED(hr)) {
      RestoreDecoders(i + 1, previousIds.get());
      SetFrameSize(height, width);
      return hr;
    }
  }
  m_AvgTimePerFrame = vih->AvgTimePerFrame;
  m_BitRate = vih->dwBitRate;
  m_Compression = compression;
  return hr;
}

void CKorbunpack::RestoreDecoders(DWORD count, const DWORD* previousIds) {
  for (DWORD i = 0; i < count; ++i) {
    DNxHDDecoder& decoder = GetDecoder(i);
    if (decoder.CompressionId() == previousIds[i]) continue;
    if (previousIds[i] == 0 || FAILED(decoder.Init(this, 0, previousIds[i]))) decoder.Close();
  }
}
