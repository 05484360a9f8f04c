/*
 * Starts QuickTime for each filter made and accepts ProRes video types, turning a type's
 * rectangles and bitmap header into a coded size and a display size. CheckInputType reads the
 * VIDEOINFOHEADER, keeps its time per frame, bit rate and compression code on the filter, and
 * passes both sizes to every QuicktimeDecoder's Init, which sets the filter's frame size.
 * CreateInstance is the class-factory entry that makes the filter.
 */
#include "Movunpack.h"

#include <algorithm>
#include <cstdint>
#include <new>

const DecompressorDescription CMovunpack::kDescription = {
    "CMovunpack", "CMovunpackInputPin", "DecodeSamples", "Movunpack", "Movunpack.Load.Control", 4, true};

namespace {

// A rectangle left empty means the whole picture of the bitmap header.
void PictureSize(const RECT& rect, const BITMAPINFOHEADER& bitmap, LONG* width, LONG* height) {
  // Only an all-zero rectangle counts as empty, so {0, 0, 0, 1080} is taken as it stands, with a
  // width of 0 that Init refuses. For example, biHeight -720 gives 720, while INT32_MIN, whose
  // negation needs 64 bits, is held at INT32_MAX, which Init refuses as too tall.
  if (rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0) {
    // A top-down bitmap gives its height negative.
    const int64_t height64 = bitmap.biHeight;
    *width = bitmap.biWidth;
    *height = static_cast<LONG>(std::min<int64_t>(height64 < 0 ? -height64 : height64, INT32_MAX));
  } else {
    *width = rect.right;
    *height = rect.bottom;
  }
}

}  // namespace

CMovunpack::CMovunpack(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : DecompressorFilterOf<QuicktimeDecoder>(kDescription, pName, pUnk, phr, CLSID_Movunpack) {
  // A failure from the base filter is left in *phr, and QuickTime is then not started.
  if (FAILED(*phr)) return;
  // No matching shut-down: QuickTime stays in the process once started.
  if (InitializeQTML(0) != noErr) {
    *phr = E_FAIL;
    return;
  }
  EnterMovies();
}

HRESULT CMovunpack::CheckInputType(const CMediaType* pmt) {
  if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video)) return E_INVALIDARG;
  if (!IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_ProRes) && !IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_ProResAlt))
    return E_FAIL;
  const VIDEOINFOHEADER* vih = VideoInfo(pmt);
  if (!vih) return E_INVALIDARG;

  m_AvgTimePerFrame = vih->AvgTimePerFrame;
  m_BitRate = vih->dwBitRate;
  m_Compression = vih->bmiHeader.biCompression;
  // Frames per second times 100 (2997 for 333,667).
  const int rate = m_AvgTimePerFrame > 0 ? static_cast<int>(1.0 / (m_AvgTimePerFrame * 1e-7) * 100) : 0;
  DebugPrint("CMovunpack::CheckInputType() : FrameSize::: W %d  H %d   FDur:: %e  Rate:: %d\n",
             static_cast<int>(FrameWidth()), static_cast<int>(FrameHeight()),
             static_cast<double>(m_AvgTimePerFrame), rate);

  LONG sourceWidth, sourceHeight, targetWidth, targetHeight;
  PictureSize(vih->rcSource, vih->bmiHeader, &sourceWidth, &sourceHeight);
  PictureSize(vih->rcTarget, vih->bmiHeader, &targetWidth, &targetHeight);
  HRESULT hr = S_OK;
  // Stops at the first decoder that refuses, and the decoders before it keep the new sizes. With
  // no decoders the answer is S_OK and the frame size stays as it was.
  for (DWORD i = 0; i < DecoderCount(); ++i) {
    hr = GetDecoder(i).Init(this, m_BitRate, m_Compression, sourceWidth, sourceHeight, targetWidth, targetHeight);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

CUnknown* DecompressorFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  // A failed allocation returns nullptr. A constructor failure comes back only in *phr, with the
  // object still returned.
  return new (std::nothrow) CMovunpack(nullptr, pUnk, phr);
}
