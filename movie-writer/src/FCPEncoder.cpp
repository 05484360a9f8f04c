#include "FCPEncoder.h"

#include "FCPCodecIds.h"
#include "FCPPins.h"
#include "FCPVideoCodecs.h"
#include "MetadataAtomList.h"
#include "Mpeg2BitRate.h"
#include "WriterSettings.h"
#include "WriterTrace.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr DWORD kImxRate30 = 30000000;
constexpr DWORD kImxRate40 = 40000000;
constexpr DWORD kImxRate50 = 50000000;
constexpr LONG kDvcproHdBitRate = 100000000;
constexpr LONG kDv50BitRate = 50000000;
// bit_rate_value of a sequence header counts units of 400 b/s.
constexpr DWORD kMpeg2BitRateUnit = 400;

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string Narrow(const OLECHAR* text) { return text ? win32::WideToUtf8(text) : std::string(); }

// The DNxHD compression ID for the raster, the scan and the quality (3 high, 2 medium, 1 low).
DWORD DnxhdCompressionId(LONG width, LONG height, OutputFrameType frameType, DWORD quality) {
  if (height == 1080 && width == 1440) return 1244;
  if (height == 1080 && frameType == OutputFrameUpperFirst) return quality == 3 ? 1243 : 1242;
  if (height == 1080) return quality == 3 ? 1238 : quality == 1 ? 1253 : 1237;
  return quality == 3 ? 1251 : 1252;
}

// How Framewright scans the pictures it hands each encoding codec.
OutputFrameType FramewrightFrameType(REFGUID codec, LONG height, double rate, OutputFrameType chosen) {
  if (codec == CODEC_DV || codec == CODEC_DVCPRO) return OutputFrameLowerFirst;
  if (codec == CODEC_IMX) return OutputFrameUpperFirst;
  if (codec == CODEC_HDV) return height == 1080 && rate >= 49.0 ? OutputFrameUpperFirst : OutputFrameProgressive;
  if (codec == CODEC_DVCPROHD) return height == 720 ? OutputFrameProgressive : OutputFrameUpperFirst;
  if (codec == CODEC_MPEG4Movie) return OutputFrameNone;
  return chosen;
}

}  // namespace

DWORD ImxWrittenBitRate(DWORD bitRate) {
  if (bitRate == kImxRate30 || bitRate == kImxRate40 || bitRate == kImxRate50) return bitRate;
  return bitRate > 45000000 ? kImxRate50 : bitRate > 35000000 ? kImxRate40 : kImxRate30;
}

CUnknown* WINAPI CFCPEncoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* pWriter = new (std::nothrow) CFCPEncoder(pUnk, phr);
  if (!pWriter && phr) *phr = E_OUTOFMEMORY;
  return pWriter;
}

CFCPEncoder::CFCPEncoder(LPUNKNOWN pUnk, HRESULT* phr)
    : CEncoderEx("CFCPEncoder", pUnk, CLSID_Reelscribe, &g_ReelscribeContainer, phr) {
  m_frameWidth = 720;
  m_frameHeight = 480;
  m_frameRate = 29.97;
  m_videoBitRate = 30000000;
  m_frameWindow = 1;
  m_gopSubLength = 1;
  if (ReadSettingsDword(kWriterSettingsKey, kEnableMp4Setting, 0)) {
    m_options.mp4Enabled = TRUE;
    WriterTrace("CFCPEncoder::CFCPEncoder MP4 output enabled\n");
  }
  HRESULT hr = S_OK;
  m_pCodecList = new (std::nothrow) CFCPCodecSetup(this, &m_options, &hr);
  m_pVideoPin = new (std::nothrow) CFCPVideoPin(this, &m_options, &m_csFilter, &hr);
  m_pAudioPin = new (std::nothrow) CFCPAudioPin(this, &m_csFilter, &hr);
  if (!m_pCodecList || !m_pVideoPin || !m_pAudioPin) hr = E_OUTOFMEMORY;
  if (FAILED(hr) && phr && SUCCEEDED(*phr)) *phr = hr;
}

CFCPEncoder::~CFCPEncoder() {
  // A stream stopped before its end: the movie is finished with what the writer thread received.
  if (m_bRunActive) {
    m_bWriterStarted = FALSE;
    FinishRun(false);
  }
  ReleaseRun();
}

STDMETHODIMP CFCPEncoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPluginError) return GetInterface(static_cast<IPluginError*>(this), ppv);
  return CEncoderEx::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFCPEncoder::GetErrorText(BSTR* pText) {
  if (!pText) return E_POINTER;
  *pText = nullptr;
  bool fromWriter = false;
  {
    std::lock_guard<std::mutex> lock(m_errorLock);
    if (SUCCEEDED(m_firstFailure)) {
      // A refused connection is the job's failure too, when the pin can say why.
      const std::string& refusal = static_cast<const CFCPVideoPin*>(m_pVideoPin)->Refusal();
      if (refusal.empty()) return S_FALSE;
      *pText = SysAllocString(win32::Utf8ToWide(refusal).c_str());
      return *pText ? S_OK : E_OUTOFMEMORY;
    }
    fromWriter = m_bWriterFailure;
  }
  // A failed writer thread stops at once: its text is whole once it has finished what it could of the movie.
  if (fromWriter && m_pWriterThread) NoteWriterFailure(false);
  std::lock_guard<std::mutex> lock(m_errorLock);
  *pText = SysAllocString(win32::Utf8ToWide(m_errorText).c_str());
  return *pText ? S_OK : E_OUTOFMEMORY;
}

void CFCPEncoder::NoteFailure(HRESULT hr, const std::string& text, bool notifyGraph) {
  {
    std::lock_guard<std::mutex> lock(m_errorLock);
    if (FAILED(m_firstFailure)) return;
    m_firstFailure = hr;
    m_errorText = text;
  }
  if (notifyGraph) NotifyEvent(EC_ERRORABORT, hr, 0);
}

void CFCPEncoder::NoteWriterFailure(bool notifyGraph) {
  m_pWriterThread->WaitUntilFinished();
  const HRESULT hr = m_pWriterThread->GetResult();
  if (SUCCEEDED(hr)) return;
  const std::string text = m_pWriterThread->GetErrorText();
  {
    std::lock_guard<std::mutex> lock(m_errorLock);
    // Another failure came first; or the writer's text, taken before, is renewed with how the run ended.
    if (FAILED(m_firstFailure) && !m_bWriterFailure) return;
    notifyGraph = notifyGraph && SUCCEEDED(m_firstFailure);
    m_firstFailure = hr;
    m_errorText = text;
    m_bWriterFailure = TRUE;
  }
  if (notifyGraph) NotifyEvent(EC_ERRORABORT, hr, 0);
}

STDMETHODIMP CFCPEncoder::Pause() {
  const HRESULT hr = CEncoderEx::Pause();
  if (FAILED(hr) && !m_bSourceQualifies) {
    const FCPVideoCodec* pCodec = FindFCPVideoCodec(m_videoCodecId);
    NoteFailure(hr,
                std::string("the source's video does not qualify for ") +
                    (pCodec ? pCodec->name : "the chosen codec") +
                    ": a Direct Convert codec takes only video already compressed in its format",
                false);
  }
  return hr;
}

HRESULT CFCPEncoder::InitVideoProcessing() {
  if (!m_pVideoPin->IsConnected()) return S_OK;
  if (!m_bDirectVideo) {
    const LONG inWidth = m_pVideoPin->InputWidth(), inHeight = m_pVideoPin->InputHeight();
    const double inRate = m_pVideoPin->InputFrameRate();
    HRESULT hr;
    if (m_videoCodecId == CODEC_DNxHD)
      hr = m_pFramewright->Open(inWidth, inHeight, inRate, MEDIASUBTYPE_RGB24, m_frameWidth, m_frameHeight, m_frameRate,
                                MEDIASUBTYPE_RGB24, 0, static_cast<int>(m_outputFrameType));
    else
      hr = m_pFramewright->Open(
          inWidth, inHeight, inRate, MEDIASUBTYPE_RGB24, m_frameWidth, m_frameHeight, m_frameRate, MEDIASUBTYPE_RGB24,
          0, FramewrightFrameType(m_videoCodecId, m_frameHeight, m_frameRate, m_outputFrameType));
    if (FAILED(hr)) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "the video processing cannot take %dx%d at %.3f frames/s to %dx%d at %.3f frames/s",
                    static_cast<int>(inWidth), static_cast<int>(inHeight), inRate, static_cast<int>(m_frameWidth),
                    static_cast<int>(m_frameHeight), m_frameRate);
      NoteFailure(hr, text, false);
      return hr;
    }
  }
  m_outputVideoFormat = BITMAPINFOHEADER{};
  m_outputVideoFormat.biSize = sizeof(BITMAPINFOHEADER);
  m_outputVideoFormat.biWidth = m_frameWidth;
  m_outputVideoFormat.biHeight = m_frameHeight;
  m_outputVideoFormat.biPlanes = 1;
  m_outputVideoFormat.biBitCount = 24;
  m_bHasVideo = TRUE;
  return S_OK;
}

HRESULT CFCPEncoder::InitAudioProcessing() {
  if (!m_pAudioPin->IsConnected()) {
    m_audioFormat.nChannels = 0;
    return S_OK;
  }
  HRESULT hr = m_options.CompleteAudioFormat(&m_audioFormat);
  if (FAILED(hr)) {
    NoteFailure(hr,
                std::to_string(m_audioFormat.nChannels) +
                    " audio channels do not make whole tracks of " + std::to_string(m_options.channelsPerTrack) +
                    " channels",
                false);
    return hr;
  }
  const CFCPAudioPin* pPin = static_cast<CFCPAudioPin*>(m_pAudioPin);
  hr = m_pSoundwright->Open(&pPin->InputFormat(), &m_audioFormat);
  if (FAILED(hr)) {
    NoteFailure(hr, "the audio processing cannot take the source's audio", false);
    return hr;
  }
  m_bHasAudio = TRUE;
  return S_OK;
}

HRESULT CFCPEncoder::StartFileWriter() {
  ReleaseRun();
  VideoInitArgs args;
  HRESULT hr = CreateCompressor(&args);
  if (SUCCEEDED(hr)) hr = StartCompressor(args);
  if (SUCCEEDED(hr)) hr = StartWriterThread();
  if (FAILED(hr)) WriterTrace("CFCPEncoder::StartFileWriter() : failed\n");
  return hr;
}

HRESULT CFCPEncoder::CreateCompressor(VideoInitArgs* pArgs) {
  const FCPVideoCodec* pCodec = FindFCPVideoCodec(m_videoCodecId);
  if (!pCodec) {
    // Not out of memory, as a missing object would otherwise say: the job chose no video codec of the table.
    WriterTrace("CFCPEncoder::StartFileWriter() : invalid codec!\n");
    NoteFailure(E_INVALIDARG, "the job chose no video codec of the writer's table", false);
    return E_INVALIDARG;
  }
  m_codecNumber = pCodec->number;
  const GUID& codec = m_videoCodecId;
  VideoInitArgs& a = *pArgs;

  // What the codec changes in the writer's own fields comes first: the arguments are taken from them.
  if (codec == CODEC_DVCPROHD) {
    m_videoBitRate = kDvcproHdBitRate;
  } else if (codec == CODEC_DVCPROHDDirect) {
    m_videoBitRate = kDvcproHdBitRate;
    m_frameWidth = m_pVideoPin->InputWidth();
    m_frameHeight = m_pVideoPin->InputHeight();
    m_frameRate = std::floor(m_pVideoPin->InputFrameRate() * 100) / 100;
  } else if (codec == CODEC_IMX && !m_bDirectVideo) {
    m_frameWindow = 1;
    m_gopSubLength = 1;
  } else if (codec == CODEC_HDV && !m_bDirectVideo) {
    m_frameWindow = 6;
    m_gopSubLength = 3;
  }
  a.mode = m_bDirectVideo ? CompressorModePassThrough : CompressorModeEncode;
  a.bitRate = static_cast<LONG>(m_videoBitRate);
  a.mpegParam2 = static_cast<LONG>(m_frameWindow);
  a.mpegParam3 = static_cast<LONG>(m_gopSubLength);
  a.frameRate = m_frameRate;
  a.width = m_frameWidth;
  a.height = m_frameHeight;

  if (codec == CODEC_DV || codec == CODEC_DVCPRO) {
    a.codecParam1 = codec == CODEC_DVCPRO || m_videoBitRate == kDv50BitRate ? 1 : 0;
  } else if (codec == CODEC_DVCPROHD || codec == CODEC_DVCPROHDDirect) {
    a.codecParam1 = m_frameHeight == 720 ? 1 : 0;
    a.codecParam2 = 1;
  } else if (codec == CODEC_DNxHD) {
    m_dnxhdCompressionId = DnxhdCompressionId(m_frameWidth, m_frameHeight, m_outputFrameType, m_options.dnxhdQuality);
    a.codecParam1 = static_cast<LONG>(m_dnxhdCompressionId);
  } else if (codec == CODEC_IMX && !m_bDirectVideo) {
    a.mpegParam1 = 1;
    a.codecParam1 = m_frameRate == 25.0 && m_mpeg2EncoderType != 2 ? 0 : 6;
    a.codecParam2 = 0x80002;
  } else if (codec == CODEC_HDV && !m_bDirectVideo) {
    a.mpegParam1 = 2;
    a.codecParam1 = 10;
    a.codecParam2 = 0x40004;
  }

  HRESULT hrCreate = S_OK;
  if (pCodec->kind == FCPCompressorKind::Object)
    m_pCompressor.reset(new (std::nothrow) CCompressorHost(*pCodec->compressor, &hrCreate));
  else if (pCodec->kind == FCPCompressorKind::Mpeg2Host)
    m_pCompressor.reset(new (std::nothrow) CMpeg2EncoderHost(&hrCreate, m_mpeg2EncoderType));
  if (!m_pCompressor && m_codecNumber != FCPCodecMPEG4) {
    WriterTrace("CFCPEncoder::StartFileWriter() : m_pCompressor = NULL\n");
    NoteFailure(E_OUTOFMEMORY, "no memory for the compressor host", false);
    return E_OUTOFMEMORY;
  }
  if (FAILED(hrCreate)) {
    WriterTrace("CFCPEncoder::StartFileWriter() : compressor construction failed; hr = 0x%x\n",
                static_cast<unsigned>(hrCreate));
    const std::string why = hrCreate == REGDB_E_CLASSNOTREG ? "its class is not registered" : "it could not be made";
    NoteFailure(hrCreate,
                std::string("the compressor object of ") + pCodec->name + " cannot be created: " + why,
                false);
    return hrCreate;
  }
  return S_OK;
}

HRESULT CFCPEncoder::StartCompressor(const VideoInitArgs& a) {
  if (!m_pCompressor) return S_OK;
  const FCPVideoCodec* pCodec = FindFCPVideoCodec(m_videoCodecId);
  const std::string prefix = std::string("the compressor object of ") + pCodec->name;
  HRESULT hr = S_OK;
  if (m_bHasVideo) {
    hr = m_pCompressor->VideoInit(a.mode, &m_outputVideoFormat, a.bitRate, a.mpegParam1, a.mpegParam2, a.mpegParam3,
                                  a.frameRate, a.width, a.height, a.codecParam1, a.codecParam2);
    if (FAILED(hr)) {
      WriterTrace("CFCPEncoder::StartFileWriter() - VideoInit() failed\n");
      char text[160];
      std::snprintf(text, sizeof text, " refuses %dx%d at %.3f frames/s", static_cast<int>(a.width),
                    static_cast<int>(a.height), a.frameRate);
      NoteFailure(hr, prefix + text, false);
      return hr;
    }
    const bool imx = m_videoCodecId == CODEC_IMX, hdv = m_videoCodecId == CODEC_HDV;
    if (imx || hdv) {
      const LONG mode = imx || m_outputFrameType != OutputFrameProgressive ? 1 : 0;
      hr = static_cast<CMpeg2EncoderHost*>(m_pCompressor.get())->SetFrameMode(mode);
      if (FAILED(hr)) {
        NoteFailure(hr, prefix + " refuses its frame mode", false);
        return hr;
      }
      WriterTrace("CFCPEncoder::StartFileWriter: Successful in setting frame mode to : %d\n", static_cast<int>(mode));
      // A label's timecode is the movie's; without one the source's comes with the first frame (ReceiveMetadata).
      if (m_labelStartTimecode.frameCount > 0) {
        hr = HandCompressorStartTimecode(m_labelStartTimecode);
        if (FAILED(hr)) {
          NoteFailure(hr, prefix + " refuses the start timecode " + Narrow(m_labelStartTimecode.text), false);
          return hr;
        }
      }
    }
    hr = m_pCompressor->SetCallback(&CFCPEncoder::VideoOutputFunction, this);
    if (FAILED(hr)) {
      NoteFailure(hr, prefix + " refuses the writer's callback", false);
      return hr;
    }
  }
  hr = m_pCompressor->Activate();
  if (hr != S_OK) {
    WriterTrace("CFCPEncoder::StartFileWriter() : failed to Activate() compressor\n");
    // A success code other than S_OK is no start either.
    const HRESULT failure = FAILED(hr) ? hr : E_FAIL;
    NoteFailure(failure, prefix + " did not start" + (FAILED(hr) ? std::string() : " (it answered " + Hex(hr) + ")"),
                false);
    return failure;
  }
  return S_OK;
}

HRESULT CFCPEncoder::HandCompressorStartTimecode(const TimecodeRecord& start) {
  const bool encodesMpeg2 = (m_videoCodecId == CODEC_IMX || m_videoCodecId == CODEC_HDV) && !m_bDirectVideo;
  if (!m_pCompressor || !encodesMpeg2) return S_OK;
  // Bits 24-31 hours, 16-23 minutes, 8-15 seconds, bit 7 drop-frame counting, 0-6 frames.
  LONG packed = static_cast<LONG>((start.hours % 24) << 24 | start.minutes << 16 | start.seconds << 8 |
                                  (start.dropFrame ? 0x80u : 0u) | (start.frames & 0x7F));
  const HRESULT hr = m_pCompressor->SetProperty(u"START_TIMECODE", &packed);
  return hr == E_NOTIMPL ? S_OK : hr;
}

HRESULT CFCPEncoder::StartWriterThread() {
  m_pQueues.reset(new (std::nothrow) CFCPSampleQueue(m_bHasVideo, m_bHasAudio, m_queueLimits));
  if (!m_pQueues) return E_OUTOFMEMORY;
  if (m_videoCodecId == CODEC_DV || m_videoCodecId == CODEC_DVCPRO || m_videoCodecId == CODEC_DVCPROHD ||
      m_options.generateTimecode)
    m_bMetadataWanted = TRUE;

  ReelscribeThreadParams p;
  p.codecNumber = m_codecNumber;
  p.targetPath = m_bstrTargetPath;
  p.frameRate = m_frameRate;
  // The IMX frames reach the movie with their rate rewritten: the codec type follows that rate.
  p.videoBitRate = static_cast<LONG>(m_codecNumber == FCPCodecIMX && m_bDirectVideo ? ImxWrittenBitRate(m_videoBitRate)
                                                                                     : m_videoBitRate);
  p.width = m_frameWidth;
  p.height = m_frameHeight;
  p.channels = m_audioFormat.nChannels;
  p.aacBitRate = static_cast<LONG>(m_options.aacBitRate);
  p.sampleRate = static_cast<LONG>(m_audioFormat.nSamplesPerSec);
  p.bitsPerSample = m_audioFormat.wBitsPerSample;
  p.channelsPerTrack = static_cast<LONG>(m_options.channelsPerTrack);
  p.bigEndian = m_options.bigEndianAudio;
  p.mpeg4CodecType = m_options.mpeg4CodecType;
  p.audioFourcc = m_options.audioFourcc;
  std::memcpy(p.trackEnabled, m_options.trackEnabled, sizeof p.trackEnabled);
  // A DNxHD source's compression code is its compression ID; a ProRes source's, 'apcn' or 'apch'.
  p.compressionId = !m_bDirectVideo                  ? m_dnxhdCompressionId
                    : m_codecNumber == FCPCodecProRes ? QuickTimeFourccOfBitmap(m_options.compressionId)
                                                      : m_options.compressionId;

  HRESULT hr = S_OK;
  m_pWriterThread.reset(new (std::nothrow) CReelscribeThread(p, m_pQueues.get(), &hr));
  if (!m_pWriterThread) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    WriterTrace("CFCPEncoder::StartFileWriter() : CReelscribeThread construction failed\n");
    const std::string path = m_bstrTargetPath ? Narrow(m_bstrTargetPath) : std::string("(none)");
    NoteFailure(hr, "the movie file " + path + " cannot be made", false);
    return hr;
  }
  m_pWriterThread->SetTimecodeOptions(m_options.generateTimecode, m_options.timecodeVisible,
                                      m_options.timecodeFcpCompatible);
  m_pWriterThread->SetLabelStartTimecode(m_labelStartTimecode);
  m_pWriterThread->SetFastStart(m_options.fastStart);
  // The job ends at the writer's failure, not at the end of streams that can no longer reach the movie.
  m_pWriterThread->SetFailureNotify([this](HRESULT hr) { OnWriterFailure(hr); });
  hr = m_pWriterThread->StartThread();
  if (FAILED(hr)) {
    WriterTrace("CFCPEncoder::StartFileWriter() : StartThread() failed\n");
    const std::string text = m_pWriterThread->GetErrorText();
    NoteFailure(hr, text.empty() ? std::string("the writer thread did not start") : text, false);
    return hr;
  }
  m_bRunActive = TRUE;
  return S_OK;
}

HRESULT CFCPEncoder::EncodeVideoSample(BYTE* pData, LONG cbData, REFERENCE_TIME) {
  HRESULT hr;
  if (m_options.mpeg4CodecType) {
    hr = m_pQueues ? m_pQueues->PushVideo(pData, cbData) : E_POINTER;
  } else {
    hr = m_pCompressor ? m_pCompressor->ProcessVideo(pData, cbData) : E_POINTER;
    if (FAILED(hr)) WriterTrace("CFCPEncoder::EncodeVideoSample() : ProcessVideo() failed\n");
  }
  // The compressor ignores what its callback answers: a writer that failed refuses the frame here.
  if (SUCCEEDED(hr) && m_pQueues && FAILED(m_pQueues->Failure())) hr = m_pQueues->Failure();
  if (FAILED(hr) && WriterHasFailed()) return hr;
  // The pin answers the refusal with S_FALSE, which ends the upstream stream: the movie would end here silently.
  if (FAILED(hr))
    NoteFailure(hr, "the compressor refused a frame; the movie ends before it", true);
  return hr;
}

HRESULT CFCPEncoder::EncodeAudioSample(BYTE* pData, LONG cbData, REFERENCE_TIME) {
  const HRESULT hr = m_pQueues ? m_pQueues->PushAudio(pData, cbData) : E_POINTER;
  if (FAILED(hr) && !WriterHasFailed())
    NoteFailure(hr, "audio could not be queued for the movie", true);
  return hr;
}

bool CFCPEncoder::WriterHasFailed() const {
  return m_pWriterThread && FAILED(m_pWriterThread->GetResult());
}

void CFCPEncoder::OnWriterFailure(HRESULT hr) {
  // On the writer thread, which may not wait for its own end: the text is completed when it is asked for.
  {
    std::lock_guard<std::mutex> lock(m_errorLock);
    if (FAILED(m_firstFailure)) return;
    m_firstFailure = hr;
    m_errorText = m_pWriterThread ? m_pWriterThread->GetErrorText() : std::string();
    m_bWriterFailure = TRUE;
  }
  NotifyEvent(EC_ERRORABORT, hr, 0);
}

HRESULT CFCPEncoder::VideoOutputFunction(BYTE* pData, LONG cbData, void* pUser) {
  auto* pWriter = static_cast<CFCPEncoder*>(pUser);
  if (!pWriter || !pWriter->m_pQueues) return E_POINTER;
  return pWriter->QueueVideoFrame(pData, cbData);
}

HRESULT CFCPEncoder::QueueVideoFrame(const BYTE* pData, LONG cbData) {
  // An empty frame keeps its slot: the writer thread shows the picture before it there.
  if (m_codecNumber != FCPCodecIMX || !m_bDirectVideo || cbData == 0) return m_pQueues->PushVideo(pData, cbData);
  DWORD bitRate = 0;
  if (!pData || cbData < 0 || FAILED(GetMpeg2BitRate(pData, static_cast<DWORD>(cbData), &bitRate))) {
    // No IMX picture: its slot shows the picture before it, as for a frame that cannot be decoded.
    WriterTrace("VideoOutputFunction() : ERROR, Not I Frame\n");
    return m_pQueues->PushVideo(pData, 0);
  }
  const DWORD written = ImxWrittenBitRate(bitRate);
  if (written == bitRate) return m_pQueues->PushVideo(pData, cbData);
  // The compressor's buffer (in pass-through the upstream filter's) stays as it was: the copy is rewritten.
  std::vector<BYTE> frame;
  try {
    frame.assign(pData, pData + cbData);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const DWORD value = written / kMpeg2BitRateUnit;
  frame[8] = static_cast<BYTE>(value >> 10);
  frame[9] = static_cast<BYTE>((value >> 2) & 0xFF);
  frame[10] = static_cast<BYTE>((frame[10] & 0x3F) | (value & 3) << 6);
  return m_pQueues->PushVideo(frame.data(), cbData);
}

HRESULT CFCPEncoder::ReceiveMetadata(BYTE* pBlob, REFERENCE_TIME tStart, REFERENCE_TIME) {
  if (!m_bWriterStarted) return S_OK;
  MetadataAtomList list;
  MetadataAtom* pTime = nullptr;
  if (pBlob) {
    const HRESULT hr = list.Attach(pBlob, kEncoderMetadataBufferSize);
    if (FAILED(hr)) return hr;
    pTime = list.Find(kAtomTime);
  }
  // A 'time' entry carries eight digit bytes; a shorter one is no timecode.
  if (!pTime || pTime->PayloadSize() < 8) {
    OutputDebugStringA("FCPEncoder::ReceiveMetadata() : No TC atom found!\n");
    m_bMetadataWanted = FALSE;
    return S_OK;
  }
  const BYTE* d = pTime->Payload();
  const BYTE bcd[4] = {
      static_cast<BYTE>((d[0] & 0x0F) | (d[1] & 3) << 4),
      static_cast<BYTE>((d[2] & 0x0F) | (d[3] & 7) << 4),
      static_cast<BYTE>((d[4] & 0x0F) | (d[5] & 7) << 4),
      static_cast<BYTE>((d[6] & 0x0F) | (d[7] & 3) << 4),
  };
  const LONG dropFrame = (d[1] >> 2) & 1;
  WriterTrace("FCPEncoder::ReceiveMetadata() : TimeCode Atom size = %d\n", static_cast<int>(pTime->Size()));
  TimecodeRecord record;
  TimecodeConverter::Reset(&record);
  const HRESULT hr = TimecodeConverter::Convert(&record, TimecodeInputBcd, m_frameRate, dropFrame, bcd);
  if (FAILED(hr)) return hr;
  if (m_pWriterThread) m_pWriterThread->AddSourceTimeCode(record, tStart);
  // Before the first frame reaches the compressor: the source's timecode is the movie's when no label set one.
  if (m_labelStartTimecode.frameCount == 0 && FAILED(HandCompressorStartTimecode(record)))
    WriterTrace("FCPEncoder::ReceiveMetadata() : the compressor refuses the start timecode\n");
  const std::string line = "FCPEncoder::ReceiveMetadata() : start timecode  " + Narrow(record.text) + "\n";
  OutputDebugStringA(line.c_str());
  m_bMetadataWanted = FALSE;
  return hr;
}

HRESULT CFCPEncoder::EndOfStream(CBasePin* pPin) {
  const bool video = pPin == m_pVideoPin;
  if (!video && pPin != m_pAudioPin) return E_POINTER;
  // The writer thread hears of each stream's end when it comes, so that it never waits for samples of a
  // stream that has ended. Outside the filter lock: the other pin's last end may have to wait for the movie,
  // and the movie for this stream's end.
  if (m_bRunActive) {
    if (video)
      EndVideoStream();
    else if (m_pQueues)
      m_pQueues->EndOfAudioStream();
  }
  CAutoLock lock(&m_csFilter);
  // The two pins take the same steps with their roles exchanged.
  CEncoderInputPin* pThis = video ? static_cast<CEncoderInputPin*>(m_pVideoPin) : m_pAudioPin;
  CEncoderInputPin* pOther = video ? static_cast<CEncoderInputPin*>(m_pAudioPin) : m_pVideoPin;
  BOOL& thisEnded = video ? m_bVideoEnded : m_bAudioEnded;
  BOOL& otherEnded = video ? m_bAudioEnded : m_bVideoEnded;
  thisEnded = FALSE;
  if (!pOther->IsConnected()) {
    CompressorEndOfStream();
    return pThis->BaseEndOfStream();
  }
  thisEnded = TRUE;
  if (!otherEnded) return S_OK;
  otherEnded = FALSE;
  CompressorEndOfStream();
  pOther->BaseEndOfStream();
  return pThis->BaseEndOfStream();
}

HRESULT CFCPEncoder::CompressorEndOfStream() {
  if (!m_bWriterStarted) return S_OK;
  m_bWriterStarted = FALSE;
  return FinishRun(true);
}

HRESULT CFCPEncoder::ShutdownCompressor() {
  std::lock_guard<std::mutex> lock(m_shutdownLock);
  if (!m_pCompressor || m_bCompressorShutDown) return m_hrShutdown;
  m_bCompressorShutDown = TRUE;
  m_hrShutdown = m_pCompressor->Shutdown();
  if (FAILED(m_hrShutdown)) WriterTrace("CFCPEncoder::CompressorEndOfStream() : failed to Shutdown compressor\n");
  return m_hrShutdown;
}

void CFCPEncoder::EndVideoStream() {
  // The MPEG-2 encoders of IMX and HDV take only Shutdown.
  HRESULT hr = S_OK;
  if (m_pCompressor && m_codecNumber != FCPCodecIMX && m_codecNumber != FCPCodecHDV) hr = m_pCompressor->EndOfStream();
  // No video comes after the video pin's end: Shutdown returns once the compressor has delivered its last
  // frame, so the video end marker follows every frame.
  const HRESULT hrShutdown = ShutdownCompressor();
  if (SUCCEEDED(hr)) hr = hrShutdown;
  if (m_pQueues) m_pQueues->EndOfVideoStream();
  // A compressor that encodes frames on threads of its own learns of a frame it could not encode after taking
  // it: the movie lacks that picture and must not pass for a whole one.
  if (FAILED(hr) && !WriterHasFailed())
    NoteFailure(hr, "the compressor could not encode every frame it took; the movie lacks some", true);
}

HRESULT CFCPEncoder::FinishRun(bool notifyGraph) {
  m_bRunActive = FALSE;
  // The streams that did not end (a stopped graph, an unconnected pin) end here.
  const HRESULT hr = ShutdownCompressor();
  if (m_pQueues) m_pQueues->EndOfStream();
  if (m_pWriterThread) NoteWriterFailure(notifyGraph);
  if (FAILED(hr)) {
    WriterTrace("CFCPEncoder::CompressorEndOfStream() : Failed!\n");
    return hr;
  }
  return S_OK;
}

void CFCPEncoder::ReleaseRun() {
  if (m_bRunActive) FinishRun(false);
  // The compressor first: it releases the object, which may still hold the writer as its callback's user.
  m_pCompressor.reset();
  m_pWriterThread.reset();
  m_pQueues.reset();
  m_bCompressorShutDown = FALSE;
  m_hrShutdown = S_OK;
}
