/*
 * Implements the fake decoder and the control that a test shares with it. Each compressed sample
 * carries a frame number, which the decoder checks and passes to the control; the control can
 * block the decoding thread until the test releases that frame, or make it fail. The control
 * counts inits, closes and decoded frames under one mutex, and wakes waiters through one condition
 * variable. The filter subclass checks input types and initializes every decoder with the frame
 * size. The module's factory builds filters over one static control.
 */
#include "fake_decompressor.h"

#include <cstring>

// Pads the sample to at least 4 bytes so the frame number fits. For example, frame 2 with size 6
// gives the four bytes of 2, then 52 and 65 (4 * 13 and 5 * 13).
std::vector<BYTE> CompressedFrame(DWORD frame, size_t size) {
  std::vector<BYTE> data(size < 4 ? 4 : size);
  std::memcpy(data.data(), &frame, 4);
  for (size_t i = 4; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13);
  return data;
}

void FakeDecoderControl::Hold(DWORD frame) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Hold.insert(frame);
}

void FakeDecoderControl::Fail(DWORD frame) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Fail.insert(frame);
}

void FakeDecoderControl::Release(DWORD frame) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Hold.erase(frame);
  m_Changed.notify_all();
}

bool FakeDecoderControl::WaitHolding(DWORD frame, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  return m_Changed.wait_for(lock, timeout, [&] { return m_Holding.count(frame) != 0; });
}

bool FakeDecoderControl::WaitDecoded(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  return m_Changed.wait_for(lock, timeout, [&] { return m_Decoded >= count; });
}

int FakeDecoderControl::Inits() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Inits;
}

int FakeDecoderControl::Closes() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Closes;
}

// A held frame blocks the calling decoder thread here and shows in m_Holding for WaitHolding until
// Release erases it. The fail check comes after the hold, so a frame can be both held and failed,
// and a failed frame never counts as decoded.
HRESULT FakeDecoderControl::Decode(DWORD frame) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  if (m_Hold.count(frame)) {
    m_Holding.insert(frame);
    m_Changed.notify_all();
    // Bounded, so that a failing test cannot hang its filter's shutdown.
    m_Changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_Hold.count(frame) == 0; });
    m_Holding.erase(frame);
  }
  const bool fail = m_Fail.count(frame) != 0;
  if (!fail) ++m_Decoded;
  m_Changed.notify_all();
  return fail ? E_FAIL : S_OK;
}

void FakeDecoderControl::CountInit() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  ++m_Inits;
}

void FakeDecoderControl::CountClose() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  ++m_Closes;
}

HRESULT CFakeDecoder::Init(CFakeunpack* pFilter, LONG width, LONG height) {
  // A non-positive size gives E_INVALIDARG, the one result that makes CheckInputType stop and
  // refuse the type.
  if (width <= 0 || height <= 0) return E_INVALIDARG;
  m_pControl = pFilter->Control();
  m_Width = static_cast<DWORD>(width);
  m_Height = static_cast<DWORD>(height);
  m_pControl->CountInit();
  // SetFrameSize takes the height first.
  return pFilter->SetFrameSize(m_Height, m_Width);
}

HRESULT CFakeDecoder::DecodeSample(BYTE* pData, DWORD cbData, BYTE* pDest, DWORD* pcbDest) {
  if (!pData || !pDest || !pcbDest || !m_pControl || cbData < 4) return E_INVALIDARG;
  const DWORD row = m_Width * 3, size = row * m_Height;
  // The output must hold width * 3 * height bytes, for example 16 * 3 * 8 = 384.
  if (*pcbDest < size) return E_INVALIDARG;
  // Every byte of the sample is read, so that a short copy shows as a failure (or to a sanitizer).
  for (DWORD i = 4; i < cbData; ++i)
    if (pData[i] != static_cast<BYTE>(i * 13)) return E_FAIL;
  DWORD frame = 0;
  std::memcpy(&frame, pData, 4);
  HRESULT hr = m_pControl->Decode(frame);
  if (FAILED(hr)) return hr;
  // Rows are filled top-down, so row r holds FrameByte(frame, r) in every byte.
  for (DWORD r = 0; r < m_Height; ++r) std::memset(pDest + r * row, FrameByte(frame, r), row);
  *pcbDest = size;
  return S_OK;
}

void CFakeDecoder::Close() {
  // Only a decoder that was initialized has a control, so only such decoders count a close.
  if (m_pControl) m_pControl->CountClose();
}

const DecompressorDescription CFakeunpack::kDescription = {
    "CFakeunpack", "CFakeunpackInputPin", "DecodeSamples", "Fakeunpack", "Fakeunpack.Load.Control", 4, true};

CFakeunpack::CFakeunpack(LPUNKNOWN pUnk, HRESULT* phr, FakeDecoderControl* pControl,
                         const DecompressorDescription& description)
    : DecompressorFilterOf<CFakeDecoder>(description, nullptr, pUnk, phr, CLSID_FakeDecompressor),
      m_pControl(pControl) {}

CFakeunpack* CFakeunpack::Create(FakeDecoderControl* pControl, const DecompressorDescription& description) {
  HRESULT hr = S_OK;
  auto* filter = new CFakeunpack(nullptr, &hr, pControl, description);
  if (FAILED(hr)) {
    delete filter;
    return nullptr;
  }
  // The caller gets the single reference; a filter whose constructor reported failure is deleted
  // and null is returned instead.
  filter->NonDelegatingAddRef();
  return filter;
}

HRESULT CFakeunpack::CheckInputType(const CMediaType* pmt) {
  if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video)) return E_INVALIDARG;
  if (!IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_FakeCompressed)) return E_FAIL;
  const VIDEOINFOHEADER* vih = VideoInfo(pmt);
  if (!vih) return E_INVALIDARG;
  m_AvgTimePerFrame = vih->AvgTimePerFrame;
  HRESULT hr = S_OK;
  for (DWORD i = 0; i < DecoderCount(); ++i) {
    hr = GetDecoder(i).Init(this, vih->bmiHeader.biWidth, vih->bmiHeader.biHeight);
    // Only E_INVALIDARG stops the loop. Any other failure lets the rest of the decoders
    // initialize, and the last decoder's result is returned.
    if (hr == E_INVALIDARG) return hr;
  }
  return hr;
}

CUnknown* DecompressorFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  // Every filter created through the module shares this one control.
  static FakeDecoderControl control;
  return new (std::nothrow) CFakeunpack(pUnk, phr, &control);
}

CMediaType FakeInputType(LONG width, LONG height) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_FakeCompressed);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.rcSource = {0, 0, width, height};
  vih.rcTarget = vih.rcSource;
  // 400000 units of 100 ns is 40 ms a frame, which gives the 25 frames per second of the type.
  vih.AvgTimePerFrame = 400000;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  return mt;
}
