/*
 * Builds the DirectShow media types that the KEMU source pins offer: a video type chosen by
 * looking up the track's four-character code in the codec table, a PCM audio type, and a Blank
 * type for the metadata pin. MPEG-2 video takes its own path. It cuts the sequence header out of
 * the first frame, or falls back to a built-in one, and appends it to an MPEG2VIDEOINFO. Every
 * other video family fills a VIDEOINFOHEADER. Each builder allocates and zeroes its format block,
 * returns E_FAIL if that allocation fails, and finishes by setting the sample size, where 0 means
 * variable-sized samples.
 */
#include "KEMUMediaTypes.h"

#include "KEMUVideoCodecs.h"
#include "Mpeg2BitRate.h"
#include "SourceTrace.h"

#include <cmath>
#include <cstring>

namespace {

// A four-character code as a BITMAPINFOHEADER carries it: its bytes in reading order in memory.
constexpr DWORD BitmapFourCC(DWORD bigEndianCode) {
  // Byte-swaps the code so that its first character sits in the lowest byte. For example, 'dvsd'
  // as 0x64767364 becomes 0x64737664, which little-endian memory stores as the bytes d, v, s, d.
  return (bigEndianCode >> 24) | ((bigEndianCode >> 8) & 0xFF00) | ((bigEndianCode << 8) & 0xFF0000) |
         (bigEndianCode << 24);
}

// Linear scan of the codec table that returns the first entry whose code matches, or nullptr when
// none does.
const KEMUVideoCodec* FindCodec(DWORD code) {
  for (const KEMUVideoCodec& codec : kKEMUVideoCodecs)
    if (codec.code == code) return &codec;
  return nullptr;
}

RECT Rect(LONG width, LONG height) { return RECT{0, 0, width, height}; }

// A size of 0 makes the samples variable-sized and is announced as 0.
void SetSampleSize(CMediaType* pmt, ULONG size) {
  pmt->SetSampleSize(size);
  // For a size of 0 the helper only clears the fixed-size flag, so the explicit store is what also
  // zeroes lSampleSize.
  pmt->lSampleSize = size;
}

void SetVideoBasics(CMediaType* pmt, const GUID& subtype, const GUID& format) {
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&subtype);
  pmt->SetFormatType(&format);
  pmt->SetTemporalCompression(FALSE);
}

bool IsSequenceEnd(BYTE code) { return code == 0x00 || code == 0x01 || code == 0xB2 || code == 0xB8; }

HRESULT BuildMpeg2Type(const CKEMUTrack& track, const BYTE* pFirst, DWORD cbFirst, CMediaType* pmt) {
  const LONG width = (LONG)track.m_width;
  LONG height = (LONG)track.m_height;
  // Only these two exact width and height pairs are changed; every other size passes through as
  // the track gives it.
  if (width == 720 && height == 486) height = 512;
  if (width == 720 && height == 576) height = 608;

  const std::vector<BYTE> header = FindMpeg2SequenceHeader(pFirst, cbFirst);
  DWORD bitRate = 0;
  // bitRate starts at 0, so a header the parser cannot read leads to the 'other' frame size below.
  GetMpeg2BitRate(header.data(), (DWORD)header.size(), &bitRate);
  // The frame rate is compared exactly, so 25.0 picks the 25 table and a rate such as 29.97 picks
  // the other one. The bit rate must be exactly 30,000,000 or 40,000,000 to select those entries.
  const Mpeg2FrameSizes& sizes = track.m_frameRate == 25.0 ? kMpeg2FrameSizes25 : kMpeg2FrameSizesOther;
  const DWORD frameSize = bitRate == 30000000 ? sizes.at30M : bitRate == 40000000 ? sizes.at40M : sizes.other;

  // The sequence header is stored inline after the fixed part of MPEG2VIDEOINFO, so the block is
  // sized to end exactly where the copied header ends.
  const ULONG cbFormat = (ULONG)(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + header.size());
  auto* pInfo = reinterpret_cast<MPEG2VIDEOINFO*>(pmt->AllocFormatBuffer(cbFormat));
  if (!pInfo) return E_FAIL;
  // Zeroing leaves every field not set below at 0, including the reserved and flag fields of
  // VIDEOINFOHEADER2.
  std::memset(pInfo, 0, cbFormat);
  SetVideoBasics(pmt, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video);
  SetSampleSize(pmt, frameSize);

  VIDEOINFOHEADER2& hdr = pInfo->hdr;
  hdr.rcSource = hdr.rcTarget = Rect(width, height);
  hdr.dwBitRate = bitRate;
  hdr.AvgTimePerFrame = KEMUFrameDuration(track.m_frameRate);
  hdr.dwPictAspectRatioX = 4;
  hdr.dwPictAspectRatioY = 3;
  BITMAPINFOHEADER& bmi = hdr.bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = width;
  bmi.biHeight = height;
  bmi.biSizeImage = frameSize;
  bmi.biXPelsPerMeter = 2000;
  bmi.biYPelsPerMeter = 53031;
  pInfo->cbSequenceHeader = (DWORD)header.size();
  pInfo->dwProfile = AM_MPEG2Profile_Main;
  pInfo->dwLevel = AM_MPEG2Level_Main;
  // Copies the header into the trailing dwSequenceHeader area that cbFormat reserved; an empty
  // header copies nothing and leaves cbSequenceHeader at 0.
  if (!header.empty()) std::memcpy(MPEG2_SEQUENCE_INFO(pInfo), header.data(), header.size());
  return S_OK;
}

}  // namespace

REFERENCE_TIME KEMUFrameDuration(double frameRate) {
  // The negated test also sends NaN to 0, along with zero and negative rates.
  if (!(frameRate > 0)) return 0;
  // Truncates to whole 100 ns units: 25 fps gives 400,000 and 29.97 fps gives 333,667.
  return (REFERENCE_TIME)(10000000.0 / frameRate);
}

std::vector<BYTE> FindMpeg2SequenceHeader(const BYTE* pFirst, DWORD cbFirst) {
  // A null buffer or one shorter than a single start code falls through to the built-in header.
  if (pFirst && cbFirst >= 4) {
    DWORD start = 0;
    int extensions = 0;
    // Looks at every offset for the three-byte prefix 00 00 01, and treats the byte after it as
    // the start code.
    for (DWORD i = 0; i + 4 <= cbFirst; ++i) {
      if (pFirst[i] != 0 || pFirst[i + 1] != 0 || pFirst[i + 2] != 1) continue;
      const BYTE code = pFirst[i + 3];
      // The sequence header and its first extension belong together; what follows them does not.
      bool end = IsSequenceEnd(code);
      // A later sequence header moves the start, so the bytes returned begin at the last header
      // seen before the end code.
      if (code == 0xB3) start = i;
      // With header at 0, extensions at 140 and 150, the second extension ends the range and bytes
      // 0 to 149 are returned.
      if (code == 0xB5 && ++extensions == 2) end = true;
      // The range stops before the start code that ended it. If an end code comes before any
      // sequence header, the range starts at byte 0, and it is empty when the buffer itself opens
      // with that code.
      if (end) return std::vector<BYTE>(pFirst + start, pFirst + i);
    }
  }
  // Reached when the scan finds no end code; the built-in header is copied out whole.
  return std::vector<BYTE>(std::begin(kDefaultMpeg2SequenceHeader), std::end(kDefaultMpeg2SequenceHeader));
}

HRESULT BuildKEMUVideoMediaType(const CKEMUTrack& track, const BYTE* pFirst, DWORD cbFirst, DWORD firstPayloadLength,
                                CMediaType* pmt) {
  const DWORD code = track.m_fourCC;
  // The code holds its first character in the top byte, so the characters print in reading order.
  SourceTrace("CKEMUVideoStream::GetMediaType %c%c%c%c\n", (char)(code >> 24), (char)(code >> 16), (char)(code >> 8),
              (char)code);
  const KEMUVideoCodec* pCodec = FindCodec(code);
  if (!pCodec) {
    SourceTrace("CKEMUVideoStream::GetMediaType UNKNOWN FORMAT %c%c%c%c\n", (char)(code >> 24), (char)(code >> 16),
                (char)(code >> 8), (char)code);
    // An unknown code still reports success, leaving the media type as the caller passed it in.
    return S_OK;
  }
  if (pCodec->family == KEMUVideoFamily::Mpeg2) return BuildMpeg2Type(track, pFirst, cbFirst, pmt);

  auto* pInfo = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!pInfo) return E_FAIL;
  std::memset(pInfo, 0, sizeof(VIDEOINFOHEADER));
  const LONG width = (LONG)track.m_width;
  const LONG height = (LONG)track.m_height;
  pInfo->AvgTimePerFrame = KEMUFrameDuration(track.m_frameRate);
  BITMAPINFOHEADER& bmi = pInfo->bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = width;
  bmi.biHeight = height;
  bmi.biPlanes = 1;
  bmi.biBitCount = 24;

  const DWORD dvsd = BitmapFourCC(KEMUFourCC("dvsd"));
  DWORD sampleSize = 0;
  GUID subtype = GUID_NULL;
  switch (pCodec->family) {
    case KEMUVideoFamily::DNxHD:
      subtype = MEDIASUBTYPE_DNxHD;
      // The compression ID's low half, from the frame header.
      bmi.biCompression = pFirst && cbFirst >= 44 ? (DWORD)pFirst[42] << 8 | pFirst[43] : 0;
      break;
    case KEMUVideoFamily::Rgb:
      subtype = MEDIASUBTYPE_RGB24;
      pInfo->rcSource = pInfo->rcTarget = Rect(width, height);
      bmi.biCompression = BI_RGB;
      // Computed in 64 bits before narrowing; 1920 by 1080 gives 6,220,800 bytes.
      sampleSize = (DWORD)((ULONGLONG)track.m_width * track.m_height * 3);
      break;
    case KEMUVideoFamily::DV100:
      subtype = MEDIASUBTYPE_DV100;
      // The picture width comes from the codec table entry, not from the track, while the height
      // stays the track's.
      pInfo->rcSource = pInfo->rcTarget = Rect((LONG)pCodec->width, height);
      bmi.biWidth = (LONG)pCodec->width;
      bmi.biCompression = dvsd;
      sampleSize = pCodec->sampleSize;
      break;
    case KEMUVideoFamily::DV: {
      // The first frame's payload length decides between the two DV rates; a frame at or under the
      // limit counts as DV25.
      const bool dv25 = firstPayloadLength <= kDV25MaxFrameBytes;
      const bool lines525 = pFirst && cbFirst > 3 && pFirst[3] == kDV525LineMarker;
      subtype = dv25 ? MEDIASUBTYPE_DV25 : MEDIASUBTYPE_DV50;
      pInfo->rcSource = pInfo->rcTarget = Rect(width, height);
      bmi.biCompression = dvsd;
      // One of four fixed frame sizes: a 525-line DV25 frame gives 120,000 and a non-525-line DV50
      // frame gives 288,000.
      sampleSize = dv25 ? (lines525 ? 120000 : 144000) : (lines525 ? 240000 : 288000);
      break;
    }
    case KEMUVideoFamily::ProRes: {
      subtype = MEDIASUBTYPE_ProRes;
      // The denominator is truncated and must be positive, otherwise the aspect is 1.0. Storage
      // 1440 by 1080 with 4/3 gives a 1920-wide target.
      const double denominator = std::trunc((double)track.m_aspectDenominator);
      const double aspect = denominator > 0 ? (double)track.m_aspectNumerator / denominator : 1.0;
      pInfo->rcSource = Rect(width, height);
      pInfo->rcTarget = Rect((LONG)((double)width * aspect), height);
      bmi.biCompression = BitmapFourCC(code);
      break;
    }
    // MPEG-2 returned through BuildMpeg2Type above, so this case only completes the switch.
    case KEMUVideoFamily::Mpeg2:
      break;
  }
  // DNxHD and ProRes leave sampleSize at 0, so their samples are announced as variable-sized.
  bmi.biSizeImage = sampleSize;
  SetVideoBasics(pmt, subtype, FORMAT_VideoInfo);
  SetSampleSize(pmt, sampleSize);
  return S_OK;
}

HRESULT BuildKEMUAudioMediaType(const CKEMUTrack& track, DWORD outBytes, CMediaType* pmt) {
  auto* pFormat = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!pFormat) return E_FAIL;
  std::memset(pFormat, 0, sizeof(WAVEFORMATEX));
  pFormat->wFormatTag = WAVE_FORMAT_PCM;
  // Channel counts above 8 are reported as 8.
  pFormat->nChannels = (WORD)(track.m_channels < 8 ? track.m_channels : 8);
  pFormat->nSamplesPerSec = (DWORD)track.m_sampleRate;
  pFormat->wBitsPerSample = (WORD)(8 * outBytes);
  pFormat->nBlockAlign = (WORD)(pFormat->nChannels * outBytes);
  // For 2 channels of 2 bytes at 48,000 Hz, the block is 4 bytes and the rate is 192,000 bytes per
  // second.
  pFormat->nAvgBytesPerSec = pFormat->nBlockAlign * pFormat->nSamplesPerSec;
  pFormat->cbSize = 0;
  pmt->SetType(&MEDIATYPE_Audio);
  pmt->SetSubtype(&MEDIASUBTYPE_PCM);
  pmt->SetFormatType(&FORMAT_WaveFormatEx);
  pmt->SetTemporalCompression(FALSE);
  // The announced sample size is one second of audio, which matches how the audio pin fills its
  // buffers.
  SetSampleSize(pmt, pFormat->nAvgBytesPerSec);
  return S_OK;
}

HRESULT BuildKEMUBlankMediaType(REFERENCE_TIME frameDuration, CMediaType* pmt) {
  auto* pInfo = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!pInfo) return E_FAIL;
  std::memset(pInfo, 0, sizeof(VIDEOINFOHEADER));
  pInfo->AvgTimePerFrame = frameDuration;
  pInfo->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  pInfo->bmiHeader.biPlanes = 1;
  pInfo->bmiHeader.biBitCount = 16;
  pInfo->bmiHeader.biCompression = BitmapFourCC(KEMUFourCC("YVYU"));
  pmt->SetType(&MEDIATYPE_Blank);
  pmt->SetSubtype(&MEDIASUBTYPE_UYVY);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  // Width, height and image size stay at zero from the memset, and samples are announced as
  // variable-sized.
  SetSampleSize(pmt, 0);
  return S_OK;
}
