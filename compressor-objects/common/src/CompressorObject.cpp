#include "CompressorObject.h"

CCompressorCore::CCompressorCore() {
  InitializeCriticalSection(&m_deliveryLock);
  InitializeCriticalSection(&m_finishLock);
}

CCompressorCore::~CCompressorCore() {
  DeleteCriticalSection(&m_finishLock);
  DeleteCriticalSection(&m_deliveryLock);
}

STDMETHODIMP CCompressorCore::VideoInit(LONG mode, const BITMAPINFOHEADER* format, LONG bitRate, LONG mpegParam1,
                                        LONG mpegParam2, LONG mpegParam3, double frameRate, LONG width,
                                        LONG height, LONG codecParam1, LONG codecParam2) {
  m_mode = mode;
  if (mode != CompressorModeEncode) return S_OK;
  VideoInitArgs args = {.mode = mode,
                        .bitRate = bitRate,
                        .mpegParam1 = mpegParam1,
                        .mpegParam2 = mpegParam2,
                        .mpegParam3 = mpegParam3,
                        .frameRate = frameRate,
                        .width = width,
                        .height = height,
                        .codecParam1 = codecParam1,
                        .codecParam2 = codecParam2};
  if (format) args.format = *format;
  return InitEncoder(args);
}

STDMETHODIMP CCompressorCore::Activate() { return m_mode == CompressorModeEncode ? ActivateEncoder() : S_OK; }

STDMETHODIMP CCompressorCore::EndOfStream() {
  InterlockedExchange(&m_end, 1);
  return S_OK;
}

STDMETHODIMP CCompressorCore::Shutdown() {
  InterlockedExchange(&m_end, 1);
  if (m_mode == CompressorModeEncode) FinishEncodingOnce();
  // Taking the lock waits for a delivery in progress.
  EnterCriticalSection(&m_deliveryLock);
  InterlockedExchange(&m_deliveryClosed, TRUE);
  LeaveCriticalSection(&m_deliveryLock);
  return S_OK;
}

void CCompressorCore::FinishEncodingOnce() {
  EnterCriticalSection(&m_finishLock);
  if (!m_finished) {
    m_finished = TRUE;
    FinishEncoding();
  }
  LeaveCriticalSection(&m_finishLock);
}

STDMETHODIMP CCompressorCore::ProcessVideo(BYTE* data, LONG size) {
  switch (m_mode) {
    case CompressorModePassThrough:
      return Deliver(data, size) ? S_OK : E_UNEXPECTED;
    case CompressorModeEncode:
      // Without the lock, so that a frame is not held up by a delivery in progress.
      return InterlockedCompareExchange(&m_deliveryClosed, 0, 0) ? E_UNEXPECTED : EncodeFrame(data, size);
    default:
      return E_INVALIDARG;
  }
}

STDMETHODIMP CCompressorCore::SetCallback(CompressorOutputCallback fn, void* user) {
  if (!fn) return E_POINTER;
  EnterCriticalSection(&m_deliveryLock);
  m_callback = fn;
  m_user = user;
  LeaveCriticalSection(&m_deliveryLock);
  return S_OK;
}

BOOL CCompressorCore::Deliver(BYTE* data, LONG size) {
  EnterCriticalSection(&m_deliveryLock);
  const BOOL open = !InterlockedCompareExchange(&m_deliveryClosed, 0, 0) && m_callback;
  if (open) m_callback(data, size, m_user);
  LeaveCriticalSection(&m_deliveryLock);
  return open;
}
