#include "Korbpack.h"

#include "DnxHDEncoder.h"
#include "InterlacedCompressionIds.h"
#include "KorbpackSettings.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr LONG kInputQueueCapacity = 4;
constexpr LONG kResultQueueCapacity = 4;
// Rasters beyond this are refused before any size is computed from them.
constexpr LONG kMaxDimension = 16384;

bool ValidRaster(const KorbpackStream& s) {
  return s.width >= 1 && s.height >= 1 && s.width <= kMaxDimension && s.height <= kMaxDimension;
}

LONG ExpectedFrameBytes(const KorbpackStream& s) { return ValidRaster(s) ? s.width * s.height * 3 : 0; }

// One encoder thread's DNxHD encoder and its conversion buffer.
class CKorbpackEncoder final : public CPoolEncoder {
 public:
  explicit CKorbpackEncoder(const KorbpackStream& stream) : m_stream(stream) {}

  HRESULT Open() {
    const KorbpackStream& s = m_stream;
    if (!ValidRaster(s)) return E_INVALIDARG;
    // An interlaced compression ID is always coded interlaced, so it gets the interlaced parameters.
    const LONG interlaced = s.interlaceMode != 0 || IsInterlacedCompressionId(s.compressionId);
    HRESULT hr = m_encoder.Configure(s.width, s.height, interlaced, s.fieldOrder, s.compressionId);
    if (FAILED(hr)) return hr;
    m_maxOutput = m_encoder.MaxCompressedSize();
    // No size: the codec did not take the compression ID, and no frame would encode.
    if (m_maxOutput <= 0) return E_INVALIDARG;
    m_converted.reset(new (std::nothrow) BYTE[static_cast<size_t>(s.width) * s.height * 4]);
    return m_converted ? S_OK : E_OUTOFMEMORY;
  }

  LONG MaxOutputSize() override { return m_maxOutput; }

  HRESULT Encode(BYTE* input, LONG size, BYTE* output, LONG* written) override {
    const size_t width = static_cast<size_t>(m_stream.width), height = static_cast<size_t>(m_stream.height);
    const size_t row = width * 3;
    if (static_cast<size_t>(size) != row * height) return E_INVALIDARG;
    // Bottom-up BGR24 rows become top-down BGR0 rows.
    BYTE* to = m_converted.get();
    for (size_t y = 0; y < height; ++y) {
      const BYTE* from = input + (height - 1 - y) * row;
      for (size_t x = 0; x < width; ++x, from += 3, to += 4) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to[3] = 0;
      }
    }
    return m_encoder.Encode(m_converted.get(), static_cast<LONG>(width * height * 4), output, written);
  }

 private:
  const KorbpackStream m_stream;
  DnxHDEncoder m_encoder;
  LONG m_maxOutput = 0;
  std::unique_ptr<BYTE[]> m_converted;
};

}  // namespace

CKorbpack::CKorbpack() : m_encoders(ReadKorbpackEncoderCount()) {
  char line[64];
  std::snprintf(line, sizeof line, "\n Korbpack: Instantiating %u Encoder Objects", static_cast<unsigned>(m_encoders));
  OutputDebugStringA(line);
}

CKorbpack::~CKorbpack() { Shutdown(); }

STDMETHODIMP CKorbpack::SetProperty(LPCWSTR name, LONG* value) {
  if (!name) return E_NOTIMPL;
  const std::u16string_view property(name);
  LONG* field = property == u"INTERLACE_MODE" ? &m_stream.interlaceMode
                : property == u"FIELD_ORDER"  ? &m_stream.fieldOrder
                                              : nullptr;
  if (!field) return E_NOTIMPL;
  if (!value) return E_POINTER;
  *field = *value;
  return S_OK;
}

HRESULT CKorbpack::InitEncoder(const VideoInitArgs& args) {
  m_stream.compressionId = args.codecParam1;
  m_stream.width = args.width;
  m_stream.height = args.height;
  return S_OK;
}

HRESULT CKorbpack::EncodeFrame(const BYTE* data, LONG size) {
  if (!data) return EndOfStream();
  if (!m_pool) {
    const EncoderPoolSetup setup = {.name = "CKorbpack",
                                    .encoders = m_encoders,
                                    .inputCapacity = kInputQueueCapacity,
                                    .resultCapacity = kResultQueueCapacity,
                                    .inputBuffers = static_cast<LONG>(m_encoders) + 1,
                                    .frameBytes = ExpectedFrameBytes(m_stream)};
    const KorbpackStream stream = m_stream;
    m_pool.reset(new (std::nothrow) CEncoderPool(
        setup,
        [stream](DWORD, std::unique_ptr<CPoolEncoder>* encoder) {
          std::unique_ptr<CKorbpackEncoder> made(new (std::nothrow) CKorbpackEncoder(stream));
          if (!made) return E_OUTOFMEMORY;
          const HRESULT hr = made->Open();
          if (SUCCEEDED(hr)) *encoder = std::move(made);
          return hr;
        },
        [this](BYTE* frame, LONG bytes) { Deliver(frame, bytes); }));
    if (!m_pool) return E_OUTOFMEMORY;
  }
  return m_pool->Submit(data, size);
}

void CKorbpack::FinishEncoding() {
  if (m_pool) m_pool->Finish();
}
