/*
 * Implements the three output pins of the KEMU source filter on the DirectShow CSourceStream
 * streaming loop. The Video and Audio pins pull frames from the filter's file reader, and the
 * Blank pin turns per-frame metadata into samples. Each video frame read also yields a metadata
 * item, which the Video pin passes to the filter through HandOverMetadata. The Blank pin takes
 * items from its own queue, only while its owner reports the video pin streaming, and ends on a
 * null item. Constructors size the single buffer each pin requests in DecideBufferSize, and
 * OnThreadCreate resets the stream clock and end-of-stream flag before each run.
 */
#include "KEMUStreams.h"

#include "KEMUMediaTypes.h"
#include "Kemusource.h"
#include "MetadataAtomList.h"
#include "SourceTrace.h"
#include "VancPayload.h"

#include <algorithm>
#include <cstring>

namespace {

// 2 MiB, the smallest buffer the video pin asks for.
constexpr DWORD kMinimumVideoBuffer = 0x200000;
constexpr DWORD kAudioBufferSamples = 65536;
constexpr DWORD kLargestBuffer = 0x7FFFFFFF;   // allocator sizes are LONGs

DWORD ReadLE32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
void WriteLE32(BYTE* p, DWORD value) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(value >> (8 * i));
}

// One buffer of at least cbBuffer bytes, or E_FAIL.
HRESULT SetOneBuffer(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest, DWORD cbBuffer) {
  if (!pAlloc || !pRequest) return E_POINTER;
  // The request is overwritten in place with one buffer, so the caller's counts are discarded.
  pRequest->cBuffers = 1;
  pRequest->cbBuffer = (LONG)cbBuffer;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than asked; anything short of one full-size buffer is refused.
  if (actual.cBuffers < 1 || actual.cbBuffer < (LONG)cbBuffer) return E_FAIL;
  return S_OK;
}

bool IsPcm24(DWORD format) { return format == KEMU_AUDIO_P24_BE || format == KEMU_AUDIO_P24_LE; }

}  // namespace

// A blob keeps the file's bytes, and an empty record becomes a timecode of 0. Only when the file
// gave no metadata does the frame's own timecode word stand in.
std::unique_ptr<FrameMetadataItem> FrameMetadataItemOf(KEMUFrameMetadata&& metadata, DWORD timecodeWord) {
  switch (metadata.kind) {
    case KEMUFrameMetadata::Kind::Blob: {
      auto item = std::make_unique<FrameMetadataItem>();
      item->isBlob = true;
      item->blob = std::move(metadata.blob);
      return item;
    }
    case KEMUFrameMetadata::Kind::EmptyRecord:
      return FrameMetadataItem::FromTimecode(0);
    case KEMUFrameMetadata::Kind::None:
      break;
  }
  return FrameMetadataItem::FromTimecode(timecodeWord);
}

CKEMUStream::CKEMUStream(LPCSTR pObjectName, HRESULT* phr, CSource* pFilter, LPCWSTR pName)
    : CSourceStream(pObjectName, phr, pFilter, pName) {}

STDMETHODIMP CKEMUStream::Notify(IBaseFilter*, Quality) { return S_OK; }

// The streaming loop ends the stream when FillBuffer says so, and the thread's end says so again.
HRESULT CKEMUStream::DeliverEndOfStream() {
  // exchange makes only the first call per run reach the base class; OnThreadCreate re-arms the
  // flag.
  if (m_bEndDelivered.exchange(true)) return S_OK;
  return CSourceStream::DeliverEndOfStream();
}

HRESULT CKEMUStream::OnThreadCreate() {
  m_bEndDelivered = false;
  m_rtStreamTime = 0;
  return S_OK;
}

// Between two buffers the only request a streaming thread gets is the one to stop.
bool CKEMUStream::StopRequested() const { return WaitForSingleObject(GetRequestHandle(), 0) == WAIT_OBJECT_0; }

void CKEMUStream::SetSampleTimes(IMediaSample* pSample, REFERENCE_TIME duration, bool discontinuity) {
  // Samples are stamped back to back from a running clock: at 400,000 per frame the first covers 0
  // to 400,000 and the next 400,000 to 800,000.
  REFERENCE_TIME start = m_rtStreamTime;
  REFERENCE_TIME stop = start + duration;
  m_rtStreamTime = stop;
  pSample->SetTime(&start, &stop);
  // Every sample is marked as a sync point, since the clock advances uniformly for every pin.
  pSample->SetSyncPoint(TRUE);
  pSample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
  pSample->SetPreroll(FALSE);
}

// Video.

CKEMUVideoStream::CKEMUVideoStream(HRESULT* phr, CKemusource* pFilter, bool* pbAbsent)
    : CKEMUStream(NAME("CKEMUVideoStream"), phr, pFilter, u"Video"), m_pKemu(pFilter) {
  CKEMUFileReader& reader = pFilter->Reader();
  *pbAbsent = !reader.HasFirstVideoFrame() || !reader.VideoTrack();
  if (*pbAbsent) return;
  m_rtSampleDuration = KEMUFrameDuration(reader.VideoTrack()->m_frameRate);
  // Uncompressed high-definition pictures, and any first frame, are larger than the usual 2 MB.
  CMediaType mt;
  // m_pKemu is already set by the initializer list, so the media type can be built here to learn a
  // fixed sample size.
  GetMediaType(&mt);
  ULONGLONG size = std::max<ULONGLONG>(kMinimumVideoBuffer, reader.FirstVideoFramePayloadLength());
  if (mt.IsFixedSize()) size = std::max<ULONGLONG>(size, mt.GetSampleSize());
  // For 'ar32' at 1920 by 1080, w·h·3 gives 6,220,800 bytes, above the 2 MiB floor.
  if (reader.VideoTrack()->m_fourCC == KEMUFourCC("ar32"))
    size = std::max<ULONGLONG>(size, (ULONGLONG)reader.VideoTrack()->m_width * reader.VideoTrack()->m_height * 3);
  // Clamped to the largest LONG, because the allocator takes a signed size.
  m_cbBuffer = (DWORD)std::min<ULONGLONG>(size, kLargestBuffer);
}

HRESULT CKEMUVideoStream::GetMediaType(CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  CKEMUFileReader& reader = m_pKemu->Reader();
  if (!reader.VideoTrack()) return E_FAIL;
  return BuildKEMUVideoMediaType(*reader.VideoTrack(), reader.FirstVideoFrame(), reader.FirstVideoFrameCopyLength(),
                                 reader.FirstVideoFramePayloadLength(), pMediaType);
}

HRESULT CKEMUVideoStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  // Holds the filter state lock so the connected media type cannot change during the check.
  CAutoLock lock(m_pFilter->pStateLock());
  const GUID& format = m_mt.formattype;
  if ((format != FORMAT_VideoInfo && format != FORMAT_MPEG2Video && format != FORMAT_DvInfo) || !m_mt.pbFormat)
    return E_INVALIDARG;
  return SetOneBuffer(pAlloc, pRequest, m_cbBuffer);
}

HRESULT CKEMUVideoStream::CompleteConnect(IPin* pReceivePin) {
  PIN_INFO pin{};
  // References from QueryPinInfo and QueryFilterInfo are released on every path before returning.
  if (pReceivePin && SUCCEEDED(pReceivePin->QueryPinInfo(&pin)) && pin.pFilter) {
    FILTER_INFO filter{};
    bool refused = false;
    if (SUCCEEDED(pin.pFilter->QueryFilterInfo(&filter))) {
      // A downstream filter whose name contains this text is refused, which fails the connection.
      refused = std::u16string_view(filter.achName).find(u"Ligos MPEG") != std::u16string_view::npos;
      if (filter.pGraph) filter.pGraph->Release();
    }
    pin.pFilter->Release();
    if (refused) return E_FAIL;
  }
  return CSourceStream::CompleteConnect(pReceivePin);
}

HRESULT CKEMUVideoStream::OnThreadCreate() {
  m_frames = 0;
  return CKEMUStream::OnThreadCreate();
}

HRESULT CKEMUVideoStream::OnThreadDestroy() {
  SourceTrace("CKEMUVideoStream::OnThreadDestroy\n");
  DeliverEndOfStream();
  m_rtStreamTime = 0;
  SourceTrace("CKEMUVideoStream::Returning From OnThreadDestroy\n");
  return S_OK;
}

HRESULT CKEMUVideoStream::FillBuffer(IMediaSample* pSample) {
  BYTE* pBuffer = nullptr;
  if (FAILED(pSample->GetPointer(&pBuffer)) || !pBuffer) return E_POINTER;
  const LONG cbBuffer = pSample->GetSize();
  DWORD size = 0, timecode = 0;
  KEMUFrameMetadata metadata;
  // The stop handle lets the reader abandon a wait when the graph stops.
  if (!m_pKemu->Reader().GetNextMediaSample(pBuffer, cbBuffer > 0 ? (DWORD)cbBuffer : 0, &size, &timecode,
                                            &metadata, StopRequestHandle())) {
    // A stop leaves the Blank pin's stream open: it resumes with the next run.
    if (StopRequested()) return S_FALSE;
    // Any other failure hands the filter a null item, as the overflow path does, before S_FALSE
    // ends the stream through the base loop.
    m_pKemu->HandOverMetadata(nullptr, StopRequestHandle());
    return S_FALSE;
  }
  // The reader reports the frame's true size, which can exceed the space it was given.
  if (cbBuffer < 0 || size > (DWORD)cbBuffer) {
    SourceTrace("CKEMUVideoStream::FillBuffer : frame of %u bytes, buffer of %d\n", (unsigned)size, (int)cbBuffer);
    m_pKemu->ReportError(u"Video frame larger than the sample buffer", VFW_E_BUFFER_OVERFLOW);
    m_pKemu->HandOverMetadata(nullptr, StopRequestHandle());
    return S_FALSE;
  }

  SetSampleTimes(pSample, m_rtSampleDuration, false);
  pSample->SetActualDataLength((LONG)size);

  // The item is handed over only after the sample is stamped, one item per delivered frame.
  m_pKemu->HandOverMetadata(FrameMetadataItemOf(std::move(metadata), timecode), StopRequestHandle());
  ++m_frames;
  return S_OK;
}

// Audio.

CKEMUAudioStream::CKEMUAudioStream(HRESULT* phr, CKemusource* pFilter, bool* pbAbsent)
    : CKEMUStream(NAME("CKEMUAudioStream"), phr, pFilter, u"Audio"), m_pKemu(pFilter) {
  CKEMUFileReader& reader = pFilter->Reader();
  const CKEMUTrack* pTrack = reader.AudioTrack();
  *pbAbsent = !reader.HasFirstAudioFrame() || !pTrack;
  if (*pbAbsent) return;
  // 24-bit PCM keeps the track's bytes per sample; every other source format is delivered as
  // 2-byte samples.
  m_outBytes = IsPcm24(reader.FirstAudioFormat()) ? pTrack->m_bytesPerSample : 2;
  m_frameBytes = pTrack->m_channels * m_outBytes;
  m_sampleRate = (DWORD)pTrack->m_sampleRate;
  // One second of any rate: the buffer grows past 65,536 samples per second when the track needs it.
  const ULONGLONG samples = std::max<ULONGLONG>(kAudioBufferSamples, m_sampleRate);
  // Sized for the wider of source and output samples: 48,000 Hz stereo at 3 bytes gives 65,536 × 2
  // × 3 = 393,216 bytes, while 96,000 Hz gives 576,000.
  const ULONGLONG bytes = samples * pTrack->m_channels * std::max<DWORD>(pTrack->m_bytesPerSample, m_outBytes);
  m_cbBuffer = (DWORD)std::min<ULONGLONG>(bytes, kLargestBuffer);
}

HRESULT CKEMUAudioStream::GetMediaType(CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  const CKEMUTrack* pTrack = m_pKemu->Reader().AudioTrack();
  if (!pTrack) return E_FAIL;
  return BuildKEMUAudioMediaType(*pTrack, m_outBytes, pMediaType);
}

HRESULT CKEMUAudioStream::CheckMediaType(const CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  // Only logs the offered wave format; acceptance is left to the base class, which compares it
  // with GetMediaType.
  if (pMediaType->FormatType() && *pMediaType->FormatType() == FORMAT_WaveFormatEx && pMediaType->Format() &&
      pMediaType->FormatLength() >= sizeof(WAVEFORMATEX)) {
    const auto* pFormat = reinterpret_cast<const WAVEFORMATEX*>(pMediaType->Format());
    SourceTrace("wFormatTag = %d        nChannels = %d     nSamplesPerSec :: %d     AvgBytesSec::: %d\n",
                (int)pFormat->wFormatTag, (int)pFormat->nChannels, (int)pFormat->nSamplesPerSec,
                (int)pFormat->nAvgBytesPerSec);
  }
  return CKEMUStream::CheckMediaType(pMediaType);
}

HRESULT CKEMUAudioStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_mt.formattype != FORMAT_WaveFormatEx || !m_mt.pbFormat) return E_INVALIDARG;
  return SetOneBuffer(pAlloc, pRequest, m_cbBuffer);
}

HRESULT CKEMUAudioStream::OnThreadCreate() { return CKEMUStream::OnThreadCreate(); }

HRESULT CKEMUAudioStream::OnThreadDestroy() {
  SourceTrace("CKEMUAudioStream::OnThreadDestroy\n");
  DeliverEndOfStream();
  m_rtStreamTime = 0;
  SourceTrace("CKEMUAudioStream::Returning From OnThreadDestroy\n");
  return S_OK;
}

HRESULT CKEMUAudioStream::FillBuffer(IMediaSample* pSample) {
  BYTE* pBuffer = nullptr;
  if (FAILED(pSample->GetPointer(&pBuffer)) || !pBuffer) return E_POINTER;
  const LONG cbBuffer = pSample->GetSize();
  DWORD size = 0;
  // A non-positive size or a failed read ends the stream without stamping the sample.
  if (cbBuffer <= 0 ||
      !m_pKemu->Reader().GetNextAudioSample(pBuffer, (DWORD)cbBuffer, &size, StopRequestHandle()))
    return S_FALSE;
  // A full sample holds one second; a shorter one, the last, lasts as long as its samples do.
  const ULONGLONG frames = m_frameBytes ? size / m_frameBytes : 0;
  // 192,000 bytes of 16-bit stereo at 48,000 Hz is 48,000 frames, so the duration is 10,000,000
  // units. A zero rate or frame size gives a duration of 0.
  const REFERENCE_TIME duration = m_sampleRate ? (REFERENCE_TIME)(frames * UNITS / m_sampleRate) : 0;
  // Only the first sample of a run, at stream time 0, is marked as a discontinuity.
  SetSampleTimes(pSample, duration, m_rtStreamTime == 0);
  pSample->SetActualDataLength((LONG)size);
  return S_OK;
}

// Blank.

CKEMUBlankStream::CKEMUBlankStream(HRESULT* phr, CSource* pFilter, IBlankStreamOwner* pOwner,
                                   REFERENCE_TIME frameDuration, const char* traceClass)
    : CKEMUStream(NAME("CKEMUBlankStream"), phr, pFilter, u"Blank"),
      m_pOwner(pOwner),
      m_traceClass(traceClass),
      m_queue(KEMUReaderDefaultLimits().queueRoomWaitMs) {
  // The Blank pin has no file track, so its frame duration comes from the caller.
  m_rtSampleDuration = frameDuration;
}

HRESULT CKEMUBlankStream::GetMediaType(CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  return BuildKEMUBlankMediaType(m_rtSampleDuration, pMediaType);
}

HRESULT CKEMUBlankStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CAutoLock lock(m_pFilter->pStateLock());
  return SetOneBuffer(pAlloc, pRequest, kBufferSize);
}

HRESULT CKEMUBlankStream::OnThreadCreate() {
  m_bEnded = false;
  return CKEMUStream::OnThreadCreate();
}

HRESULT CKEMUBlankStream::OnThreadDestroy() {
  SourceTrace("%s::OnThreadDestroy\n", m_traceClass);
  DeliverEndOfStream();
  m_bEnded = true;
  m_rtStreamTime = 0;
  return S_OK;
}

HRESULT CKEMUBlankStream::FillBuffer(IMediaSample* pSample) {
  // Once a null item or thread end has been seen, later calls end immediately until the next run
  // resets the flag.
  if (m_bEnded) {
    SourceTrace("%s::FillBuffer -- called after EOS\n", m_traceClass);
    return S_FALSE;
  }
  // Items come only from a streaming video pin.
  std::unique_ptr<FrameMetadataItem> item;
  if (m_pOwner->VideoStreaming()) {
    // Take waits for an item, giving up with S_FALSE when the stop handle signals.
    if (!m_queue.Take(&item, StopRequestHandle())) return S_FALSE;
  }
  // Also reached when the video pin is not streaming, since item then stays empty.
  if (!item) {
    SourceTrace("%s::End of Stream or error!\n", m_traceClass);
    m_bEnded = true;
    return S_FALSE;
  }
  BYTE* pBuffer = nullptr;
  if (FAILED(pSample->GetPointer(&pBuffer)) || !pBuffer) return E_POINTER;
  const LONG cbBuffer = pSample->GetSize();
  // The buffer must hold at least the blob header that WriteBlob may write.
  if (cbBuffer < (LONG)kMetadataBlobHeaderSize) return E_FAIL;

  SetSampleTimes(pSample, m_rtSampleDuration, m_rtStreamTime == 0);
  pSample->SetActualDataLength(0);
  if (item->isBlob)
    WriteBlob(item->blob, pBuffer, (DWORD)cbBuffer);
  else
    WriteRecord(item->record, pBuffer, (DWORD)cbBuffer);
  return S_OK;
}

DWORD CKEMUBlankStream::WriteBlob(const std::vector<BYTE>& blob, BYTE* pBuffer, DWORD cbBuffer) {
  // The blob's own length is trusted only as far as the file gave bytes and the buffer has room.
  const DWORD available = (DWORD)std::min<size_t>(blob.size(), cbBuffer);
  // Bytes 4 to 7 of the blob hold its declared total length, little-endian.
  const DWORD total = available >= kMetadataBlobHeaderSize ? ReadLE32(blob.data() + 4) : 0;
  // A blob of 300 bytes declaring 500, into a 4,096-byte buffer, gives 300, and the length field
  // is rewritten to 300.
  DWORD length = std::min(total, available);
  if (length < kMetadataBlobHeaderSize) {
    MetadataAtomList empty;
    // Too short to hold a header, so an empty atom list is written in its place.
    empty.InitWrite(pBuffer, cbBuffer);
    return kMetadataBlobHeaderSize;
  }
  std::memcpy(pBuffer, blob.data(), length);
  if (length != total) WriteLE32(pBuffer + 4, length);

  MetadataAtomList list;
  // If the copied bytes do not parse as an atom list, they are delivered unchanged.
  if (FAILED(list.Attach(pBuffer, length))) return length;
  MetadataAtom* pAtom = list.Find(kAtomVanc);
  if (!pAtom) return length;

  // The VANC payload is re-laid out for the video frame rate and written back over the atom in
  // place, truncated to the atom's payload size.
  CVancPayload vanc(CVancPayload::GetFrameRateCode(m_pOwner->VideoFrameRate()));
  HRESULT hr = vanc.SetPayloadBuffer(pAtom->Payload(), pAtom->PayloadSize());
  BYTE* pSwizzled = nullptr;
  DWORD cbSwizzled = 0;
  if (SUCCEEDED(hr)) hr = vanc.GetPayloadBufferSwizzled(&pSwizzled, &cbSwizzled);
  if (SUCCEEDED(hr)) {
    std::memcpy(pAtom->Payload(), pSwizzled, std::min(cbSwizzled, pAtom->PayloadSize()));
    // The swizzled copy belongs to this method and is freed after the copy.
    delete[] pSwizzled;
    return length;
  }
  // The entry goes; the rest of the frame's metadata still travels.
  SourceTrace("%s::FillBuffer : 'vanc' entry dropped 0x%08x\n", m_traceClass, (unsigned)hr);
  const DWORD offset = (DWORD)(reinterpret_cast<BYTE*>(pAtom) - pBuffer);
  const DWORD cbAtom = pAtom->Size();
  // The atom's bytes are closed over by shifting the tail down. With length 200, an atom at 40 of
  // size 60 moves 100 bytes from 100 to 40, leaving 140.
  std::memmove(pBuffer + offset, pBuffer + offset + cbAtom, length - offset - cbAtom);
  length -= cbAtom;
  WriteLE32(pBuffer + 4, length);
  return length;
}

void CKEMUBlankStream::WriteRecord(const FrameMetadataRecord& record, BYTE* pBuffer, DWORD cbBuffer) {
  MetadataAtomList list;
  if (FAILED(list.InitWrite(pBuffer, cbBuffer))) return;
  // The caption and timecode entries are each written only when their flags are set.
  if (m_bCaptionEntries) {
    BYTE captions[4];
    std::memcpy(captions, record.captions, sizeof captions);
    // When both leading bytes are zero, all four bytes are replaced with 0x80 before writing.
    if (captions[0] == 0 && captions[1] == 0) std::memset(captions, 0x80, sizeof captions);
    if (MetadataAtom* pAtom = list.AddAtom(kAtomCaptions, sizeof captions))
      std::memcpy(pAtom->Payload(), captions, sizeof captions);
  }
  const TimecodeRecord& tc = record.timecode;
  // A frame count of 0 means no timecode, so no entry is added.
  if (m_bTimecodeEntries && tc.frameCount != 0) {
    if (MetadataAtom* pAtom = list.AddAtom(kAtomTime, 8)) {
      BYTE* d = pAtom->Payload();
      // One decimal digit per byte, units then tens, from frames up to hours. For 01:23:45:28
      // drop-frame this gives 8, 6, 5, 4, 3, 2, 1, 0.
      d[0] = BYTE(tc.frames % 10);
      // The frames tens digit keeps only its low two bits, and the drop-frame flag adds 4 to the
      // same byte.
      d[1] = BYTE((tc.frames / 10) & 3) + (tc.dropFrame ? 4 : 0);
      d[2] = BYTE(tc.seconds % 10);
      d[3] = BYTE(tc.seconds / 10);
      d[4] = BYTE(tc.minutes % 10);
      d[5] = BYTE(tc.minutes / 10);
      d[6] = BYTE(tc.hours % 10);
      d[7] = BYTE(tc.hours / 10);
    }
  }
}
