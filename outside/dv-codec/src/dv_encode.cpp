#include "dv_encode.h"

#include "dv_formats.h"
#include "dvcodec/dv_video_codec.h"

#include <centcore.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>

namespace {

constexpr size_t kAlignment = 16;
// Threads of each Centcore encoder: the component is called from one encoder thread of its user.
constexpr unsigned kMaxEncodeThreads = 8;

// Centcore's type of each encode format code, indexed by nothing: looked up by code.
struct CentcoreType {
  DWORD formatCode;
  CompressionType type;
};
constexpr CentcoreType kCentcoreTypes[] = {
    {kDvEncode720p60, DVCPROHD720p60},
    {kDvEncode720p50, DVCPROHD720p50},
    {kDvEncode1080i60, DVCPROHD1080i60},
    {kDvEncode1080i50, DVCPROHD1080i50},
};

bool IsAligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % kAlignment == 0; }

BYTE* AllocateAligned(size_t size) {
  return static_cast<BYTE*>(std::aligned_alloc(kAlignment, (size + kAlignment - 1) / kAlignment * kAlignment));
}

int EncodeThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxEncodeThreads)); }

void Report(const char* what) {
  char line[256];
  std::snprintf(line, sizeof line, "CDvVideoCodec::DvVideoEncode : %s\n", what);
  OutputDebugStringA(line);
}

}  // namespace

CDvEncodeSession::~CDvEncodeSession() { Close(); }

void CDvEncodeSession::Close() {
  if (m_encoder) DVCPROHDCloseEncoder(m_encoder);
  m_encoder = nullptr;
  m_format = nullptr;
  m_source.reset();
  m_destination.reset();
}

HRESULT CDvEncodeSession::Begin() {
  m_encoding = true;
  m_frameNumber = 0;
  return S_OK;
}

HRESULT CDvEncodeSession::End() {
  m_encoding = false;
  Close();
  return S_OK;
}

HRESULT CDvEncodeSession::Encode(const BYTE* source, BYTE* destination, DWORD formatCode, DWORD fieldIndex) {
  if (!source || !destination) return E_POINTER;
  if (!m_encoding) return E_UNEXPECTED;
  const DvFormat* format = FindDvEncodeFormat(formatCode);
  const auto type = std::find_if(std::begin(kCentcoreTypes), std::end(kCentcoreTypes),
                                 [&](const CentcoreType& t) { return t.formatCode == formatCode; });
  if (!format || type == std::end(kCentcoreTypes)) {
    Report("unknown format code");
    return E_INVALIDARG;
  }
  if (fieldIndex != 0) {
    Report("two pictures as the fields of one frame are not coded");
    return E_NOTIMPL;
  }
  const size_t pictureBytes = static_cast<size_t>(format->width) * format->height * 2;
  if (format != m_format) {
    Close();
    m_encoder = DVCPROHDOpenEncoder(type->type, EncodeThreads());
    if (!m_encoder || DVCPROHDGetCompressSize(type->type) != static_cast<int>(format->frameBytes) ||
        DVCPROHDGetImageSize(type->type, 1) != static_cast<int>(pictureBytes)) {
      Report("cannot open the encoder");
      Close();
      return E_OUTOFMEMORY;
    }
    m_format = format;
    m_frameNumber = 0;
  }
  BYTE* input = const_cast<BYTE*>(source);
  if (!IsAligned(source)) {
    if (!m_source) m_source.reset(AllocateAligned(pictureBytes));
    if (!m_source) return E_OUTOFMEMORY;
    std::memcpy(m_source.get(), source, pictureBytes);
    input = m_source.get();
  }
  BYTE* output = destination;
  if (!IsAligned(destination)) {
    if (!m_destination) m_destination.reset(AllocateAligned(format->frameBytes));
    if (!m_destination) return E_OUTOFMEMORY;
    output = m_destination.get();
  }
  // Centcore only reads the picture; its interface takes it without const. YUY2 order, full raster.
  if (DVCPROHDEncodeAFrame(m_encoder, input, output, m_frameNumber++, 0, 1) != 0) {
    Report("the encoder refused the picture");
    return E_FAIL;
  }
  if (output != destination) std::memcpy(destination, output, format->frameBytes);
  return S_OK;
}
