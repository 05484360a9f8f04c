/*
 * Builds a QuickTime movie file from queued video frames and interleaved PCM audio on a worker
 * thread. The constructor checks the audio layout and gives each audio track its gathering buffer.
 * It also starts QuickTime and opens the target through a streaming-write data handler.
 * StartThread creates the thread and blocks until ThreadProc replies with the result of its setup
 * (MPEG-4 compression, AAC converters); Run then writes one step of audio per video slot, and
 * FinishMovie inserts the media, stores the movie resource and optionally adds timecode and a
 * fast-start copy. Any failure goes through Fail, which keeps only the first HRESULT, clears
 * m_writing and aborts the queues.
 */
#include "ReelscribeThread.h"

#include "FCPCodecNumbers.h"
#include "MediaChunkWriter.h"
#include "ReelscribeAudioTrack.h"
#include "WriterTrace.h"

#include "quicktime/qt_components.h"
#include "quicktime/qt_corefoundation.h"
#include "quicktime/qt_image.h"
#include "quicktime/qt_memory.h"
#include "quicktime/qt_moviefiles.h"
#include "quicktime/qt_offscreen.h"
#include "quicktime/qt_startup.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int32_t kQuickTimeInitFlags = 2;
constexpr int32_t kMovieFileFlattenFlags = flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData;
constexpr int32_t kFastStartCreateFlags = createMovieFileDeleteCurFile | createMovieFileDontCreateResFile;
constexpr OSType kMovieFileCreator = MakeFourcc("appl");
constexpr OSType kFastStartCreator = MakeFourcc("TVOD");
constexpr OSErr kFastStartFlattenFailed = -2010;
constexpr OSErr kFastStartCopyFailed = -2021;
// 4 << 20 is 4,194,304 bytes: the staging reserve and the smallest gathering buffer a track gets.
constexpr size_t kStagingBytes = 4 << 20;
constexpr size_t kTrackBufferBytes = 4 << 20;

// Nulls the handle after disposing it, so ReleaseFile can run from both ThreadProc and the
// destructor without disposing twice.
template <class T>
void DisposeQtHandle(T*& handle) {
  DisposeHandle(reinterpret_cast<Handle>(handle));
  handle = nullptr;
}

// The words of a failure line for the user: the trace keeps the "Class::Method() : " it begins with.
std::string WithoutWhere(const std::string& text) {
  // E.g. "CReelscribeThread::ThreadProc() : writing failed" becomes "writing failed": the text
  // after the 5-character "() : " is kept only when a "::" comes before it; otherwise the whole
  // text stays.
  const size_t at = text.find("() : ");
  return at != std::string::npos && text.rfind("::", at) != std::string::npos ? text.substr(at + 5) : text;
}

std::string QuickTimeError(OSErr error) {
  // E.g. error -39 gives " (QuickTime error -39)"; a disk-full error adds ", the disk is full"
  // inside the brackets.
  return " (QuickTime error " + std::to_string(error) + (error == dskFulErr ? ", the disk is full)" : ")");
}

}  // namespace

CReelscribeThread::CReelscribeThread(const ReelscribeThreadParams& params, CFCPSampleQueue* pQueues, HRESULT* phr)
    : CAMThread(phr), m_params(params), m_pQueues(pQueues), m_done(TRUE) {
  // The event is manual-reset and starts set, so the destructor's wait returns at once when no run
  // was ever started.
  m_done.Set();
  HRESULT hr = S_OK;
  // Every later step runs only while hr still succeeds; the first failure is the one handed back
  // through phr.
  if (!params.targetPath || !pQueues) hr = E_POINTER;
  if (SUCCEEDED(hr)) hr = MovieTimingForRate(params.frameRate, &m_timing);

  // The audio layout: whole tracks of channelsPerTrack channels, each channel of 1 to 4 bytes.
  if (SUCCEEDED(hr) && pQueues->HasAudio()) {
    const LONG bits = params.bitsPerSample;
    // E.g. 8 channels with channelsPerTrack 2 give 4 tracks; 6 channels with channelsPerTrack 4
    // leave a remainder and are refused, as are more tracks than kMaxAudioTracks.
    if (params.channels == 0 || params.channelsPerTrack < 1 || params.channels % params.channelsPerTrack != 0 ||
        params.channels / params.channelsPerTrack > static_cast<LONG>(kMaxAudioTracks) ||
        (bits != 8 && bits != 16 && bits != 24 && bits != 32) || params.sampleRate <= 0)
      hr = E_INVALIDARG;
    m_bytesPerSample = bits / 8;
    m_audioTrackCount = SUCCEEDED(hr) ? params.channels / params.channelsPerTrack : 0;
  }
  // Every audio format other than 'twos' and 'in24' is encoded to AAC, and only when there are
  // audio tracks.
  m_aac = m_audioTrackCount > 0 && params.audioFourcc != kFourccTwos && params.audioFourcc != kFourccIn24;
  m_mpeg4 = params.codecNumber == FCPCodecMPEG4;
  // Only these two codecs have their frames checked against the decode chain in Run.
  m_longGop = params.codecNumber == FCPCodecHDV || params.codecNumber == FCPCodecXDCAM;

  // Each track's gathering buffer holds its share of the longest step.
  const size_t longestStep = *std::max_element(std::begin(m_timing.cadence), std::end(m_timing.cadence));
  for (LONG t = 0; SUCCEEDED(hr) && t < m_audioTrackCount; ++t) {
    // Allocation uses nothrow, so a shortage ends the loop with E_POINTER instead of throwing out
    // of the constructor.
    std::unique_ptr<AudioTrackState> track(new (std::nothrow) AudioTrackState);
    const size_t capacity = std::max(kTrackBufferBytes, longestStep * params.channelsPerTrack * m_bytesPerSample);
    if (track) track->gather.reset(new (std::nothrow) BYTE[capacity]);
    if (!track || !track->gather) {
      hr = E_POINTER;
      break;
    }
    track->gatherCapacity = capacity;
    // The flag is applied to the finished track in FinishMovie.
    track->enabled = params.trackEnabled[t];
    m_audioTracks.push_back(std::move(track));
  }
  if (SUCCEEDED(hr)) {
    try {
      // A failed reserve or path copy becomes E_POINTER.
      m_staging.reserve(kStagingBytes);
      m_targetPath = params.targetPath;
    } catch (const std::bad_alloc&) {
      hr = E_POINTER;
    }
  }
  m_params.targetPath = nullptr;   // the copy is kept, not the caller's text

  // QuickTime is started whatever hr is, so the destructor's ExitMovies and TerminateQTML always
  // pair with it.
  InitializeQTML(kQuickTimeInitFlags);
  EnterMovies();

  if (SUCCEEDED(hr)) {
    // The first call only measures the converted length, terminator included; the second fills the
    // buffer, and the last resize drops the terminator.
    const int length = WideCharToMultiByte(CP_ACP, 0, m_targetPath.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length > 0) {
      m_ansiPath.resize(static_cast<size_t>(length));
      WideCharToMultiByte(CP_ACP, 0, m_targetPath.c_str(), -1, m_ansiPath.data(), length, nullptr, nullptr);
      m_ansiPath.resize(static_cast<size_t>(length - 1));
    }
    // A failed conversion leaves the ANSI path empty, which the QuickTime calls below cannot use.
    if (m_ansiPath.empty()) hr = E_POINTER;
  }
  if (SUCCEEDED(hr)) {
    // Created or emptied here, so that a path that cannot be written fails the start.
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(m_targetPath.c_str()), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      hr = HRESULT_FROM_WIN32(GetLastError());
    else
      CloseHandle(file);
  }
  if (SUCCEEDED(hr)) {
    CFStringRef path = CFStringCreateWithCString(kCFAllocatorDefault, m_ansiPath.c_str(), kCFStringEncodingUTF8);
    OSType dataRefType = 0;
    // A null string from CFStringCreateWithCString becomes paramErr, which skips every step below.
    OSErr error = path ? QTNewDataReferenceFromFullPathCFString(path, kQTNativeDefaultPathStyle, 0, &m_pathDataRef,
                                                                &dataRefType)
                       : OSErr{paramErr};
    if (path) CFRelease(path);
    if (error == noErr)
      error = OpenAComponent(GetDataHandler(m_pathDataRef, dataRefType, kDataHCanStreamingWrite), &m_dataHandler);
    if (error == noErr) error = DataHSetDataRef(m_dataHandler, m_pathDataRef);
    if (error == noErr) error = DataHCreateFile(m_dataHandler, kMovieFileCreator, TRUE);
    if (error == noErr) error = DataHOpenForWrite(m_dataHandler);
    if (error == noErr) {
      m_movie = NewMovie(0);
      if (!m_movie) error = GetMoviesError();
    }
    if (error != noErr) {
      WriterTrace("CReelscribeThread::CReelscribeThread() : cannot open the movie file%s\n", QuickTimeError(error).c_str());
      // Only memFullErr maps to E_OUTOFMEMORY; every other QuickTime error is E_FAIL.
      hr = error == memFullErr ? E_OUTOFMEMORY : E_FAIL;
    }
  }
  if (FAILED(hr)) WriterTrace("CReelscribeThread::CReelscribeThread() : failed\n");
  if (phr) *phr = hr;
}

CReelscribeThread::~CReelscribeThread() {
  // A run whose streams never ended would wait for ever: end them here.
  if (m_started && !m_done.Check() && m_pQueues) m_pQueues->EndOfStream();
  m_done.Wait(INFINITE);
  // The thread handle is closed only after the run has finished; QuickTime is shut down last,
  // after every QuickTime object is released.
  Close();
  ReleaseFile();
  // Each track's destructor closes only a converter still set, and ReleaseFile has already nulled
  // them.
  m_audioTracks.clear();
  ExitMovies();
  TerminateQTML();
}

// Every member is nulled as it is released, so a second call does nothing.
void CReelscribeThread::ReleaseFile() {
  if (m_sequence) CDSequenceEnd(m_sequence);
  m_sequence = 0;
  if (m_offscreen) DisposeGWorld(m_offscreen);
  m_offscreen = nullptr;
  m_pixMap = nullptr;
  m_pChunkWriter.reset();
  if (m_dataHandler) CloseComponent(m_dataHandler);
  m_dataHandler = nullptr;
  DisposeQtHandle(m_pathDataRef);
  DisposeQtHandle(m_mediaDataRef);
  DisposeQtHandle(m_videoDescription);
  DisposeQtHandle(m_audioDescription);
  DisposeQtHandle(m_mpeg4Description);
  for (auto& track : m_audioTracks) {
    if (track->converter) SoundConverterClose(track->converter);
    track->converter = nullptr;
  }
  if (m_movie) DisposeMovie(m_movie);
  m_movie = nullptr;
}

// These options are read only when the movie is finished, so they take effect if set before the
// run ends.
void CReelscribeThread::SetTimecodeOptions(BOOL generate, BOOL visible, BOOL fcpCompatible) {
  m_generateTimecode = generate;
  m_timecodeVisible = visible;
  m_timecodeFcpCompatible = fcpCompatible;
}

void CReelscribeThread::SetLabelStartTimecode(const TimecodeRecord& label) { m_labelStart = label; }

void CReelscribeThread::SetFastStart(BOOL fastStart) { m_fastStart = fastStart; }

int CReelscribeThread::AddSourceTimeCode(const TimecodeRecord& record, LONGLONG sampleTime) {
  CAutoLock lock(&m_timecodeLock);
  // Taken under the same lock that AddTimecodeTrack holds while it reads the array.
  return m_sourceTimecodes.Add(record, sampleTime);
}

std::string CReelscribeThread::GetErrorText() const {
  std::lock_guard<std::mutex> lock(m_errorLock);
  return m_errorText;
}

// ThreadProc holds m_runLock from its setup until the run ends, so this blocks while a run is in
// progress.
void CReelscribeThread::WaitUntilFinished() { CAutoLock lock(&m_runLock); }

HRESULT CReelscribeThread::StartThread() {
  if (!Create()) {
    WriterTrace("CReelscribeThread::StartThread() : can't start thread\n");
    return E_FAIL;
  }
  // Tells the destructor that a run may be waiting for its streams to end.
  m_started = TRUE;
  // Blocks until ThreadProc replies with the result of its setup.
  const HRESULT hr = static_cast<HRESULT>(CallWorker(0));
  if (FAILED(hr)) WriterTrace("CReelscribeThread::StartThread() : the writer could not set up; hr = 0x%x\n", static_cast<unsigned>(hr));
  return hr;
}

void CReelscribeThread::Fail(HRESULT hr, const std::string& text) {
  // Cleared on every failure, the first and any later one, so each loop checking m_writing stops.
  m_writing = FALSE;
  HRESULT none = S_OK;
  // compare_exchange_strong sets the result only while it is still S_OK; a later failure returns
  // here without trace or notice.
  if (!m_result.compare_exchange_strong(none, hr)) return;   // the first failure is the one reported
  WriterTrace("%s\n", text.c_str());
  {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_errorText = WithoutWhere(text);
  }
  // Producers waiting for room would otherwise wait for a thread that pops no more.
  if (m_pQueues) m_pQueues->Abort(hr);
  if (m_failureNotify) m_failureNotify(hr);
}

void CReelscribeThread::FailWrite(OSErr error, const char* what) {
  // Makes FinishMovie cut the file back to the media written before it stores the movie resource.
  m_writeFailed = TRUE;
  Fail(error == dskFulErr ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : E_FAIL,
       std::string("CReelscribeThread::ThreadProc() : ") + what + QuickTimeError(error));
}

DWORD CReelscribeThread::ThreadProc() {
  // Takes the request sent by StartThread before any setup.
  GetRequest();
  m_runLock.Lock();
  HRESULT hr = S_OK;
  if (m_mpeg4) hr = SetupCompression();
  if (SUCCEEDED(hr) && m_aac) {
    const OSErr error = SetupAudioConverters();
    if (error != noErr) {
      hr = E_FAIL;
      Fail(hr, "CReelscribeThread::SetupAudioConverters() : cannot set up the AAC encoding" + QuickTimeError(error));
    }
  }
  // Reset before the reply, so once StartThread returns the destructor waits for the run to end.
  m_done.Reset();
  Reply(static_cast<DWORD>(hr));

  if (SUCCEEDED(hr)) hr = m_pQueues ? Run() : E_POINTER;
  if (FAILED(hr)) WriterTrace("CReelscribeThread::ThreadProc() : failed!\n");
  WriterTrace("CReelscribeThread::ThreadProc() : exiting. # video samples %d\n", static_cast<int>(m_videoSamples.load()));
  ReleaseFile();
  // Overwrites any earlier value with the run's final result, which FinishMovie takes from the
  // first failure.
  m_result.store(hr);
  m_done.Set();
  m_runLock.Unlock();
  return static_cast<DWORD>(hr);
}

HRESULT CReelscribeThread::Run() {
  // A source without video starts with its video ended; without audio tracks, its audio ended.
  BOOL videoEnded = !m_pQueues->HasVideo();
  BOOL audioEnded = m_audioTrackCount == 0;
  // Bytes per interleaved sample frame, e.g. 8 channels of 3 bytes give 24.
  const size_t frameBytes = static_cast<size_t>(m_params.channels) * static_cast<size_t>(m_bytesPerSample);
  for (;;) {
    // While audio still comes, a step whose frame has not come writes audio alone when the audio producer waits
    // for room: the source may have to deliver that audio before it can deliver the next frame.
    std::unique_ptr<CFCPSample> frame;
    // Once audio has ended the pop waits for a frame; otherwise it can return false with no frame
    // when the audio producer waits for room. A pop that returns no frame means the video has
    // ended.
    if (!videoEnded && (audioEnded ? (frame = m_pQueues->PopVideo(), TRUE) : m_pQueues->PopVideoUnlessAudioWaits(&frame)))
      videoEnded = !frame;
    const BYTE* data = frame ? frame->data.get() : nullptr;
    LONG size = frame ? static_cast<LONG>(frame->size) : 0;
    BOOL keyFrame = TRUE;
    // An empty frame keeps its slot: it shows the last picture, or, before the first, waits for it and shows it.
    // So does a long-GOP frame that cannot be decoded after the frames before it.
    BOOL empty = frame && size == 0;
    if (frame && m_longGop && !m_decodeChain.Take(data, static_cast<size_t>(size)) && !empty) {
      WriterTrace("CReelscribeThread::ThreadProc() : a frame of %d bytes cannot be decoded after the frames before "
                  "it; it shows the picture before it\n", static_cast<int>(size));
      empty = TRUE;
    }
    if (empty) {
      data = nullptr;
      // Before the first picture an empty slot is only counted and recycled; its audio step is
      // gathered and written later, after the first picture.
      if (!m_havePicture && m_writing) {
        ++m_heldSlots;
        m_pQueues->RecycleVideo(std::move(frame));
        continue;
      }
    } else if (frame && m_writing && m_mpeg4) {
      // On failure the slot gets no video sample, but its audio step still runs.
      if (CompressFrame(*frame, &size, &keyFrame))
        data = m_compressed.get();
      else
        data = nullptr;   // not stored: a raw picture is no MPEG-4 frame
    }
    // The movie starts with the first usable picture, or at the end of the video without one, so
    // an audio-only movie still starts.
    if (m_firstSample && m_writing && (data || videoEnded)) StartMovie(data, size);

    if (!m_writing) break;

    // One step of audio per video slot: the held slots take theirs with the first picture.
    const auto gatherStep = [&] {
      // Before the movie starts an audio step only gathers: it takes at least one more buffer.
      const size_t needed = !frame && !m_pChunkWriter ? m_gatherFill + 1 : m_timing.cadence[m_cadenceIndex] * frameBytes;
      if (!audioEnded && !GatherAudio(needed, videoEnded)) audioEnded = TRUE;
    };
    const auto writeStep = [&](BOOL last) {
      // Audio waits in the gathering area until the movie has started.
      if (m_pChunkWriter) {
        // Writes only whole sample frames, at most one cadence step: with 40000 bytes at 24 a
        // frame that is 1666 frames, cut to a step of 1602, leaving 1552 bytes to move to the
        // front.
        const size_t frames = frameBytes ? std::min<size_t>(m_gatherFill / frameBytes, m_timing.cadence[m_cadenceIndex]) : 0;
        if (frames > 0) WriteAudioStep(static_cast<LONG>(frames));
        if (!m_writing) return;
        const size_t consumed = frames * frameBytes;
        if (consumed > 0 && consumed < m_gatherFill)
          std::memmove(m_gather.data(), m_gather.data() + consumed, m_gatherFill - consumed);
        m_gatherFill -= consumed;
        if (audioEnded && last) m_gatherFill = 0;   // a partial sample frame at the end is no sound
      }
      // The cadence index cycles through five steps.
      m_cadenceIndex = (m_cadenceIndex + 1) % 5;
    };
    gatherStep();
    LONG heldSteps = 0;
    if (data) {
      const LONG before = m_videoSamples.load();
      // Tells the chunk writer that held slots come before the first sample.
      if (!m_havePicture && m_heldSlots > 0 && m_pChunkWriter) m_pChunkWriter->HoldSlotsBeforeFirstSample();
      WriteVideoFrame(&frame, data, size, keyFrame);
      // A rise in the stored count means this was the first picture; it is repeated once for each
      // held slot, and each of those slots then gets its own audio step below.
      if (m_videoSamples.load() > before && !m_havePicture) {
        m_havePicture = TRUE;
        heldSteps = m_heldSlots;
        for (LONG i = 0; i < m_heldSlots && m_writing; ++i) RepeatVideoFrame();
        m_heldSlots = 0;
      }
    } else if (empty) {
      RepeatVideoFrame();
    }
    if (!m_writing) break;
    // Only the last of the steps written for this frame may drop a partial sample frame at the end
    // of the audio.
    writeStep(heldSteps == 0);
    for (LONG i = 0; i < heldSteps && m_writing; ++i) {
      gatherStep();
      writeStep(i + 1 == heldSteps);
    }
    if (!m_writing) break;
    m_pQueues->RecycleVideo(std::move(frame));
    if (videoEnded && audioEnded) break;
  }
  if (m_heldSlots > 0)
    WriterTrace("CReelscribeThread::ThreadProc() : %d empty video frames came and no picture; they are left out\n",
                static_cast<int>(m_heldSlots));
  // Encoded audio still held by the converters is written only while the run has not failed.
  if (m_writing) DrainConverters();
  if (m_writing && m_pChunkWriter)
    if (const OSErr error = m_pChunkWriter->Flush()) FailWrite(error, "writing the media failed");
  if (m_sequence) CDSequenceEnd(m_sequence);
  m_sequence = 0;
  return FinishMovie();
}

// Truncates the file to the chunk writer's offset.
void CReelscribeThread::CutBackToWrittenMedia() {
  // The failed chunk may have left bytes behind it; without them the movie resource may still fit the disk.
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(m_targetPath.c_str()), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER end;
  end.QuadPart = m_pChunkWriter->GetFileOffset();
  if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  CloseHandle(file);
}

HRESULT CReelscribeThread::FinishMovie() {
  // Appends to whatever text the first failure left and returns the first failure's result, which
  // may differ from hr.
  const auto unusable = [this](HRESULT hr, const std::string& what) {
    Fail(hr, what);
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_errorText += "; the file is not a usable movie";
    return m_result.load();
  };
  // Without a chunk writer no movie was started, so nothing can be finished.
  if (!m_pChunkWriter) return unusable(FAILED(m_result.load()) ? m_result.load() : E_FAIL, "CReelscribeThread::ThreadProc() : no movie was started");
  if (m_writeFailed) CutBackToWrittenMedia();
  LeaveOutEmptyTracks();

  SetMovieTimeScale(m_movie, m_timing.timeScale);
  // Ends the media's edits and puts its whole display range at movie time 0 at normal rate.
  const auto insertWhole = [](Track track) {
    Media media = GetTrackMedia(track);
    OSErr error = EndMediaEdits(media);
    if (error == noErr)
      error = InsertMediaIntoTrack(track, 0, static_cast<TimeValue>(GetMediaDisplayStartTime(media)),
                                   static_cast<TimeValue>(GetMediaDisplayDuration(media)), fixed1);
    return error;
  };
  OSErr error = m_videoTrack ? insertWhole(m_videoTrack) : OSErr{noErr};
  // An encoded track plays from after the encoder's priming for as long as the source's audio, as a PCM track
  // does, also where that audio outlasts the video (a frame-rate change ends the video on a whole frame).
  const auto insertEncoded = [](AudioTrackState& track) {
    Media media = GetTrackMedia(track.track);
    OSErr result = EndMediaEdits(media);
    if (result != noErr) return result;
    // E.g. media of 10000 frames, priming 2112 and source 7000: available is 7888, so media time
    // 2112 plays for 7000 frames.
    const int64_t available = std::max<int64_t>(int64_t{GetMediaDuration(media)} - track.primingFrames, 0);
    const int64_t duration = std::min<int64_t>(track.sourceFrames, available);
    return InsertMediaIntoTrack(track.track, 0, static_cast<TimeValue>(track.primingFrames),
                                static_cast<TimeValue>(duration), fixed1);
  };
  for (size_t t = 0; t < m_audioTracks.size() && error == noErr; ++t) {
    AudioTrackState& track = *m_audioTracks[t];
    if (!track.track) continue;
    // Reads the track's channel layout, overwrites its first four bytes (the layout tag) with
    // stereo or mono and writes it back; the buffer has at least four bytes, so the copy fits even
    // when the reported size is zero.
    ByteCount layoutSize = 0;
    error = QTGetTrackPropertyInfo(track.track, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, nullptr,
                                   &layoutSize, nullptr);
    std::vector<BYTE> layout(std::max<ByteCount>(layoutSize, sizeof(uint32_t)), 0);
    if (error == noErr)
      error = QTGetTrackProperty(track.track, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, layoutSize,
                                 layout.data(), nullptr);
    const uint32_t tag = m_params.channelsPerTrack == 2 ? kAudioChannelLayoutTag_Stereo : kAudioChannelLayoutTag_Mono;
    std::memcpy(layout.data(), &tag, sizeof tag);
    if (error == noErr)
      error = QTSetTrackProperty(track.track, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, layoutSize,
                                 layout.data());
    // Set whether or not the layout steps succeeded.
    SetTrackEnabled(track.track, track.enabled ? true : false);
    if (error == noErr) error = track.converter ? insertEncoded(track) : insertWhole(track.track);
  }
  if (error != noErr) return unusable(E_FAIL, "CReelscribeThread::ThreadProc() : cannot finish the tracks" + QuickTimeError(error));

  // Flushes the written media before adding the movie resource to the file.
  error = DataHFlushData(m_dataHandler);
  if (error == noErr) error = DataHAddMovie(m_dataHandler, m_movie, nullptr);
  if (error != noErr)
    return unusable(error == dskFulErr ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : E_FAIL,
                    "CReelscribeThread::ThreadProc() : cannot store the movie resource" + QuickTimeError(error));
  // After an earlier failure the resource is stored but the run still reports that failure, with
  // the number of frames the file holds.
  if (FAILED(m_result.load())) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_errorText += "; the movie was closed with the " + std::to_string(m_pChunkWriter->GetVideoSamplesStored()) +
                   " video frames written before";
    return m_result.load();
  }
  // The movie is complete: the file is closed before it is opened again for the timecode and the copy.
  CloseComponent(m_dataHandler);
  m_dataHandler = nullptr;
  // Timecode is added before the fast-start copy, so the copy includes the timecode track.
  if (m_generateTimecode) AddTimecodeTrack();
  if (m_fastStart) MakeFastStartFile(m_ansiPath.c_str());
  return S_OK;
}

void CReelscribeThread::LeaveOutEmptyTracks() {
  // A track without a sample has no sample description, and readers refuse the whole movie for it; a movie
  // without tracks, from streams that brought nothing, is one they open.
  const auto empty = [](Track track) { return track && GetMediaSampleCount(GetTrackMedia(track)) == 0; };
  if (empty(m_videoTrack)) {
    WriterTrace("CReelscribeThread::ThreadProc() : no video sample came; the movie has no video track\n");
    DisposeMovieTrack(m_videoTrack);
    m_videoTrack = nullptr;
    m_videoMedia = nullptr;
  }
  for (auto& track : m_audioTracks) {
    if (!empty(track->track)) continue;
    WriterTrace("CReelscribeThread::ThreadProc() : no audio sample came; the movie has no audio tracks\n");
    DisposeMovieTrack(track->track);
    track->track = nullptr;
    track->media = nullptr;
  }
}

void CReelscribeThread::AddTimecodeTrack() {
  CQTTimeCode timecode;
  timecode.SetVisible(m_timecodeVisible);
  timecode.SetFcpCompatible(m_timecodeFcpCompatible);
  CSrcTimeCodeArray label(1);
  const CSrcTimeCodeArray* pArray = &m_sourceTimecodes;
  // A positive frame count means a label start was set; it replaces the source timecodes.
  if (m_labelStart.frameCount > 0) {
    // The label's frame count was taken at the writer's rate when the label came, which may not be the movie's
    // (a compressed source sets the rate when it connects): its fields are the timecode, at the movie's rate.
    TimecodeRecord record;
    // If the label cannot be converted, the movie gets no timecode track.
    if (FAILED(TimecodeConverter::Convert(&record, TimecodeInputFields, m_timing.frameRate, m_labelStart.dropFrame,
                                          &m_labelStart)))
      return;
    label.Add(record, 0);
    pArray = &label;
  }
  CAutoLock lock(&m_timecodeLock);
  timecode.AddTimeCodeToMovieFile(m_ansiPath.c_str(), pArray, m_timing.frameRate);
}

// Opens the finished file read-only and loads its movie. It flattens the movie into path + ".tmp"
// with the movie resource ahead of the media data, copies that file over the original and deletes
// the temporary file.
OSErr CReelscribeThread::MakeFastStartFile(const char* path) {
  if (!path) return paramErr;
  FSSpec spec;
  NativePathNameToFSSpec(path, &spec, 0);
  int16_t refNum = 0;
  OSErr error = OpenMovieFile(&spec, &refNum, fsRdPerm);
  if (error != noErr) {
    WriterTrace("CReelscribeThread::MakeFastStartFile() : OpenMovieFile() failed\n");
    return error;
  }
  Movie movie = nullptr;
  error = NewMovieFromFile(&movie, refNum, nullptr, nullptr, 0, nullptr);
  // The movie file is closed as soon as the movie is loaded; failures from here return the
  // QuickTime error.
  CloseMovieFile(refNum);
  if (error != noErr) {
    WriterTrace("CReelscribeThread::MakeFastStartFile() : NewMovieFromFile() failed\n");
    return error;
  }
  const std::string temporary = std::string(path) + ".tmp";
  FSSpec temporarySpec;
  NativePathNameToFSSpec(temporary.c_str(), &temporarySpec, 0);
  Movie flattened = FlattenMovieData(movie, kMovieFileFlattenFlags, &temporarySpec, kFastStartCreator, smSystemScript,
                                     kFastStartCreateFlags);
  if (!flattened) {
    WriterTrace("CReelscribeThread::MakeFastStartFile() : FlattenMovieData() failed\n");
    DisposeMovie(movie);
    return kFastStartFlattenFailed;
  }
  DisposeMovie(flattened);
  DisposeMovie(movie);
  error = noErr;
  // FALSE lets the copy replace the existing file.
  if (!CopyFileA(temporary.c_str(), path, FALSE)) {
    WriterTrace("CReelscribeThread::MakeFastStartFile() : CopyFile() failed; error = %d\n", static_cast<int>(GetLastError()));
    error = kFastStartCopyFailed;
  }
  // The temporary file is deleted whether or not the copy succeeded.
  DeleteFileA(temporary.c_str());
  return error;
}
