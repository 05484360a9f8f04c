#include "FCPPins.h"

#include "EncoderFilter.h"
#include "FCPCodecIds.h"
#include "FCPVideoCodecs.h"
#include "Mpeg2BitRate.h"
#include "Mpeg2Headers.h"
#include "VideoDescriptions.h"
#include "WriterTrace.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kMaxAudioRate = 48000;
constexpr DWORD kImxMinBitRate = 28000000;
constexpr DWORD kImxMaxBitRate = 60000000;

// Which Direct Convert codec takes which compressed subtype, and the video bit rate the pairing sets (0: none).
struct DirectConvertPairing {
  const GUID* subtype;
  const GUID* codec;
  DWORD bitRate;
};

const DirectConvertPairing kPairings[] = {
    {&MEDIASUBTYPE_MPEG2_VIDEO, &CODEC_IMXDirect, 0},   // the sequence header's rate
    {&MEDIASUBTYPE_MPEG2_VIDEO, &CODEC_HDVDirect, 0},
    {&MEDIASUBTYPE_MPEG2_VIDEO, &CODEC_XDCAMDirect, 0},
    {&MEDIASUBTYPE_dvsd, &CODEC_DVCPRODirect, 25000000},
    {&MEDIASUBTYPE_DV25, &CODEC_DVCPRODirect, 25000000},
    {&MEDIASUBTYPE_DV50, &CODEC_DVCPRODirect, 50000000},
    {&MEDIASUBTYPE_ProRes, &CODEC_ProRes422Direct, 0},
    {&MEDIASUBTYPE_DNxHD, &CODEC_DNxHDDirect, 0},
    {&MEDIASUBTYPE_DV100, &CODEC_DVCPROHDDirect, 0},
};

// The names the "didn't qualify" message gives the Direct Convert codecs.
const struct {
  const GUID* codec;
  const char* name;
} kDirectConvertNames[] = {
    {&CODEC_IMXDirect, "IMX"},         {&CODEC_HDVDirect, "HDV"},           {&CODEC_XDCAMDirect, "XDCAM"},
    {&CODEC_DVCPRODirect, "DVCPRO"},   {&CODEC_DVCPROHDDirect, "DVCPROHD"}, {&CODEC_ProRes422Direct, "ProRes"},
    {&CODEC_DNxHDDirect, "DnxHD"},
};

const DirectConvertPairing* FindPairing(REFGUID subtype, REFGUID codec) {
  for (const DirectConvertPairing& pairing : kPairings)
    if (*pairing.subtype == subtype && *pairing.codec == codec) return &pairing;
  return nullptr;
}

bool IsCompressed(REFGUID subtype) {
  for (const DirectConvertPairing& pairing : kPairings)
    if (*pairing.subtype == subtype) return true;
  return false;
}

// The MPEG-2 sequence header of an MPEG2VIDEOINFO block and its length; null when the block holds none.
const BYTE* SequenceHeader(const CMediaType* pmt, DWORD* pcbHeader) {
  *pcbHeader = 0;
  if (*pmt->FormatType() != FORMAT_MPEG2Video || pmt->FormatLength() < offsetof(MPEG2VIDEOINFO, dwSequenceHeader))
    return nullptr;
  const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(pmt->Format());
  const DWORD room = pmt->FormatLength() - offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  *pcbHeader = info->cbSequenceHeader < room ? info->cbSequenceHeader : room;
  return *pcbHeader ? reinterpret_cast<const BYTE*>(info->dwSequenceHeader) : nullptr;
}

// The block's sequence header when it is the stream's own: a sequence header of the block's picture height. A
// source that found none in its first frame (a damaged one, or one that starts inside a GOP) may announce the
// bytes before that frame's first picture, or a header of another format in its place (an IMX one); such a
// header tells nothing of the stream. The width is not compared: a source may give the display raster of a
// stream coded narrower. sameWidthWillDo: a header of the block's picture width will do (IMX, whose rasters are all
// 720 wide: an SD source that found no header stands in an IMX one, of its own codec, though not of its height).
const BYTE* StreamSequenceHeader(const CMediaType* pmt, DWORD* pcbHeader, bool sameWidthWillDo = false) {
  const BYTE* pHeader = SequenceHeader(pmt, pcbHeader);
  Mpeg2SequenceInfo sequence;
  if (!pHeader || *pcbHeader < 8 || pHeader[0] != 0 || pHeader[1] != 0 || pHeader[2] != 1 || pHeader[3] != 0xB3 ||
      !FindMpeg2Sequence(pHeader, *pcbHeader, &sequence))
    return nullptr;
  const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(pmt->Format());
  const BITMAPINFOHEADER& bmi = info->hdr.bmiHeader;
  const bool own = sequence.height == std::labs(bmi.biHeight) || (sameWidthWillDo && sequence.width == bmi.biWidth);
  return own ? pHeader : nullptr;
}

// The format block holds the whole header of its type.
bool FormatComplete(const CMediaType* pmt) {
  if (!pmt->Format()) return false;
  if (*pmt->FormatType() == FORMAT_VideoInfo) return pmt->FormatLength() >= sizeof(VIDEOINFOHEADER);
  if (*pmt->FormatType() == FORMAT_VideoInfo2) return pmt->FormatLength() >= sizeof(VIDEOINFOHEADER2);
  if (*pmt->FormatType() == FORMAT_MPEG2Video) return pmt->FormatLength() >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  return false;
}

// HDV and XDCAM Direct Convert describe a stream by its raster and rate code alone: one they have no codec type
// for is refused when the pins connect, not at the first frame. Empty when the codec can describe it (or the
// format block holds no sequence header, so that only the first frame can tell); else why not, naming the
// Direct Convert codec that would take it.
std::string LongGopRefusal(REFGUID codec, const BYTE* pHeader, DWORD cbHeader) {
  const FCPVideoCodec* pCodec = FindFCPVideoCodec(codec);
  if (!pCodec || (pCodec->number != FCPCodecHDV && pCodec->number != FCPCodecXDCAM)) return {};
  VideoSourceFacts facts;
  facts.codecNumber = pCodec->number;
  VideoCodecChoice choice;
  if (ChooseVideoCodecType(facts, pHeader, cbHeader, &choice) != E_FAIL) return {};
  Mpeg2SequenceInfo sequence;
  FindMpeg2Sequence(pHeader, cbHeader, &sequence);
  DWORD bitRate = 0;
  if (FAILED(GetMpeg2BitRate(pHeader, cbHeader, &bitRate))) bitRate = 0;
  std::string text = std::string(pCodec->name) + " has no QuickTime codec type for the source's MPEG-2 video (" +
                     std::to_string(sequence.width) + "x" + std::to_string(sequence.height) + ", frame rate code " +
                     std::to_string(sequence.frameRateCode) + ", " + std::to_string(bitRate / 1000000) + " Mb/s)";
  // HDV and XDCAM share their rasters: an MPEG-2 source either of them refuses is IMX's when its rate is.
  if (bitRate >= kImxMinBitRate && bitRate <= kImxMaxBitRate)
    return text + "; " + FindFCPVideoCodec(CODEC_IMXDirect)->name + " takes it";
  return text + "; no Direct Convert codec takes it";
}

}  // namespace

CFCPAudioPin::CFCPAudioPin(CEncoderEx* pWriter, CCritSec* pLock, HRESULT* phr)
    : CEncoderAudioPin("CFCPAudioPin", pWriter, pLock, phr, u"Audio") {}

HRESULT CFCPAudioPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt || !pmt->Format()) return E_INVALIDARG;
  if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM) return E_INVALIDARG;
  m_subtype = *pmt->Subtype();
  if (*pmt->FormatType() != FORMAT_WaveFormatEx || pmt->FormatLength() < sizeof(WAVEFORMATEX)) return E_INVALIDARG;
  WAVEFORMATEX format;
  std::memcpy(&format, pmt->Format(), sizeof format);
  if (format.wFormatTag != WAVE_FORMAT_PCM) return E_INVALIDARG;
  return format.nSamplesPerSec > kMaxAudioRate ? E_INVALIDARG : S_OK;
}

HRESULT CFCPAudioPin::SetMediaType(const CMediaType* pmt) {
  const HRESULT hr = CEncoderAudioPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  WriterTrace("CFCPAudioPin::SetMediaType() : channels: %d, rate: %d, size: %d\n", m_inputFormat.nChannels,
              static_cast<int>(m_inputFormat.nSamplesPerSec), m_inputFormat.wBitsPerSample);
  return S_OK;
}

HRESULT CFCPAudioPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = CEncoderAudioPin::CompleteConnect(pReceivePin);
  return FAILED(hr) ? hr : S_OK;
}

CFCPVideoPin::CFCPVideoPin(CEncoderEx* pWriter, FCPWriterOptions* pOptions, CCritSec* pLock, HRESULT* phr)
    : CEncoderVideoPin("CFCPVideoPin", pWriter, pLock, phr, u"Video"), m_pOptions(pOptions) {}

HRESULT CFCPVideoPin::CheckMediaType(const CMediaType* pmt) {
  m_refusal.clear();
  if (!pmt || *pmt->Type() != MEDIATYPE_Video || !FormatComplete(pmt)) return E_INVALIDARG;
  const GUID& subtype = *pmt->Subtype();
  if (subtype == MEDIASUBTYPE_RGB24) return S_OK;
  if (!IsCompressed(subtype)) return E_INVALIDARG;

  if (subtype == MEDIASUBTYPE_MPEG2_VIDEO)
    WriterTrace("CFCPVideoPin::CheckMediaType() : subtype = MEDIASUBTYPE_MPEG2_VIDEO\n");
  else if (subtype != MEDIASUBTYPE_ProRes && subtype != MEDIASUBTYPE_DNxHD)
    WriterTrace("CFCPVideoPin::CheckMediaType() : subtype = MEDIASUBTYPE_dvsd\n");
  CEncoderEx& w = *m_pEncoder;
  const DirectConvertPairing* pPairing = FindPairing(subtype, w.m_videoCodecId);
  if (w.m_bVideoFilterSet || !pPairing) return E_INVALIDARG;

  if (w.m_videoCodecId == CODEC_IMXDirect) {
    // A header of another raster (an IMX one announced for a long-GOP stream) tells no bit rate.
    DWORD cbHeader = 0, bitRate = 0;
    const BYTE* pHeader = StreamSequenceHeader(pmt, &cbHeader, true);
    if (!pHeader || FAILED(GetMpeg2BitRate(pHeader, cbHeader, &bitRate))) bitRate = 0;
    if (bitRate < kImxMinBitRate || bitRate > kImxMaxBitRate) {
      WriterTrace("CFCPVideoPin::CheckMediaType() : Direct mode bitrate invalid; actual = %d\n",
                  static_cast<int>(bitRate));
      return E_INVALIDARG;
    }
    w.m_videoBitRate = bitRate;
  } else if (subtype == MEDIASUBTYPE_MPEG2_VIDEO) {
    // Without the stream's own header only the frames can tell: the first one a decoder can start from.
    DWORD cbHeader = 0;
    const BYTE* pHeader = StreamSequenceHeader(pmt, &cbHeader);
    m_refusal = pHeader ? LongGopRefusal(w.m_videoCodecId, pHeader, cbHeader) : std::string();
    if (!m_refusal.empty()) {
      WriterTrace("CFCPVideoPin::CheckMediaType() : %s\n", m_refusal.c_str());
      return E_INVALIDARG;
    }
  } else if (pPairing->bitRate) {
    w.m_videoBitRate = pPairing->bitRate;
  }
  w.m_bDirectVideo = TRUE;
  return S_OK;
}

HRESULT CFCPVideoPin::SetMediaType(const CMediaType* pmt) {
  if (!pmt || !FormatComplete(pmt)) return E_INVALIDARG;
  m_subtype = *pmt->Subtype();
  CEncoderEx& w = *m_pEncoder;
  const bool info1 = *pmt->FormatType() == FORMAT_VideoInfo;
  const REFERENCE_TIME avgTimePerFrame =
      info1 ? reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->AvgTimePerFrame
            : reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->Format())->AvgTimePerFrame;
  if (m_subtype == MEDIASUBTYPE_MPEG2_VIDEO) {
    // frame_rate_code: the low nibble of the byte after the 12-bit width and height.
    static constexpr double kMpeg2Rates[] = {0, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
    DWORD cbHeader = 0;
    const BYTE* pHeader = StreamSequenceHeader(pmt, &cbHeader);
    const int code = pHeader ? pHeader[7] & 0x0F : 0;
    if (code >= 1 && code <= 8)
      w.m_frameRate = kMpeg2Rates[code];
    else if (!pHeader && avgTimePerFrame > 0)
      // A source whose first frame holds no header of the stream (it starts inside a GOP, or is damaged) has none
      // to announce: its stream's rate.
      w.m_frameRate = 10000000.0 / avgTimePerFrame;
  } else if (m_subtype != MEDIASUBTYPE_RGB24 && IsCompressed(m_subtype)) {
    const BITMAPINFOHEADER& bmi = info1 ? reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader
                                        : reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->Format())->bmiHeader;
    if (avgTimePerFrame > 0) w.m_frameRate = 10000000.0 / avgTimePerFrame;
    w.m_frameWidth = bmi.biWidth;
    w.m_frameHeight = bmi.biHeight;
    m_pOptions->compressionId = bmi.biCompression;
  }
  return CEncoderVideoPin::SetMediaType(pmt);
}

HRESULT CFCPVideoPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = CEncoderVideoPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  CEncoderEx& w = *m_pEncoder;
  for (const auto& direct : kDirectConvertNames) {
    if (*direct.codec != w.m_videoCodecId) continue;
    w.m_bSourceQualifies = FindPairing(m_subtype, w.m_videoCodecId) ? TRUE : FALSE;
    if (!w.m_bSourceQualifies)
      WriterTrace("CFCPVideoPin::CompleteConnect() : Source file didn't qualify for %s direct convert\n", direct.name);
  }
  return hr;
}
