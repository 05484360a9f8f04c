#include "av_compressor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace {

constexpr unsigned kMaxPoolThreads = 8;

// A quarter of the cores: the decoder's threads and the writer's scaling, upstream on the same frames, are the
// slower stages and take the rest, and each thread more holds a frame's copy, a picture and an encoder. Two
// threads of eight keep up with an HD source's frames scaled to SD, as four or eight do.
DWORD PoolThreads() { return std::clamp(std::thread::hardware_concurrency() / 4, 1u, kMaxPoolThreads); }

// A pool thread's work on a frame whose picture is coded alone: conversion and encoding, with an encoder of its own.
class CStandaloneFrameEncoder final : public CPoolEncoder {
 public:
  CStandaloneFrameEncoder(const AvStreamSetup& setup, LONG maxFrameBytes) : m_setup(setup), m_max(maxFrameBytes) {}

  int Open() { return m_encoder.Open(m_setup, false); }
  LONG MaxOutputSize() override { return m_max; }

  HRESULT Encode(BYTE* input, LONG, BYTE* output, LONG* written) override {
    *written = 0;
    bool fits = true;
    const int result = m_encoder.Encode(input, [&](const AVPacket* packet) {
      if (packet->size > m_max - *written) {
        fits = false;
        return;
      }
      std::memcpy(output + *written, packet->data, static_cast<size_t>(packet->size));
      *written += packet->size;
    });
    return result < 0 || !fits ? E_FAIL : S_OK;
  }

 private:
  const AvStreamSetup m_setup;
  const LONG m_max;
  CAvStreamEncoder m_encoder;
};

// A pool thread's work on a frame of a stream coded by one encoder: the conversion into a packed picture.
class CFramePictureMaker final : public CPoolEncoder {
 public:
  explicit CFramePictureMaker(const AvStreamSetup& setup) : m_picture(setup) {}

  LONG MaxOutputSize() override { return m_picture.PackedBytes(); }

  HRESULT Encode(BYTE* input, LONG, BYTE* output, LONG* written) override {
    *written = 0;
    if (m_picture.ConvertPacked(input, output) < 0) return E_FAIL;
    *written = m_picture.PackedBytes();
    return S_OK;
  }

 private:
  CAvStreamPicture m_picture;
};

}  // namespace

CAvCompressorCore::CAvCompressorCore() { InitializeCriticalSection(&m_encoderLock); }

CAvCompressorCore::~CAvCompressorCore() {
  // Shutdown's flush is this class's own, so it can still run here.
  Shutdown();
  DeleteCriticalSection(&m_encoderLock);
}

STDMETHODIMP CAvCompressorCore::EndOfStream() {
  CCompressorCore::EndOfStream();
  if (GetMode(0) == CompressorModeEncode) FinishEncodingOnce();
  return FramesLost() ? E_FAIL : S_OK;
}

STDMETHODIMP CAvCompressorCore::Shutdown() {
  const HRESULT hr = CCompressorCore::Shutdown();
  return SUCCEEDED(hr) && FramesLost() ? E_FAIL : hr;
}

bool CAvCompressorCore::FramesLost() {
  return m_encodeFailed.load() || (m_pool && m_pool->Dropped() > 0);
}

void CAvCompressorCore::Report(const char* method, const char* what, int averror) {
  char where[96];
  std::snprintf(where, sizeof where, "%s::%s", m_owner, method);
  AvReportError(where, what, averror);
}

HRESULT CAvCompressorCore::OpenEncoder(const AvStreamSetup& setup, const EncodeOptions& options, const char* owner) {
  m_owner = owner;
  EnterCriticalSection(&m_encoderLock);
  // Opened also where the pool's threads encode, to check the stream before its first frame; closed again then,
  // since only the pool's encoders are used.
  const bool standalone = options.standaloneFrameBytes > 0;
  const int result = m_encoder.Open(setup, !standalone);
  if (standalone) m_encoder.Close();
  m_open = result >= 0;
  m_setup = setup;
  m_options = options;
  m_frameBytes = result < 0 ? 0 : setup.encoder.width * setup.encoder.height * 3;
  LeaveCriticalSection(&m_encoderLock);
  if (result < 0) {
    Report("Activate", "the encoder refuses the stream", result);
    return E_INVALIDARG;
  }
  return S_OK;
}

BOOL CAvCompressorCore::EncoderOpen() {
  EnterCriticalSection(&m_encoderLock);
  const BOOL open = m_open;
  LeaveCriticalSection(&m_encoderLock);
  return open;
}

HRESULT CAvCompressorCore::StartPool() {
  const DWORD threads = PoolThreads();
  const LONG standalone = m_options.standaloneFrameBytes;
  const EncoderPoolSetup pool = {.name = m_owner,
                                 .encoders = threads,
                                 .inputCapacity = static_cast<LONG>(threads),
                                 .resultCapacity = 2,
                                 .inputBuffers = static_cast<LONG>(threads) + 1,
                                 .frameBytes = m_frameBytes + kAvFramePadding};
  const AvStreamSetup setup = m_setup;
  m_pool.reset(new (std::nothrow) CEncoderPool(
      pool,
      [setup, standalone](DWORD, std::unique_ptr<CPoolEncoder>* made) {
        if (standalone > 0) {
          std::unique_ptr<CStandaloneFrameEncoder> encoder(new (std::nothrow) CStandaloneFrameEncoder(setup, standalone));
          if (!encoder) return E_OUTOFMEMORY;
          if (encoder->Open() < 0) return E_FAIL;
          *made = std::move(encoder);
        } else {
          made->reset(new (std::nothrow) CFramePictureMaker(setup));
          if (!*made) return E_OUTOFMEMORY;
        }
        return S_OK;
      },
      [this](BYTE* data, LONG size) { DeliverResult(data, size); }));
  return m_pool ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAvCompressorCore::EncodeFrame(const BYTE* data, LONG size) {
  EnterCriticalSection(&m_encoderLock);
  HRESULT hr = S_OK;
  if (!m_open || m_ended) {
    hr = E_UNEXPECTED;
  } else if (!data || size != m_frameBytes) {
    hr = E_INVALIDARG;
  } else {
    // A frame that failed on the pool's threads fails the stream at the next frame, as one that failed here did:
    // the movie must not silently lose a picture.
    if (FramesLost()) {
      Report("ProcessVideo", "an earlier frame did not encode", AVERROR_UNKNOWN);
      hr = E_FAIL;
    }
    if (SUCCEEDED(hr) && !m_pool) hr = StartPool();
    // The pool copies the frame behind the padding the conversion reads past its end.
    if (SUCCEEDED(hr)) hr = m_pool->Submit(data, size);
  }
  LeaveCriticalSection(&m_encoderLock);
  return hr;
}

void CAvCompressorCore::DeliverResult(BYTE* data, LONG size) {
  if (m_options.standaloneFrameBytes > 0) {
    Deliver(data, size);
    return;
  }
  const int result = m_encoder.EncodePacked(data, [this](const AVPacket* packet) { DeliverPacket(packet); });
  if (result < 0) {
    m_encodeFailed = true;
    Report("ProcessVideo", "the frame does not encode", result);
  }
}

void CAvCompressorCore::FinishEncoding() {
  EnterCriticalSection(&m_encoderLock);
  m_ended = TRUE;
  // Every frame taken is delivered or dropped first; the collector that encoded them has ended.
  if (m_pool) m_pool->Finish();
  m_encoder.Flush([this](const AVPacket* packet) { DeliverPacket(packet); });
  LeaveCriticalSection(&m_encoderLock);
}

void CAvCompressorCore::DeliverPacket(const AVPacket* packet) { Deliver(packet->data, packet->size); }
