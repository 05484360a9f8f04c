#include "FCPCodecSetup.h"

#include "DomWalk.h"
#include "EncoderFilter.h"
#include "FCPCodecIds.h"
#include "FCPCodecTable.h"
#include "WriterTrace.h"
#include "XmlDomHelper.h"

#include <new>

namespace {

bool Named(IXMLDOMNode* pNode, LPCWSTR name) { return XmlDomHelper::CheckNodeName(pNode, name) == S_OK; }

HRESULT ReadFlag(IXMLDOMNode* pNode, LPCWSTR name, BOOL* pFlag) {
  LONG value = *pFlag ? 1 : 0;
  const HRESULT hr = XmlDomHelper::ReadElementText(pNode, name, VT_BOOL, &value);
  *pFlag = value ? TRUE : FALSE;
  return hr;
}

HRESULT BuildEntry(const FCPCodecEntry& e, std::unique_ptr<CCodecDescriptor>* pEntry) {
  auto descriptor = std::unique_ptr<CFCPCodecDescriptor>(new (std::nothrow) CFCPCodecDescriptor());
  if (!descriptor) return E_OUTOFMEMORY;
  HRESULT hr = descriptor->Init(*e.uuid, e.name, e.type, u"");
  if (SUCCEEDED(hr)) hr = descriptor->SetHelpPage(e.helpPage);
  if (SUCCEEDED(hr) && e.videoRate) hr = descriptor->SetVideoRate(*e.videoRate, u"Video Bit Rate");
  if (SUCCEEDED(hr) && e.frameWidthRange) hr = descriptor->SetFrameWidthRange(*e.frameWidthRange, u"Frame Width");
  if (SUCCEEDED(hr) && e.frameHeightRange) hr = descriptor->SetFrameHeightRange(*e.frameHeightRange, u"Frame Height");
  if (SUCCEEDED(hr) && e.frameRates) hr = descriptor->SetFrameRates(e.frameRates, false, u"Video Frame Rate");
  if (SUCCEEDED(hr) && e.audioSettings) {
    hr = descriptor->SetSampleRates(kFCPSampleRates, u"Audio Sample Rate");
    if (SUCCEEDED(hr)) hr = descriptor->SetChannels(kFCPChannelCounts, u"Audio Channels");
    if (SUCCEEDED(hr)) hr = descriptor->SetSampleSizes(kFCPSampleSizes, u"Audio Sample Size");
    descriptor->SetBigEndianOption(true);
  }
  if (FAILED(hr)) return hr;
  descriptor->SetFourcc(e.fourcc);
  descriptor->SetVideoProfiles(e.videoProfiles);
  descriptor->SetDnxhdQualityOption(e.dnxhdQuality);
  descriptor->SetFastStartOption(e.fastStartAndStreaming);
  descriptor->SetStreamingOption(e.fastStartAndStreaming);
  if (e.quality) descriptor->SetQualityRange(*e.quality);
  descriptor->SetAacProfiles(e.aacProfiles);
  descriptor->SetTrackCounts(e.trackCounts);
  descriptor->SetAudioTrackEnables(e.audioTrackEnables);
  *pEntry = std::move(descriptor);
  return S_OK;
}

}  // namespace

HRESULT FCPWriterOptions::CheckAudioTracks(WORD channels) const {
  if (channelsPerTrack == 0 || channels % channelsPerTrack != 0 || channels / channelsPerTrack > kMaxAudioTracks)
    return E_INVALIDARG;
  return S_OK;
}

HRESULT FCPWriterOptions::CompleteAudioFormat(WAVEFORMATEX* pFormat) {
  if (!pFormat) return E_POINTER;
  const HRESULT hr = CheckAudioTracks(pFormat->nChannels);
  if (FAILED(hr)) return hr;
  pFormat->nBlockAlign = static_cast<WORD>(pFormat->wBitsPerSample * pFormat->nChannels / 8);
  pFormat->nAvgBytesPerSec = pFormat->nSamplesPerSec * pFormat->nBlockAlign;
  if (audioFourcc == kFourccTwos || audioFourcc == kFourccIn24)
    audioFourcc = pFormat->wBitsPerSample == 24 ? kFourccIn24 : kFourccTwos;
  return S_OK;
}

CFCPCodecSetup::CFCPCodecSetup(CEncoderEx* pWriter, FCPWriterOptions* pOptions, HRESULT* phr)
    : CCodecList(pWriter), m_pOptions(pOptions) {
  HRESULT hr = pWriter && pOptions ? S_OK : E_POINTER;
  for (size_t i = 0; SUCCEEDED(hr) && i < kFCPCodecCount; ++i) {
    const FCPCodecEntry& entry = kFCPCodecTable[i];
    if (entry.mp4Only && !pOptions->mp4Enabled) continue;
    std::unique_ptr<CCodecDescriptor> descriptor;
    hr = BuildEntry(entry, &descriptor);
    if (SUCCEEDED(hr)) hr = Add(std::move(descriptor));
  }
  if (FAILED(hr) && phr) *phr = hr;
}

HRESULT CFCPCodecSetup::SetCodec(IXMLDOMNode* pCodec) {
  const HRESULT hrRead = CCodecList::SetCodec(pCodec);
  if (FAILED(hrRead)) return hrRead;
  const auto* pEntry = static_cast<const CFCPCodecDescriptor*>(Find(m_currentUuid));
  if (!pEntry) {
    WriterTrace("CFCPCodecSetup::SetCodec() : failed to find codec with current ID\n");
    return E_INVALIDARG;
  }
  CEncoderEx& w = *m_pWriter;
  FCPWriterOptions& o = *m_pOptions;
  if (pEntry->Type() == CodecTypeAudio)
    o.audioFourcc = pEntry->Fourcc();
  else
    o.mpeg4CodecType = pEntry->Fourcc();
  const double whole = static_cast<double>(static_cast<DWORD>(w.m_frameRate));
  o.mpeg4FrameRate = static_cast<DWORD>(whole) << 16 | static_cast<DWORD>((w.m_frameRate - whole) * 65536.0);
  if (pEntry->Uuid() == CODEC_MPEG4Movie) w.m_videoBitRate = 0;
  o.mpeg4DataRate = w.m_videoBitRate / 8;
  o.mpeg4KeyFrameRate = w.m_frameWindow;
  if (pEntry->Type() == CodecTypeVideo) o.codecExtraData.clear();
  // The writer hands channel c of every sample frame to track c / channelsPerTrack: refuse what its track
  // tables cannot hold rather than write past them.
  if (FAILED(o.CheckAudioTracks(w.m_audioFormat.nChannels))) {
    WriterTrace("CFCPCodecSetup::SetCodec() : %u audio channels do not fill whole tracks of %u channels (at most %u "
                "tracks)\n",
                static_cast<unsigned>(w.m_audioFormat.nChannels), static_cast<unsigned>(o.channelsPerTrack),
                static_cast<unsigned>(kMaxAudioTracks));
    return E_INVALIDARG;
  }
  return hrRead;
}

HRESULT CFCPCodecSetup::ParseVideoProfile(IXMLDOMNode* pProfile) {
  CEncoderEx& w = *m_pWriter;
  BSTR mode = nullptr;
  const HRESULT hr = ForEachChildElement(pProfile, [&](IXMLDOMNode* pChild) {
    HRESULT hrChild = ReadVideoParameter(pChild);
    if (SUCCEEDED(hrChild) && Named(pChild, u"frame-mode")) {
      BSTR text = nullptr;
      hrChild = XmlDomHelper::ReadElementText(pChild, u"frame-mode", VT_BSTR, &text);
      if (text) {
        SysFreeString(mode);
        mode = text;
      }
    }
    const bool progressive = mode && std::u16string_view(mode) != u"Interlaced";
    w.m_outputFrameType = progressive ? OutputFrameProgressive : OutputFrameUpperFirst;
    return hrChild;
  });
  SysFreeString(mode);
  return hr;
}

HRESULT CFCPCodecSetup::ParseAudioProfile(IXMLDOMNode* pProfile) {
  CEncoderEx& w = *m_pWriter;
  return ForEachChildElement(pProfile, [&](IXMLDOMNode* pChild) {
    USHORT channels = w.m_audioFormat.nChannels;
    ULONG rate = w.m_audioFormat.nSamplesPerSec;
    HRESULT hr = XmlDomHelper::ReadElementText(pChild, u"audio-rate", VT_UI4, &m_pOptions->aacBitRate);
    if (SUCCEEDED(hr)) hr = XmlDomHelper::ReadElementText(pChild, u"sample-rate", VT_UI4, &rate);
    if (SUCCEEDED(hr)) hr = XmlDomHelper::ReadElementText(pChild, u"channels", VT_UI2, &channels);
    w.m_audioFormat.nChannels = channels;
    w.m_audioFormat.nSamplesPerSec = rate;
    return hr;
  });
}

HRESULT CFCPCodecSetup::ParseOption(IXMLDOMNode* pOption) {
  if (!pOption || !m_pWriter || !m_pOptions) return E_POINTER;
  FCPWriterOptions& o = *m_pOptions;
  HRESULT hr = S_OK;
  if (Named(pOption, u"quality")) {
    DWORD quality = 0;
    hr = XmlDomHelper::ReadElementText(pOption, u"quality", VT_UI4, &quality);
    if (SUCCEEDED(hr) && quality) o.mpeg4SpatialQuality = static_cast<DWORD>(quality * 10.24);
  }
  if (SUCCEEDED(hr) && Named(pOption, u"video-profile")) hr = ParseVideoProfile(pOption);
  if (SUCCEEDED(hr) && Named(pOption, u"field-order"))
    hr = XmlDomHelper::GetAttribute(pOption, u"id", VT_UI4, &o.fieldOrderId);
  if (SUCCEEDED(hr) && Named(pOption, u"audio-profile-mp4")) hr = ParseAudioProfile(pOption);
  if (SUCCEEDED(hr) && Named(pOption, u"tracks"))
    hr = XmlDomHelper::GetAttribute(pOption, u"tracks", VT_UI4, &o.audioTrackCount);
  if (SUCCEEDED(hr) && Named(pOption, u"enable-audio-track")) {
    DWORD number = 0;
    BOOL enabled = TRUE;
    hr = XmlDomHelper::GetAttribute(pOption, u"number", VT_UI4, &number);
    if (SUCCEEDED(hr)) hr = ReadFlag(pOption, u"enable-audio-track", &enabled);
    if (SUCCEEDED(hr) && number >= 1 && number <= kMaxAudioTracks) o.trackEnabled[number - 1] = enabled ? 1 : 0;
  }
  if (SUCCEEDED(hr) && Named(pOption, u"enable-stereo-audio-tracks")) {
    BOOL stereo = o.channelsPerTrack == 2;
    hr = ReadFlag(pOption, u"enable-stereo-audio-tracks", &stereo);
    o.channelsPerTrack = stereo ? 2 : 1;
  }
  if (SUCCEEDED(hr)) hr = ReadFlag(pOption, u"audio-big-endian", &o.bigEndianAudio);
  if (SUCCEEDED(hr) && Named(pOption, u"timecode")) {
    hr = ReadFlag(pOption, u"timecode", &o.generateTimecode);
    if (SUCCEEDED(hr))
      hr = ForEachChildElement(pOption, [&](IXMLDOMNode* pChild) {
        HRESULT hrChild = ReadFlag(pChild, u"timecode-visible", &o.timecodeVisible);
        return SUCCEEDED(hrChild) ? ReadFlag(pChild, u"timecode-fcp-compatible", &o.timecodeFcpCompatible) : hrChild;
      });
  }
  if (SUCCEEDED(hr) && Named(pOption, u"DNXquality")) {
    BSTR level = nullptr;
    hr = XmlDomHelper::ReadElementText(pOption, u"DNXquality", VT_BSTR, &level);
    const std::u16string_view text = level ? std::u16string_view(level) : std::u16string_view();
    o.dnxhdQuality = text == u"High" ? 3 : text == u"Low" ? 1 : 2;
    SysFreeString(level);
  }
  if (FAILED(hr)) return hr;
  return ReadFlag(pOption, u"fast-start", &o.fastStart);
}
