#include "Centpack.h"

#include "DV100EncoderWrapper.h"
#include "DvTypes.h"

#include <new>

namespace {

constexpr LONG kQueueCapacity = 8;

// The encoder thread's DV encode session.
class CCentpackEncoder final : public CPoolEncoder {
 public:
  HRESULT Open(LONG dvType, LONG width, LONG height, LONG bitRate, LONG index) {
    return m_wrapper.Open(dvType, width, height, bitRate, index);
  }
  LONG MaxOutputSize() override { return m_wrapper.FrameSize(); }
  HRESULT Encode(BYTE* input, LONG size, BYTE* output, LONG* written) override {
    return m_wrapper.Encode(input, size, output, written, 0);
  }

 private:
  DV100EncoderWrapper m_wrapper;
};

}  // namespace

CCentpack::~CCentpack() { Shutdown(); }

STDMETHODIMP CCentpack::EndOfStream() {
  CCompressorCore::EndOfStream();
  if (GetMode(0) == CompressorModeEncode) FinishEncodingOnce();
  return S_OK;
}

HRESULT CCentpack::InitEncoder(const VideoInitArgs& args) {
  m_bitRate = args.bitRate;
  m_frameRate = args.frameRate;
  m_lines720 = args.codecParam1;
  m_wholeFrame = args.codecParam2;
  m_width = args.format.biWidth;
  m_height = args.format.biHeight;
  return S_OK;
}

HRESULT CCentpack::ActivateEncoder() {
  m_dvType = DvTypeFor(m_frameRate, m_lines720);
  return S_OK;
}

HRESULT CCentpack::EncodeFrame(const BYTE* data, LONG size) {
  if (!m_pool) {
    const EncoderPoolSetup setup = {.name = "CCentpack",
                                    .encoders = 1,
                                    .inputCapacity = kQueueCapacity,
                                    .resultCapacity = kQueueCapacity,
                                    .reuseInputBuffers = FALSE};
    const LONG type = m_dvType, width = m_width, height = m_height, bitRate = m_bitRate;
    m_pool.reset(new (std::nothrow) CEncoderPool(
        setup,
        [=](DWORD index, std::unique_ptr<CPoolEncoder>* encoder) {
          std::unique_ptr<CCentpackEncoder> made(new (std::nothrow) CCentpackEncoder);
          if (!made) return E_OUTOFMEMORY;
          const HRESULT hr = made->Open(type, width, height, bitRate, static_cast<LONG>(index));
          if (SUCCEEDED(hr)) *encoder = std::move(made);
          return hr;
        },
        [this](BYTE* frame, LONG bytes) { Deliver(frame, bytes); }));
    if (!m_pool) return E_OUTOFMEMORY;
  }
  return m_pool->Submit(data, size);
}

void CCentpack::FinishEncoding() {
  if (m_pool) m_pool->Finish();
}
