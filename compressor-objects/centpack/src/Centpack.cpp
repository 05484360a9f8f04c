#include "Centpack.h"

#include "DV100EncoderWrapper.h"
#include "DvTypes.h"

#include <new>

namespace {

constexpr LONG kQueueCapacity = 8;
// Frame copies made once and reused: as many as can wait in the input queue, one being encoded and one being
// filled, so that a frame waits as long as with one allocated per frame.
constexpr LONG kInputBuffers = kQueueCapacity + 2;

// The size of the frames: the raster of the largest DV type at most, so that no product overflows.
LONG ExpectedFrameBytes(LONG width, LONG height) {
  return width > 0 && height > 0 && width <= 1920 && height <= 1080 ? width * height * 3 : 0;
}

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
                                    .inputBuffers = kInputBuffers,
                                    .frameBytes = ExpectedFrameBytes(m_width, m_height)};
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
