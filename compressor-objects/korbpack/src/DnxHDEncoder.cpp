#include "DnxHDEncoder.h"

#include "KorbpackSettings.h"

#include <cstdio>

namespace {

// The parameter block the codec is handed; the values at 4 and 7 say progressive or interlaced encoding.
constexpr int32_t kProgressiveParams[13] = {2, 8, 4, 1, 64, 1, 1, 64, 1, 1, 0, 16, 2147483647};
constexpr int kScanParam1 = 4;
constexpr int kScanParam2 = 7;
constexpr int32_t kInterlacedScan1 = 32;
constexpr int32_t kInterlacedScan2 = 1;

}  // namespace

DnxHDEncoder::DnxHDEncoder() {
  InitializeAvidOptimizedDNxHDCodec();
  m_pCodec = CreateAvidOptimizedDNxHDCodec();
  if (m_pCodec) {
    int32_t major = 0, minor = 0, patch = 0, build = 0, osBits = 0;
    const char* release = "";
    m_pCodec->GetVersion(&major, &minor, &patch, &build, &osBits, &release);
    char line[256];
    std::snprintf(line, sizeof line,
                  "API Version: Major:%ld Minor:%ld Patch:%ld Build:%ld, OSType(bits):%ld Release Status - %s     ",
                  static_cast<long>(major), static_cast<long>(minor), static_cast<long>(patch),
                  static_cast<long>(build), static_cast<long>(osBits), release ? release : "");
    OutputDebugStringA(line);
  }
  SetScan(0);
  m_threads = ReadKorbpackCodecThreads();
  char line[128];
  std::snprintf(line, sizeof line, "DnxHDEncoder::DnxHDEncoder(): Threads to utilize = %d\n",
                static_cast<int>(m_threads));
  OutputDebugStringA(line);
}

DnxHDEncoder::~DnxHDEncoder() {
  if (!m_pCodec) return;
  DeleteAvidOptimizedDNxHDCodec(m_pCodec);
  FinalAvidOptimizedDNxHDCleanUp();
}

void DnxHDEncoder::SetScan(LONG interlaced) {
  for (int i = 0; i < 13; ++i) m_params.values[i] = kProgressiveParams[i];
  if (interlaced) {
    m_params.values[kScanParam1] = kInterlacedScan1;
    m_params.values[kScanParam2] = kInterlacedScan2;
  }
}

HRESULT DnxHDEncoder::Configure(LONG width, LONG height, LONG interlaced, LONG /*fieldOrder*/, LONG compressionId) {
  if (!m_pCodec) return E_POINTER;
  SetScan(interlaced);
  m_width = width;
  m_height = height;
  m_frameSize = width * height * 4;
  m_stride = width * 4;
  if (m_pCodec->SetCompressionId(compressionId) == 0 &&
      m_pCodec->SetParameterBlock(&m_params, kDNxHDEncoderParameterBlock) == 0 &&
      m_pCodec->SetEncodeStride(m_stride) == 0)
    m_pCodec->SetEncodeThreads(m_threads);
  return S_OK;
}

LONG DnxHDEncoder::MaxCompressedSize() { return m_pCodec ? m_pCodec->GetMaxCompressedBufferSize() : 0; }

HRESULT DnxHDEncoder::Encode(const BYTE* input, LONG inputSize, BYTE* output, LONG* outSize) {
  if (!input || !output || !outSize) return E_POINTER;
  if (!m_pCodec) return E_POINTER;
  int32_t written = 0;
  // A refused picture is reported, so that the frame is dropped rather than delivered as empty bytes.
  if (m_pCodec->EncodeFrame(input, output, inputSize, m_pCodec->GetMaxCompressedBufferSize(), &written) != 0)
    return E_FAIL;
  *outSize = written;
  return S_OK;
}
