#include "CordavexMediaTypes.h"

#include "CordavexVideoTables.h"

#include <cstring>
#include <iterator>

namespace {

constexpr char kDvhdPath[] = "DV?type=DVHD";

const CordavexImxRate& ImxRate(DWORD bitRate) {
  for (const CordavexImxRate& rate : kCordavexImxRates) {
    if (rate.bitRate == bitRate) return rate;
  }
  return kCordavexImxRates[std::size(kCordavexImxRates) - 1];
}

DWORD FourCC(const char* code) {
  return DWORD(BYTE(code[0])) | DWORD(BYTE(code[1])) << 8 | DWORD(BYTE(code[2])) << 16 | DWORD(BYTE(code[3])) << 24;
}

void SetVideoBasics(CMediaType* pmt, const GUID& subtype, const GUID& format, ULONG sampleSize) {
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&subtype);
  pmt->SetFormatType(&format);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(sampleSize);
}

HRESULT BuildDvType(const CordavexVideoFormat& format, CMediaType* pmt) {
  const LONG width = CordavexVideoWidth(format.type), height = CordavexVideoHeight(format);
  const CordavexDvFrameSizes& sizes =
      format.type == CordavexVideoType::DVHD ? kCordavexDvhdFrameSize : kCordavexDvFrameSize;
  const DWORD imageSize = format.pal ? sizes.pal : sizes.ntsc;
  SetVideoBasics(pmt, format.type == CordavexVideoType::DVHD ? MEDIASUBTYPE_DV100 : MEDIASUBTYPE_dvsd,
                 FORMAT_VideoInfo, imageSize);
  auto* pInfo = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!pInfo) return E_OUTOFMEMORY;
  std::memset(pInfo, 0, sizeof *pInfo);
  pInfo->rcSource = {0, 0, width, height};
  pInfo->rcTarget = pInfo->rcSource;
  pInfo->AvgTimePerFrame = format.frameDuration;
  pInfo->bmiHeader.biSize = 40;
  pInfo->bmiHeader.biWidth = width;
  pInfo->bmiHeader.biHeight = height;
  pInfo->bmiHeader.biPlanes = 1;
  pInfo->bmiHeader.biBitCount = 24;
  pInfo->bmiHeader.biCompression = FourCC("dvsd");
  pInfo->bmiHeader.biSizeImage = imageSize;
  return S_OK;
}

HRESULT BuildImxType(const CordavexVideoFormat& format, CMediaType* pmt) {
  const LONG width = CordavexVideoWidth(format.type), height = CordavexVideoHeight(format);
  const CordavexImxRate& rate = ImxRate(format.bitRate);
  const DWORD maxFrame = format.pal ? rate.maxFramePal : rate.maxFrameNtsc;
  SetVideoBasics(pmt, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, maxFrame);
  const ULONG cbFormat = (ULONG)(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + kCordavexImxSequenceHeaderSize);
  static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + kCordavexImxSequenceHeaderSize == 154);
  auto* pInfo = reinterpret_cast<MPEG2VIDEOINFO*>(pmt->AllocFormatBuffer(cbFormat));
  if (!pInfo) return E_OUTOFMEMORY;
  std::memset(pInfo, 0, cbFormat);
  VIDEOINFOHEADER2& hdr = pInfo->hdr;
  hdr.rcSource = {0, 0, width, height};
  hdr.rcTarget = hdr.rcSource;
  hdr.dwBitRate = format.bitRate;
  hdr.AvgTimePerFrame = format.frameDuration;
  hdr.dwPictAspectRatioX = 4;
  hdr.dwPictAspectRatioY = 3;
  hdr.bmiHeader.biSize = 40;
  hdr.bmiHeader.biWidth = width;
  hdr.bmiHeader.biHeight = height;
  hdr.bmiHeader.biSizeImage = maxFrame;
  hdr.bmiHeader.biXPelsPerMeter = 2000;
  hdr.bmiHeader.biYPelsPerMeter = 53031;
  pInfo->cbSequenceHeader = kCordavexImxSequenceHeaderSize;
  pInfo->dwProfile = AM_MPEG2Profile_Main;
  pInfo->dwLevel = AM_MPEG2Level_Main;
  BYTE* pHeader = MPEG2_SEQUENCE_INFO(pInfo);
  std::memcpy(pHeader, format.pal ? kCordavexImxSequenceHeaderPal : kCordavexImxSequenceHeaderNtsc,
              kCordavexImxSequenceHeaderSize);
  pHeader[8] = rate.bitRateBytes[0];
  pHeader[9] = rate.bitRateBytes[1];
  return S_OK;
}

}  // namespace

CordavexVideoType CordavexVideoTypeOf(const char* streamPath) {
  if (std::strncmp(streamPath, kDvhdPath, sizeof kDvhdPath - 1) == 0) return CordavexVideoType::DVHD;
  if (std::strncmp(streamPath, "IMX?", 4) == 0) return CordavexVideoType::IMX;
  return CordavexVideoType::DV;
}

LONG CordavexVideoWidth(CordavexVideoType type) { return type == CordavexVideoType::DVHD ? 1920 : 720; }

LONG CordavexVideoHeight(const CordavexVideoFormat& format) {
  switch (format.type) {
    case CordavexVideoType::DVHD: return 1080;
    case CordavexVideoType::IMX: return format.pal ? 608 : 512;
    case CordavexVideoType::DV: break;
  }
  return format.pal ? 576 : 480;
}

HRESULT BuildCordavexVideoMediaType(const CordavexVideoFormat& format, CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return format.type == CordavexVideoType::IMX ? BuildImxType(format, pmt) : BuildDvType(format, pmt);
}
