#include "av_compressor.h"

#include <cstdio>

CAvCompressorCore::CAvCompressorCore() { InitializeCriticalSection(&m_encoderLock); }

CAvCompressorCore::~CAvCompressorCore() {
  // Shutdown's flush is this class's own, so it can still run here.
  Shutdown();
  DeleteCriticalSection(&m_encoderLock);
}

STDMETHODIMP CAvCompressorCore::EndOfStream() {
  CCompressorCore::EndOfStream();
  if (GetMode(0) == CompressorModeEncode) FinishEncodingOnce();
  return S_OK;
}

HRESULT CAvCompressorCore::OpenEncoder(const AvStreamSetup& setup, const char* owner) {
  m_owner = owner;
  EnterCriticalSection(&m_encoderLock);
  const int result = m_encoder.Open(setup);
  m_frameBytes = result < 0 ? 0 : setup.encoder.width * setup.encoder.height * 3;
  LeaveCriticalSection(&m_encoderLock);
  if (result < 0) {
    char where[96];
    std::snprintf(where, sizeof where, "%s::Activate", owner);
    AvReportError(where, "the encoder refuses the stream", result);
    return E_INVALIDARG;
  }
  return S_OK;
}

BOOL CAvCompressorCore::EncoderOpen() {
  EnterCriticalSection(&m_encoderLock);
  const BOOL open = m_encoder.IsOpen();
  LeaveCriticalSection(&m_encoderLock);
  return open;
}

HRESULT CAvCompressorCore::EncodeFrame(const BYTE* data, LONG size) {
  EnterCriticalSection(&m_encoderLock);
  HRESULT hr = S_OK;
  if (!m_encoder.IsOpen()) {
    hr = E_UNEXPECTED;
  } else if (!data || size != m_frameBytes) {
    hr = E_INVALIDARG;
  } else {
    const int result = m_encoder.Encode(data, [this](const AVPacket* packet) { DeliverPacket(packet); });
    if (result < 0) {
      char where[96];
      std::snprintf(where, sizeof where, "%s::ProcessVideo", m_owner);
      AvReportError(where, "the frame does not encode", result);
      hr = result == AVERROR_EOF ? E_UNEXPECTED : E_FAIL;
    }
  }
  LeaveCriticalSection(&m_encoderLock);
  return hr;
}

void CAvCompressorCore::FinishEncoding() {
  EnterCriticalSection(&m_encoderLock);
  m_encoder.Flush([this](const AVPacket* packet) { DeliverPacket(packet); });
  LeaveCriticalSection(&m_encoderLock);
}

void CAvCompressorCore::DeliverPacket(const AVPacket* packet) { Deliver(packet->data, packet->size); }
