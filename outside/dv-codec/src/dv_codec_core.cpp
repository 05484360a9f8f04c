#include "dv_codec_core.h"

#include "dv_formats.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kDifBlockBytes = 80;
// The video source pack (pack ID 0x60) sits at a fixed place of the first DIF sequence: in its third VAUX
// block (block 5), 48 bytes in.
constexpr size_t kSourcePackOffset = 5 * kDifBlockBytes + 48;
constexpr BYTE kSourcePackId = 0x60;
constexpr BYTE kHeaderSection = 0;   // section type, the top 3 bits of a DIF block's first byte
constexpr BYTE kVauxSection = 2;

void Report(const char* where, const char* what) {
  char line[256];
  std::snprintf(line, sizeof line, "%s : %s\n", where, what);
  OutputDebugStringA(line);
}

// Whether the frame's DIF header names the code's format. Reads only the first six DIF blocks, which every
// frame of every format holds.
bool HeaderMatches(const BYTE* frame, const DvDecodeCode& code) {
  const DvFormat& format = *code.format;
  if ((frame[0] >> 5) != kHeaderSection || (frame[5 * kDifBlockBytes] >> 5) != kVauxSection) return false;
  if (((frame[3] & 0x80) != 0) != format.fiftyHertz) return false;
  if (frame[kSourcePackOffset] != kSourcePackId || (frame[kSourcePackOffset + 3] & 0x1F) != format.stype)
    return false;
  const bool fspSet = (frame[1] & 0x0C) != 0;
  return code.fsp == DvFspBits::Any || fspSet == (code.fsp == DvFspBits::Set);
}

}  // namespace

HRESULT CDvCodecCore::BeginDecode() {
  if (!m_decoder.IsOpen()) {
    const int result = m_decoder.Open(AV_CODEC_ID_DVVIDEO);
    if (result < 0) {
      AvReportError("CDvVideoCodec::BeginDvVideoDecode", "cannot open the decoder", result);
      return E_OUTOFMEMORY;
    }
  }
  m_decoding = true;
  return S_OK;
}

HRESULT CDvCodecCore::EndDecode() {
  m_decoding = false;
  m_decoder.Close();
  return S_OK;
}

HRESULT CDvCodecCore::Decode(const BYTE* source, BYTE* destination, DWORD formatCode, const DvDecodeParams* params) {
  static const char* const kWhere = "CDvVideoCodec::DvVideoDecode";
  if (!source || !destination || !params) return E_POINTER;
  if (!m_decoding) return E_UNEXPECTED;
  const DvDecodeCode* code = FindDvDecodeCode(formatCode);
  if (!code) {
    Report(kWhere, "unknown format code");
    return E_INVALIDARG;
  }
  const DvFormat& format = *code->format;
  const DWORD stride = params->words[0];
  // The upper bound keeps every row's offset within the scaler's int arithmetic.
  if (stride < static_cast<DWORD>(format.width) * 2 || stride > static_cast<DWORD>(INT_MAX / format.height)) {
    Report(kWhere, "row step does not fit a row of the raster");
    return E_INVALIDARG;
  }
  if (!HeaderMatches(source, *code)) {
    Report(kWhere, "DIF header is not of the format code's format");
    return DV_E_BADFRAME;
  }
  const AVFrame* picture = nullptr;
  int result = m_decoder.Decode(source, format.frameBytes, &picture);
  if (result < 0) {
    AvReportError(kWhere, "frame does not decode", result);
    return result == AVERROR(ENOMEM) ? E_OUTOFMEMORY : DV_E_BADFRAME;
  }
  if (picture->width != format.codedWidth || picture->height != format.height ||
      picture->format != AV_PIX_FMT_YUV422P) {
    Report(kWhere, "decoded picture is not of the format code's raster");
    return DV_E_BADFRAME;
  }
  // YUV to YUV: the matrix plays no part.
  result = m_decodeConverter.Convert(
      AvFramePicture(picture),
      AvPackedPicture(destination, static_cast<int>(stride), format.width, format.height, AV_PIX_FMT_YUYV422),
      AvColourMatrix::Bt709);
  if (result < 0) {
    AvReportError(kWhere, "cannot convert the picture", result);
    return E_FAIL;
  }
  return S_OK;
}
