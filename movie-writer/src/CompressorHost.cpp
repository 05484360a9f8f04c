#include "CompressorHost.h"

#include "Mpeg2EncoderTypes.h"

#include <span>

// Forwards to the object, or answers E_POINTER when it could not be created.
#define FORWARD(call) return m_pCompressor ? m_pCompressor->call : E_POINTER

CCompressorHost::CCompressorHost(REFCLSID clsid, HRESULT* phr)
    : m_clsid(clsid), m_iid(IID_IVideoCompressor), m_clsContext(CLSCTX_INPROC_SERVER) {
  InitializeCriticalSection(&m_deliveryLock);
  HRESULT hr = CoCreateInstance(m_clsid, nullptr, m_clsContext, m_iid, reinterpret_cast<void**>(&m_pCompressor));
  // A type library that cannot be loaded at once may load at the second attempt.
  if (hr == TYPE_E_CANTLOADLIBRARY)
    hr = CoCreateInstance(m_clsid, nullptr, m_clsContext, m_iid, reinterpret_cast<void**>(&m_pCompressor));
  if (FAILED(hr)) m_pCompressor = nullptr;
  if (phr) *phr = hr;
}

CCompressorHost::~CCompressorHost() {
  CloseDelivery();
  if (m_pCompressor) m_pCompressor->Release();
  m_pCompressor = nullptr;
  DeleteCriticalSection(&m_deliveryLock);
}

void CCompressorHost::CloseDelivery() {
  EnterCriticalSection(&m_deliveryLock);
  m_deliveryClosed = TRUE;
  LeaveCriticalSection(&m_deliveryLock);
}

HRESULT CCompressorHost::DeliverOutput(BYTE* data, LONG size, void* host) {
  auto* self = static_cast<CCompressorHost*>(host);
  EnterCriticalSection(&self->m_deliveryLock);
  const HRESULT hr = self->m_deliveryClosed || !self->m_output ? E_UNEXPECTED
                                                               : self->m_output(data, size, self->m_outputUser);
  LeaveCriticalSection(&self->m_deliveryLock);
  return hr;
}

HRESULT CCompressorHost::Reserved3(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f) {
  FORWARD(Reserved3(a, b, c, d, e, f));
}

HRESULT CCompressorHost::VideoInit(LONG mode, const BITMAPINFOHEADER* format, LONG bitRate, LONG mpegParam1,
                                   LONG mpegParam2, LONG mpegParam3, double frameRate, LONG width, LONG height,
                                   LONG codecParam1, LONG codecParam2) {
  FORWARD(VideoInit(mode, format, bitRate, mpegParam1, mpegParam2, mpegParam3, frameRate, width, height,
                    codecParam1, codecParam2));
}

HRESULT CCompressorHost::Activate() { FORWARD(Activate()); }

HRESULT CCompressorHost::Shutdown() {
  if (!m_pCompressor) return E_POINTER;
  const HRESULT hr = m_pCompressor->Shutdown();
  CloseDelivery();
  return hr;
}

HRESULT CCompressorHost::Reserved7() { FORWARD(Reserved7()); }
HRESULT CCompressorHost::EndOfStream() { FORWARD(EndOfStream()); }
HRESULT CCompressorHost::Reserved9(DWORD a, DWORD b) { FORWARD(Reserved9(a, b)); }
HRESULT CCompressorHost::ProcessVideo(BYTE* data, LONG size) { FORWARD(ProcessVideo(data, size)); }
HRESULT CCompressorHost::Reserved11(DWORD a, DWORD b) { FORWARD(Reserved11(a, b)); }

HRESULT CCompressorHost::SetCallback(CompressorOutputCallback fn, void* user) {
  if (!m_pCompressor) return E_POINTER;
  // A null function goes to the object as it is, which refuses it and keeps what it had.
  if (!fn) return m_pCompressor->SetCallback(fn, user);
  EnterCriticalSection(&m_deliveryLock);
  const CompressorOutputCallback previous = m_output;
  void* const previousUser = m_outputUser;
  m_output = fn;
  m_outputUser = user;
  LeaveCriticalSection(&m_deliveryLock);
  const HRESULT hr = m_pCompressor->SetCallback(&CCompressorHost::DeliverOutput, this);
  if (FAILED(hr)) {
    EnterCriticalSection(&m_deliveryLock);
    m_output = previous;
    m_outputUser = previousUser;
    LeaveCriticalSection(&m_deliveryLock);
  }
  return hr;
}

HRESULT CCompressorHost::Reserved13(DWORD a, DWORD b) { FORWARD(Reserved13(a, b)); }
HRESULT CCompressorHost::Reserved14(DWORD a) { FORWARD(Reserved14(a)); }
LONG CCompressorHost::GetMode(DWORD a) { FORWARD(GetMode(a)); }
HRESULT CCompressorHost::Reserved16(DWORD a) { FORWARD(Reserved16(a)); }
HRESULT CCompressorHost::SetProperty(LPCWSTR name, LONG* value) { FORWARD(SetProperty(name, value)); }
HRESULT CCompressorHost::Reserved18(DWORD a, DWORD b) { FORWARD(Reserved18(a, b)); }

#undef FORWARD

namespace {

const Mpeg2EncoderType& TypeOrType2(LONG type) { return kMpeg2EncoderTypes[type == 0 || type == 1 ? type : 2]; }

LONG Remap(std::span<const Mpeg2CodeRemap> table, LONG value) {
  for (const Mpeg2CodeRemap& r : table)
    if (r.writer == value) return r.type2;
  return value;
}

}  // namespace

CMpeg2EncoderHost::CMpeg2EncoderHost(HRESULT* phr, LONG type) : CCompressorHost(*TypeOrType2(type).clsid, phr) {
  HRESULT hr = phr ? *phr : S_OK;
  if (type < 0 || type > 2) {
    hr = E_INVALIDARG;
  } else if (SUCCEEDED(hr) && m_pCompressor) {
    IMpeg2EncoderConfig** place = type == 0 ? &m_pConfigType0 : type == 1 ? &m_pConfigType1 : &m_pConfigType2;
    hr = m_pCompressor->QueryInterface(*kMpeg2EncoderTypes[type].configIid, reinterpret_cast<void**>(place));
    if (FAILED(hr)) *place = nullptr;
  }
  if (phr) *phr = hr;
}

CMpeg2EncoderHost::~CMpeg2EncoderHost() {
  for (IMpeg2EncoderConfig** config : {&m_pConfigType0, &m_pConfigType1, &m_pConfigType2}) {
    if (*config) (*config)->Release();
    *config = nullptr;
  }
}

HRESULT CMpeg2EncoderHost::VideoInit(LONG mode, const BITMAPINFOHEADER* format, LONG bitRate, LONG mpegParam1,
                                     LONG mpegParam2, LONG mpegParam3, double frameRate, LONG width, LONG height,
                                     LONG codecParam1, LONG codecParam2) {
  if (m_pConfigType2) {
    codecParam1 = Remap(kType2CodecParam1, codecParam1);
    mpegParam1 = Remap(kType2MpegParam1, mpegParam1);
    const LONG low = Remap(kType2CodecParam2Low, codecParam2 & 0xFFFF);
    codecParam2 = static_cast<LONG>((static_cast<DWORD>(codecParam2) & 0xFFFF0000u) | static_cast<DWORD>(low));
  }
  return CCompressorHost::VideoInit(mode, format, bitRate, mpegParam1, mpegParam2, mpegParam3, frameRate, width,
                                    height, codecParam1, codecParam2);
}

HRESULT CMpeg2EncoderHost::SetFrameMode(LONG value) {
  IMpeg2EncoderConfig* config = m_pConfigType1 ? m_pConfigType1 : m_pConfigType0 ? m_pConfigType0 : m_pConfigType2;
  return config ? config->SetFrameMode(value) : E_FAIL;
}
