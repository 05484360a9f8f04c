/*
 * Implements the capture filter's video, audio and blank output pins. The video pin pulls each
 * frame from a CCordavexVideoTrack and stamps it with frame index times frame duration. It then
 * passes the frame's timecode and metadata on to the wire source's blank feed. The audio pin pulls
 * PCM from a CCordavexAudioTrack and stamps it from a running count of delivered sample frames.
 * Both media pins report their start times to the wire source's pacing, which keeps audio from
 * running ahead of video, and both deliver end of stream when their streaming thread is destroyed.
 */
#include "CordavexStreams.h"

#include "CordavexSession.h"
#include "SourceTrace.h"
#include "Wiresource.h"

#include <cstring>

namespace {

// Reference-time units per second (100 ns each), used to turn sample counts into timestamps.
constexpr LONGLONG kUnits = 10000000;

// One buffer of at least cbBuffer bytes, or E_FAIL.
HRESULT SetOneBuffer(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest, DWORD cbBuffer) {
  if (!pAlloc || !pRequest) return E_POINTER;
  pRequest->cBuffers = 1;
  pRequest->cbBuffer = (LONG)cbBuffer;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant other properties than requested, so the granted ones are checked:
  // fewer than one buffer, or a buffer smaller than asked for, fails the connection.
  return actual.cBuffers < 1 || actual.cbBuffer < (LONG)cbBuffer ? E_FAIL : S_OK;
}

// Every sample is a sync point; only a sample that starts at time zero is marked as a
// discontinuity.
void SetSampleFlags(IMediaSample* pSample, REFERENCE_TIME start, REFERENCE_TIME stop, DWORD size) {
  pSample->SetTime(&start, &stop);
  pSample->SetSyncPoint(TRUE);
  pSample->SetDiscontinuity(start == 0 ? TRUE : FALSE);
  pSample->SetActualDataLength((LONG)size);
  pSample->SetPreroll(FALSE);
}

}  // namespace

// Video.

CCordavexVideoStream::CCordavexVideoStream(HRESULT* phr, CWiresource* pFilter, CCordavexSession* pSession)
    : CKEMUStream(NAME("CCordavexVideoStream"), phr, pFilter, u"Video"),
      m_pWire(pFilter),
      m_pSession(pSession),
      m_track(new (std::nothrow) CCordavexVideoTrack()) {
  // On allocation failure the format stays unset and Init is never called.
  if (!m_track) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  // The video subtype comes from the session's stream path, while the rate system and bit rate
  // come straight from the session.
  m_format.type = CordavexVideoTypeOf(pSession->StreamPath());
  m_format.pal = pSession->IsPal();
  m_format.bitRate = pSession->BitRate();
  const HRESULT hr = m_track->Init(pSession);
  // A failed Init is reported through phr, but construction goes on and still reads the frame
  // duration.
  if (FAILED(hr)) *phr = hr;
  m_format.frameDuration = (REFERENCE_TIME)m_track->FrameDuration();
}

CCordavexVideoStream::~CCordavexVideoStream() = default;

HRESULT CCordavexVideoStream::GetMediaType(CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  return BuildCordavexVideoMediaType(m_format, pMediaType);
}

HRESULT CCordavexVideoStream::SetMediaType(const CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  return CKEMUStream::SetMediaType(pMediaType);
}

HRESULT CCordavexVideoStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CAutoLock lock(m_pFilter->pStateLock());
  // The format block is only present once a media type has been set on the pin, so a buffer size
  // cannot be chosen before connection.
  if (!m_mt.pbFormat) {
    SourceTrace("CCordavexVideoStream::DecideBufferSize() : format block is not allocated.\n");
    return E_INVALIDARG;
  }
  return SetOneBuffer(pAlloc, pRequest, kBufferSize);
}

HRESULT CCordavexVideoStream::OnThreadCreate() {
  // m_calls counts FillBuffer calls for the trace only and restarts with each streaming thread.
  m_calls = 0;
  // The device starts sending once the pin that takes its frames runs.
  m_pSession->RequestConnect();
  return CKEMUStream::OnThreadCreate();
}

HRESULT CCordavexVideoStream::OnThreadDestroy() {
  DeliverEndOfStream();
  // Stopping the track signals its stop request and waits a bounded time for its receive side to
  // finish.
  m_track->Stop();
  return S_OK;
}

HRESULT CCordavexVideoStream::FillBuffer(IMediaSample* pSample) {
  BYTE* pBuffer = nullptr;
  if (FAILED(pSample->GetPointer(&pBuffer)) || !pBuffer) return E_POINTER;
  const LONG cbBuffer = pSample->GetSize();
  DWORD size = 0, timecode = 0;
  LONGLONG index = 0;
  KEMUFrameMetadata metadata;
  // A negative buffer size is passed to the track as zero.
  const int result = m_track->GetNextMediaSample(pBuffer, cbBuffer > 0 ? (DWORD)cbBuffer : 0, &size, &index,
                                                 &timecode, &metadata, StopRequestHandle());
  ++m_calls;
  SourceTrace("CCordavexVideoStream::FillBuffer() : sample size = %d, time stamp = %d, n = %d\n", (int)size,
              (int)index, (int)m_calls);
  // A failed read or an empty frame ends this pin's stream with S_FALSE.
  if (result != 0 || size == 0) {
    // A stop leaves the Blank pin's stream open: it resumes with the next run.
    if (StopRequested()) return S_FALSE;
    // The end of the video lets the audio run to its own end.
    m_pWire->Pacing().Release();
    m_pWire->FeedBlank(nullptr, StopRequestHandle());
    return S_FALSE;
  }

  const double duration = m_track->FrameDuration();
  // With a frame duration of 400000 units, frame index 3 runs from 1200000 to 1600000.
  const REFERENCE_TIME start = (REFERENCE_TIME)((double)index * duration);
  const REFERENCE_TIME stop = start + (REFERENCE_TIME)duration;
  // Pacing is fed only when an audio pin exists and the capture has not failed.
  if (m_pWire->HasAudioPin() && !m_pWire->Failed()) m_pWire->Pacing().VideoSample(start);
  SetSampleFlags(pSample, start, stop, size);

  m_pWire->NoteTimecode(timecode);
  m_pWire->FeedBlank(FrameMetadataItemOf(std::move(metadata), timecode), StopRequestHandle());
  return S_OK;
}

// Audio.

CCordavexAudioStream::CCordavexAudioStream(HRESULT* phr, CWiresource* pFilter, CCordavexSession* pSession,
                                           bool* pbNoTrack)
    : CKEMUStream(NAME("CCordavexAudioStream"), phr, pFilter, u"Audio"), m_pWire(pFilter) {
  *pbNoTrack = true;
  // The session carries one audio track: the device interleaves all eight channels in it.
  if (pSession->AudioTrackCount() < 1) return;
  m_track.reset(new (std::nothrow) CCordavexAudioTrack(0));
  if (!m_track) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  // The track is enabled only when Init returns exactly S_OK; any other result leaves the pin
  // reporting no track.
  if (m_track->Init(pSession) == S_OK) m_track->SetEnabled(true);
  *pbNoTrack = !m_track->IsEnabled();
}

CCordavexAudioStream::~CCordavexAudioStream() = default;

HRESULT CCordavexAudioStream::GetMediaType(CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!pMediaType) return E_POINTER;
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Audio);
  pMediaType->SetSubtype(&MEDIASUBTYPE_PCM);
  pMediaType->SetFormatType(&FORMAT_WaveFormatEx);
  auto* pFormat = reinterpret_cast<WAVEFORMATEX*>(pMediaType->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!pFormat) return E_OUTOFMEMORY;
  std::memset(pFormat, 0, sizeof *pFormat);
  pFormat->wFormatTag = WAVE_FORMAT_PCM;
  pFormat->nChannels = kChannels;
  pFormat->nSamplesPerSec = kSampleRate;
  // Each sample is two bytes per channel; with eight channels a block is 16 bytes.
  pFormat->nAvgBytesPerSec = kChannels * kSampleRate * 2;
  pFormat->nBlockAlign = kChannels * 2;
  pFormat->wBitsPerSample = 16;
  pMediaType->SetSampleSize(pFormat->nAvgBytesPerSec);
  return S_OK;
}

HRESULT CCordavexAudioStream::SetMediaType(const CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  return CKEMUStream::SetMediaType(pMediaType);
}

HRESULT CCordavexAudioStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CAutoLock lock(m_pFilter->pStateLock());
  // Only a WaveFormatEx block, as built by GetMediaType, is accepted.
  if (m_mt.formattype != FORMAT_WaveFormatEx || !m_mt.pbFormat) return E_INVALIDARG;
  // Each sample carries one slot of the audio ring.
  return SetOneBuffer(pAlloc, pRequest, CCordavexAudioTrack::kReadSize);
}

// Unlike the video pin, the audio pin does not stop its track here.
HRESULT CCordavexAudioStream::OnThreadDestroy() {
  DeliverEndOfStream();
  return S_OK;
}

HRESULT CCordavexAudioStream::FillBuffer(IMediaSample* pSample) {
  BYTE* pBuffer = nullptr;
  if (FAILED(pSample->GetPointer(&pBuffer)) || !pBuffer) return E_POINTER;
  const LONG cbBuffer = pSample->GetSize();
  DWORD size = 0;
  LONGLONG samples = 0;
  // A failed or empty read ends the audio stream with S_FALSE.
  if (m_track->GetNextMediaSample(pBuffer, cbBuffer > 0 ? (DWORD)cbBuffer : 0, &size, &samples,
                                  StopRequestHandle()) != 0 ||
      size == 0)
    return S_FALSE;
  // Sample frames are bytes divided by the block size; with eight channels a 3200-byte read is 200
  // frames.
  const LONGLONG frames = size / (kChannels * 2);
  // Times come from the running frame count, multiplied before dividing so that no fraction is
  // lost; at 48000 Hz, 48000 delivered frames start at 10000000.
  const REFERENCE_TIME start = m_samplesDelivered * kUnits / kSampleRate;
  const REFERENCE_TIME stop = start + frames * kUnits / kSampleRate;
  // Audio runs at most a second ahead of the video: the video pin closes the gate until it has caught up.
  if (!m_pWire->Failed()) m_pWire->Pacing().AudioSample(start);
  m_samplesDelivered += frames;
  SetSampleFlags(pSample, start, stop, size);
  return S_OK;
}

// Blank.

CCordavexBlankStream::CCordavexBlankStream(HRESULT* phr, CWiresource* pFilter, REFERENCE_TIME frameDuration)
    : CKEMUBlankStream(phr, pFilter, pFilter, frameDuration, "CCordavexBlankStream") {}
