#include "KEMUFileReader.h"

#include "CaptureErrors.h"
#include "ImxFrameSizes.h"
#include "PcmSampleFormats.h"
#include "SourceTrace.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

constexpr size_t kStreamBufferBytes = 3 * 0x100000;
constexpr DWORD kFileBlockBytes = 0x100000;

// A metadata blob begins with the word 'atom' stored little-endian.
constexpr BYTE kBlobTag[4] = {'m', 'o', 't', 'a'};

DWORD BigEndian32(const BYTE* p) { return (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | p[3]; }

// What a video track of a source can carry: no codec of a capture has a picture or a rate outside these (the
// largest rasters are 8K; the rates run from time-lapse to high-speed capture). Anything else is damage, which
// would give a movie no player opens, or one of another rate.
constexpr DWORD kMinPictureSide = 2, kMaxPictureSide = 8192;
constexpr double kMinFrameRate = 1.0, kMaxFrameRate = 300.0;

// What an audio track of a source can carry: rates and channel counts outside these are damage, and a job
// of them would run for hours or read its samples at the wrong places.
constexpr double kMinSampleRate = 8000.0, kMaxSampleRate = 192000.0;
constexpr DWORD kMaxChannels = 32;
// 16-bit and 24-bit integers and 32-bit floats.
bool UsableBytesPerSample(DWORD bytes) { return bytes >= 2 && bytes <= 4; }

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

const PcmSampleFormat* FindPcmFormat(DWORD code) {
  for (const PcmSampleFormat& format : kPcmSampleFormats) {
    if (format.code == code) return &format;
  }
  return nullptr;
}

const ImxFrameSize* FindImxSize(DWORD code) {
  for (const ImxFrameSize& size : kImxFrameSizes) {
    if (size.code == code) return &size;
  }
  return nullptr;
}

// Little-endian PCM of one sample: 16-bit values as they are, 24-bit values in the first three bytes of an
// outBytes slot, floats scaled by 32767 and truncated to 16 bits, saturating at the ends of the range.
void ConvertSample(const PcmSampleFormat& format, const BYTE* in, BYTE* out, DWORD outBytes) {
  switch (format.kind) {
    case PcmSampleKind::Int16:
      out[0] = format.bigEndian ? in[1] : in[0];
      out[1] = format.bigEndian ? in[0] : in[1];
      break;
    case PcmSampleKind::Int24:
      out[0] = format.bigEndian ? in[2] : in[0];
      out[1] = in[1];
      out[2] = format.bigEndian ? in[0] : in[2];
      if (outBytes > 3) std::memset(out + 3, 0, outBytes - 3);
      break;
    case PcmSampleKind::Float32: {
      const DWORD bits = format.bigEndian ? BigEndian32(in)
                                          : (DWORD)in[3] << 24 | (DWORD)in[2] << 16 | (DWORD)in[1] << 8 | in[0];
      const double scaled = (double)std::bit_cast<float>(bits) * 32767.0;
      int value = 0;
      if (scaled >= 32767.0)
        value = 32767;
      else if (scaled <= -32768.0)
        value = -32768;
      else if (scaled == scaled)   // NaN stays silent
        value = (int)scaled;
      out[0] = (BYTE)value;
      out[1] = (BYTE)(value >> 8);
      break;
    }
  }
}

// "ar32": A, R, G, B bytes per pixel, rows top to bottom; out: B, G, R, rows bottom to top. Rows the
// payload lacks come out black.
void ConvertArgbToBottomUpBgr(const BYTE* in, DWORD inBytes, DWORD width, DWORD height, BYTE* out) {
  const size_t inRow = (size_t)width * 4;
  const size_t outRow = (size_t)width * 3;
  const size_t rowsPresent = inRow ? std::min<size_t>(height, inBytes / inRow) : 0;
  for (size_t outY = 0; outY < height; ++outY) {
    const size_t inY = height - 1 - outY;
    BYTE* o = out + outY * outRow;
    if (inY >= rowsPresent) {
      std::memset(o, 0, outRow);
      continue;
    }
    const BYTE* i = in + inY * inRow;
    for (DWORD x = 0; x < width; ++x, i += 4, o += 3) {
      o[0] = i[3];
      o[1] = i[2];
      o[2] = i[1];
    }
  }
}

void TraceReadEnd(const KEMUReadReport& report) {
  if (report.damagedPlaces)
    SourceTrace("CKEMUFileReader::ReadFrames: %ld damaged places from byte %llu, %llu bytes skipped\n",
                (long)report.damagedPlaces, (unsigned long long)report.firstDamage,
                (unsigned long long)report.skippedBytes);
  if (report.end != KEMUReadEnd::Whole)
    SourceTrace("CKEMUFileReader::ReadFrames: %s frame at byte %llu, data ends at byte %llu\n",
                report.end == KEMUReadEnd::Cut ? "cut" : "unreadable", (unsigned long long)report.endFrame,
                (unsigned long long)report.dataEnd);
}

}  // namespace

KEMUReaderLimits& KEMUReaderDefaultLimits() {
  static KEMUReaderLimits limits;
  return limits;
}

CKEMUFileReader::CKEMUFileReader()
    : m_limits(KEMUReaderDefaultLimits()),
      m_hStop(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_hFrameTaken(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_hFirstVideo(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_hFirstAudio(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CKEMUFileReader::~CKEMUFileReader() {
  if (m_hStop) SetEvent(m_hStop);
  if (m_hThread) {
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
  }
  for (HANDLE h : {m_hStop, m_hFrameTaken, m_hFirstVideo, m_hFirstAudio}) {
    if (h) CloseHandle(h);
  }
}

bool CKEMUFileReader::HasFirstVideoFrame() const { return WaitForSingleObject(m_hFirstVideo, 0) == WAIT_OBJECT_0; }

bool CKEMUFileReader::HasFirstAudioFrame() const { return WaitForSingleObject(m_hFirstAudio, 0) == WAIT_OBJECT_0; }

void CKEMUFileReader::Report(LPCWSTR text, HRESULT hr) {
  if (m_pOwner) m_pOwner->ReportError(text, hr);
}

bool CKEMUFileReader::Init(LPCSTR path, IKEMUFileReaderOwner* pOwner, bool sharedMemory, bool openFile,
                           DWORD retryCount, DWORD retrySleep) {
  if (m_initCalled) return false;
  m_initCalled = true;
  m_pOwner = pOwner;
  if (!m_hStop || !m_hFrameTaken || !m_hFirstVideo || !m_hFirstAudio) return false;
  if (!MakeStreamRoom(kStreamBufferBytes)) return false;

  if (path) {
    HANDLE hFile = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      SourceTrace("CKEMUFileReader::Init: Error opening file 0x%x\n", (unsigned)error);
      m_initFailure = HRESULT_FROM_WIN32(error);
      return false;
    }
    HRESULT hr = S_OK;
    if (openFile) {
      SourceTrace("CKEMUFileReader::Init: Setup for open file %d %d\n", (int)retryCount, (int)retrySleep);
      auto pFile = std::make_unique<COpenInputFile>(hFile, &hr, path);
      pFile->SetRetry(retryCount, retrySleep);
      pFile->SetStopEvent(m_hStop);
      m_pOpenFile = pFile.get();
      m_pFile = std::move(pFile);
    } else {
      SourceTrace("CKEMUFileReader::Init: Not setup for open file\n");
      m_pFile = std::make_unique<CInputFile>(hFile, &hr);
    }
    if (FAILED(hr)) return false;
  } else if (sharedMemory && pOwner) {
    m_sharedMemory = true;
    m_feed = pOwner->GetSharedMemoryFeed();
  } else {
    return false;
  }

  const BYTE* p = ReadStream(4);
  if (!p || std::memcmp(p, "KEMU", 4) != 0) {
    SourceTrace("CKEMUFileReader::Init: not a KEMU stream\n");
    m_initFailure = KEMU_E_NOT_KEMU_STREAM;
    return false;
  }
  p = ReadStream(4);
  const DWORD headerLength = p ? BigEndian32(p) : 0;
  p = p ? ReadStream(headerLength) : nullptr;
  DWORD used = 0;
  if (!p || FAILED(m_header.ParseStreamHeader(p, headerLength, &used))) {
    SourceTrace("CKEMUFileReader::Init: stream header cut short\n");
    Report(u"Invalid KEMU stream header", KEMU_E_TRUNCATED);
    m_initFailure = KEMU_E_TRUNCATED;
    return false;
  }
  std::string why;
  if (used != headerLength) {
    // The fields of another version than the header says: every frame would be read at the wrong places.
    why = "Invalid KEMU stream header: its version " + std::to_string(m_header.m_version) + " fields take " +
          std::to_string(used) + " of its " + std::to_string(headerLength) + " bytes";
  } else {
    why = CheckTracks();
  }
  if (!why.empty()) {
    SourceTrace("CKEMUFileReader::Init: %s\n", why.c_str());
    m_pVideoTrack = m_pAudioTrack = nullptr;
    Report(Utf16(why).c_str(), KEMU_E_INVALID_HEADER);
    m_initFailure = KEMU_E_INVALID_HEADER;
    return false;
  }

  m_starting = true;
  m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
  if (!m_hThread) {
    m_starting = false;
    return false;
  }
  if (m_pVideoTrack) WaitForFirstFrame(m_hFirstVideo);
  if (m_pAudioTrack) WaitForFirstFrame(m_hFirstAudio);
  m_starting = false;
  return true;
}

std::string CKEMUFileReader::CheckTracks() {
  for (const CKEMUTrack& track : m_header.m_tracks) {
    if (track.IsVideo() && !m_pVideoTrack) m_pVideoTrack = &track;
    if (track.IsAudio() && !m_pAudioTrack) m_pAudioTrack = &track;
  }
  char text[160] = {};
  const CKEMUTrack* video = m_pVideoTrack;
  const auto pictureSide = [](DWORD pixels) { return pixels >= kMinPictureSide && pixels <= kMaxPictureSide; };
  if (video && (!pictureSide(video->m_width) || !pictureSide(video->m_height))) {
    std::snprintf(text, sizeof text, "KEMU video track of %ux%u pixels refused: a picture is %u to %u pixels each way",
                  (unsigned)video->m_width, (unsigned)video->m_height, (unsigned)kMinPictureSide,
                  (unsigned)kMaxPictureSide);
  } else if (video && !(video->m_frameRate >= kMinFrameRate && video->m_frameRate <= kMaxFrameRate)) {
    std::snprintf(text, sizeof text, "KEMU video track of %g frames/s refused: a source carries %g to %g frames/s",
                  video->m_frameRate, kMinFrameRate, kMaxFrameRate);
  } else if (const CKEMUTrack* audio = m_pAudioTrack) {
    if (!(audio->m_sampleRate >= kMinSampleRate && audio->m_sampleRate <= kMaxSampleRate))
      std::snprintf(text, sizeof text, "KEMU audio track of %g Hz refused: a source carries %g to %g Hz",
                    audio->m_sampleRate, kMinSampleRate, kMaxSampleRate);
    else if (audio->m_channels < 1 || audio->m_channels > kMaxChannels)
      std::snprintf(text, sizeof text, "KEMU audio track of %u channels refused: a source carries 1 to %u",
                    (unsigned)audio->m_channels, (unsigned)kMaxChannels);
    else if (!UsableBytesPerSample(audio->m_bytesPerSample))
      std::snprintf(text, sizeof text,
                    "KEMU audio track of %u bytes per sample refused: its samples are 2, 3 or 4 bytes long",
                    (unsigned)audio->m_bytesPerSample);
  }
  return text;
}

void CKEMUFileReader::Stop() { SetEvent(m_hStop); }

// Ends early when the reader thread has ended, or is stopped: no first frame can come any more.
void CKEMUFileReader::WaitForFirstFrame(HANDLE hEvent) {
  const HANDLE handles[3] = {hEvent, m_hThread, m_hStop};
  WaitForMultipleObjects(3, handles, FALSE, m_limits.firstFrameWaitMs);
}

bool CKEMUFileReader::MakeStreamRoom(size_t bytes) {
  if (bytes <= m_streamCapacity) return true;
  const size_t capacity = std::max({bytes, m_streamCapacity * 2, kStreamBufferBytes});
  std::unique_ptr<BYTE[]> pStream(new (std::nothrow) BYTE[capacity]);
  if (!pStream) {
    SourceTrace("CKEMUFileReader::ReadStream: no memory for %zu bytes\n", capacity);
    return false;
  }
  // The room asked for is read into: the first blocks would otherwise fault in its pages one by one.
  CBufferPool::Prefault(pStream.get(), bytes);
  if (m_streamEnd > m_streamStart) {
    std::memcpy(pStream.get(), m_pStream.get() + m_streamStart, m_streamEnd - m_streamStart);
  }
  m_streamOffset += m_streamStart;
  m_streamEnd -= m_streamStart;
  m_streamStart = 0;
  m_pStream = std::move(pStream);
  m_streamCapacity = capacity;
  return true;
}

void CKEMUFileReader::CompactStream() {
  std::memmove(m_pStream.get(), m_pStream.get() + m_streamStart, m_streamEnd - m_streamStart);
  m_streamOffset += m_streamStart;
  m_streamEnd -= m_streamStart;
  m_streamStart = 0;
}

const BYTE* CKEMUFileReader::PeekStream(size_t n, size_t* pAvailable) {
  // The next block goes behind the unread bytes, so that the request comes back in one piece; the unread bytes
  // move to the front only when no block fits behind them any more. A request larger than one block (a
  // high-definition frame) takes as many blocks as it needs.
  const DWORD block = m_sharedMemory ? KEMU_FEED_DATA_SIZE : kFileBlockBytes;
  while (m_streamEnd - m_streamStart < n && !m_streamEnded && !m_streamFailed) {
    // A reader going away reads no further, so that a walk through damage to the next whole frame ends too.
    if (WaitForSingleObject(m_hStop, 0) == WAIT_OBJECT_0) {
      m_streamFailed = true;
      break;
    }
    // Only when no more bytes are moved than were handed out since: a window held wide open (a frame checked far
    // ahead of a walk through damage) is not moved again for every block.
    if (m_streamStart > 0 && m_streamCapacity - m_streamEnd < block && m_streamStart >= m_streamEnd - m_streamStart)
      CompactStream();
    if (!MakeStreamRoom(m_streamEnd + block)) {
      Report(u"Not enough memory for a KEMU frame", E_OUTOFMEMORY);
      m_streamFailed = true;
      break;
    }
    DWORD got = 0;
    BYTE* pTarget = m_pStream.get() + m_streamEnd;
    const bool more = m_sharedMemory ? FetchFeedBlock(pTarget, &got) : FetchFileBlock(pTarget, &got);
    m_streamEnd += got;
    if (!more) m_streamEnded = true;
  }
  *pAvailable = m_streamEnd - m_streamStart;
  return m_pStream ? m_pStream.get() + m_streamStart : nullptr;
}

void CKEMUFileReader::ConsumeStream(size_t n) { m_streamStart += std::min(n, m_streamEnd - m_streamStart); }

bool CKEMUFileReader::StreamStopped() { return WaitForSingleObject(m_hStop, 0) == WAIT_OBJECT_0; }

const BYTE* CKEMUFileReader::ReadStream(DWORD n) {
  size_t available = 0;
  const BYTE* p = PeekStream(n, &available);
  if (available < n) return nullptr;
  ConsumeStream(n);
  return p;
}

// A file that its writer still holds. One that cannot be opened for writing for another reason (a read-only
// file) has no writer to wait for: its end is where it was cut.
bool CKEMUFileReader::StreamMayGrow() {
  if (!m_pOpenFile || m_pOpenFile->IsFinished()) return false;
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

KEMUReadReport CKEMUFileReader::ReadReport() const {
  KEMUReadReport report;
  {
    std::lock_guard<std::mutex> lock(m_reportLock);
    report = m_report;
  }
  report.waitingForWriter = m_pOpenFile && m_pOpenFile->WaitingForWriter() ? TRUE : FALSE;
  return report;
}

// False when the read came up short: the data ends here for now.
bool CKEMUFileReader::FetchFileBlock(BYTE* pTarget, DWORD* pGot) {
  *pGot = 0;
  if (!m_pFile) return false;
  return m_pFile->Read(kFileBlockBytes, pTarget, pGot) == S_OK && *pGot > 0;
}

// False at the end of the feed, on a stop and on a block that claims more than the data area.
bool CKEMUFileReader::FetchFeedBlock(BYTE* pTarget, DWORD* pGot) {
  *pGot = 0;
  if (!m_feed.pView || !m_feed.hReady || !m_feed.hDone) return false;
  const HANDLE handles[2] = {m_hStop, m_feed.hReady};
  if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return false;

  DWORD length = 0;
  std::memcpy(&length, m_feed.pView + KEMU_FEED_DATA_SIZE, sizeof length);
  if (length == 0) return false;   // the ready event stays set: every later fetch ends here too
  if (length > KEMU_FEED_DATA_SIZE) {
    SourceTrace("CKEMUFileReader::ReadStream: shared-memory block of %u bytes\n", (unsigned)length);
    Report(u"Invalid shared-memory block length", KEMU_E_TRUNCATED);
    return false;
  }
  ResetEvent(m_feed.hReady);
  std::memcpy(pTarget, m_feed.pView, length);
  SetEvent(m_feed.hDone);
  *pGot = length;
  return true;
}

DWORD WINAPI CKEMUFileReader::ThreadProc(LPVOID pParam) {
  auto* pReader = static_cast<CKEMUFileReader*>(pParam);
  pReader->ReadFrames();
  // A video track whose frames all came empty still has its pin, as a track with data does.
  if (pReader->m_sawVideo) SetEvent(pReader->m_hFirstVideo);
  return 0;
}

bool CKEMUFileReader::StartupTrackMissing() const {
  return (m_pVideoTrack && !m_haveFirstFrame) || (m_pAudioTrack && !m_sawAudio);
}

bool CKEMUFileReader::PushFrame(KEMUFrameQueue& queue, KEMUFrameEntry entry) {
  // While Init still waits for a declared track's first frame nobody takes frames yet: the queue grows
  // at once rather than holding the reader back from the frame Init is waiting for.
  DWORD roomWait = m_limits.queueRoomWaitMs;
  if (m_starting.load()) {
    const ULONGLONG bytes = entry.header.m_payloadLength;
    if (StartupTrackMissing() && m_startupBytes + bytes <= m_limits.startupReadAheadBytes) roomWait = 0;
    m_startupBytes += bytes;
  }
  return queue.Push(std::move(entry), m_hStop, roomWait);
}

void CKEMUFileReader::RecyclePayload(KEMUFrameQueue& queue, CBufferPool& pool, KEMUFrameEntry& entry) {
  // A queue that grew keeps as many spares as it has entries.
  pool.SetMaxSpare(queue.Capacity());
  pool.Give({std::move(entry.payload), entry.payloadCapacity});
  entry = KEMUFrameEntry();
}

void CKEMUFileReader::ReportFailRecord(const CKEMUFrameHeader& frame) {
  for (const CKEMUMetaPair& pair : frame.m_pairs) {
    if (!pair.NameBeginsWith("fail", 4)) continue;
    const HRESULT code = KEMUFailRecord::PairCode(pair);
    if (code != S_OK) Report(CaptureErrorText(code), code);
  }
}

// An empty frame in the slot of a video frame lost before `next`: no payload, no metadata, and the timecode word
// given (0: none).
KEMUFrameEntry CKEMUFileReader::LostVideoFrame(const CKEMUFrameHeader& next, DWORD timecode) {
  KEMUFrameEntry entry;
  entry.header.m_type = KEMU_TYPE_VIDEO;
  entry.header.m_format = next.m_format;
  entry.header.m_streamVersion = next.m_streamVersion;
  entry.header.m_timecode = timecode;
  return entry;
}

// Silence of `bytes` bytes in the place of an audio frame lost before `next`; no payload when memory ran out.
KEMUFrameEntry CKEMUFileReader::SilentAudioFrame(const CKEMUFrameHeader& next, DWORD bytes) {
  KEMUFrameEntry entry;
  entry.header.m_type = KEMU_TYPE_AUDIO;
  entry.header.m_format = next.m_format;
  entry.header.m_streamVersion = next.m_streamVersion;
  entry.header.m_payloadLength = bytes;
  CBufferPool::Buffer buffer = m_audioPayloads.Take(bytes);
  entry.payload = std::move(buffer.data);
  entry.payloadCapacity = buffer.capacity;
  if (entry.payload && bytes) std::memset(entry.payload.get(), 0, bytes);
  return entry;
}

void CKEMUFileReader::ReadFrames() {
  CKEMUFrameHeader& frame = m_header.m_frameHeader;
  CKEMUFrameWalker walker(*this, frame, KEMUWalkerTracks::Of(m_header));
  // Published before each frame is queued, so that the pins' end comes after the report's.
  auto publish = [&] {
    std::lock_guard<std::mutex> lock(m_reportLock);
    m_report = walker.Report();
  };
  for (;;) {
    // Each frame may wait for a file that grows once more, as each read of it always did; within one frame the
    // data ends at the first short read, so that looking for a whole frame near the end does not wait per byte.
    m_streamEnded = false;
    const BYTE* p = nullptr;
    const bool more = walker.Next(&p);
    publish();
    if (!more) {
      TraceReadEnd(walker.Report());
      break;
    }
    const DWORD payloadLength = frame.m_payloadLength;
    const bool stopAfter = KEMUFailRecord::Find(frame, nullptr);
    if (stopAfter) ReportFailRecord(frame);

    if (!frame.IsVideo() && !frame.IsAudio()) {
      if (stopAfter) break;
      continue;
    }

    KEMUFrameEntry entry;
    entry.header = frame;
    CBufferPool::Buffer buffer = (frame.IsVideo() ? m_videoPayloads : m_audioPayloads).Take(payloadLength);
    entry.payload = std::move(buffer.data);
    entry.payloadCapacity = buffer.capacity;
    if (!entry.payload) {
      SourceTrace("CKEMUFileReader::ReadFrames: no memory for a payload of %u bytes\n", (unsigned)payloadLength);
      Report(u"Not enough memory for a KEMU frame", E_OUTOFMEMORY);
      break;
    }
    if (payloadLength) std::memcpy(entry.payload.get(), p, payloadLength);

    if (frame.IsVideo()) {
      // Video frames lost to damage keep their slots as empty frames, so that picture, sound and timecode stay
      // together.
      for (LONG i = 0; i < walker.LostVideoFrames(); ++i)
        if (!PushFrame(m_videoQueue, LostVideoFrame(frame, walker.LostVideoTimecode(i)))) return;
      // The video's media type is made from the first frame with data: an empty frame tells nothing of it.
      if (!m_haveFirstFrame && payloadLength > 0) {
        m_firstFrameCopied = std::min(payloadLength, kFirstFrameCopy);
        std::memcpy(m_firstFrame, p, m_firstFrameCopied);
        m_firstFramePayloadLength = payloadLength;
        m_haveFirstFrame = true;
      }
      m_latestTimecode = frame.m_timecode;
      m_sawVideo = true;
      if (m_haveFirstFrame) SetEvent(m_hFirstVideo);
      if (!PushFrame(m_videoQueue, std::move(entry))) return;
    } else {
      // Audio frames lost to damage keep their places as silence, each as long as it was.
      bool outOfMemory = false;
      for (LONG i = 0; i < walker.LostAudioFrames() && !outOfMemory; ++i) {
        KEMUFrameEntry silence = SilentAudioFrame(frame, walker.LostAudioFrameBytes(i));
        outOfMemory = !silence.payload;
        if (!outOfMemory && !PushFrame(m_audioQueue, std::move(silence))) return;
      }
      if (outOfMemory) {
        Report(u"Not enough memory for a KEMU frame", E_OUTOFMEMORY);
        break;
      }
      if (!m_sawAudio) m_firstAudioFormat = frame.m_format;
      m_sawAudio = true;
      SetEvent(m_hFirstAudio);
      if (!PushFrame(m_audioQueue, std::move(entry))) return;
    }

    // Run ahead only while one of the pins has nothing to take, or while Init still waits for a first frame.
    if (m_videoQueue.HasUnread() && m_audioQueue.HasUnread() && !(m_starting.load() && StartupTrackMissing())) {
      const HANDLE handles[2] = {m_hStop, m_hFrameTaken};
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
      ResetEvent(m_hFrameTaken);
    }
    if (stopAfter) break;
  }

  KEMUFrameEntry videoEnd;
  videoEnd.end = true;
  if (!PushFrame(m_videoQueue, std::move(videoEnd))) return;
  KEMUFrameEntry audioEnd;
  audioEnd.end = true;
  PushFrame(m_audioQueue, std::move(audioEnd));
}

bool CKEMUFileReader::GetNextMediaSample(BYTE* pBuffer, DWORD cbBuffer, DWORD* pSize, DWORD* pTimecode,
                                         KEMUFrameMetadata* pMetadata, HANDLE hWake) {
  if (pSize) *pSize = 0;
  if (pTimecode) *pTimecode = 0;
  if (pMetadata) *pMetadata = KEMUFrameMetadata();
  if (!pSize || !m_hThread || m_videoEnded) return false;

  KEMUFrameEntry entry;
  if (!m_videoQueue.Take(&entry, m_hStop, hWake)) return false;
  if (entry.end) {
    m_videoEnded = true;
    return false;
  }

  const CKEMUFrameHeader& frame = entry.header;
  const BYTE* pPayload = entry.payload.get();
  const DWORD payloadLength = frame.m_payloadLength;
  if (pTimecode) *pTimecode = frame.m_timecode;

  const ImxFrameSize* pImx = FindImxSize(frame.m_format);
  if (payloadLength == 0) {
    // An empty frame of any code, "ar32" too, is an empty sample, which keeps its slot with the picture before it.
    *pSize = 0;
  } else if (frame.m_format == KEMUFourCC("ar32")) {
    const DWORD width = m_pVideoTrack ? m_pVideoTrack->m_width : 0;
    const DWORD height = m_pVideoTrack ? m_pVideoTrack->m_height : 0;
    const ULONGLONG size = (ULONGLONG)width * height * 3;
    *pSize = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (DWORD)size;
    if (pBuffer && size <= cbBuffer) ConvertArgbToBottomUpBgr(pPayload, payloadLength, width, height, pBuffer);
  } else if (pImx && payloadLength >= kImxKlvPrefix && std::memcmp(pPayload, kImxKlvKey, 4) == 0) {
    // A short frame is padded with zeros up to the fixed size rather than read past its end.
    *pSize = pImx->bytes;
    if (pBuffer && pImx->bytes <= cbBuffer) {
      const DWORD copied = std::min(pImx->bytes, payloadLength - kImxKlvPrefix);
      std::memcpy(pBuffer, pPayload + kImxKlvPrefix, copied);
      std::memset(pBuffer + copied, 0, pImx->bytes - copied);
    }
  } else {
    *pSize = payloadLength;
    if (pBuffer && payloadLength <= cbBuffer && payloadLength) std::memcpy(pBuffer, pPayload, payloadLength);
  }

  if (pMetadata) {
    for (const CKEMUMetaPair& pair : frame.m_pairs) {
      const bool metaAtom = pair.m_nameLength == 9 && pair.NameBeginsWith("meta_atom", 9);
      if (!metaAtom && !pair.NameBeginsWith("atom", 4) && !pair.NameBeginsWith("mota", 4)) continue;
      if (pair.ValueBeginsWith(kBlobTag, 4)) {
        pMetadata->kind = KEMUFrameMetadata::Kind::Blob;
        pMetadata->blob.assign(pair.Value(), pair.Value() + pair.m_valueLength);
      } else {
        pMetadata->kind = KEMUFrameMetadata::Kind::EmptyRecord;
        pMetadata->blob.clear();
      }
    }
  }

  RecyclePayload(m_videoQueue, m_videoPayloads, entry);
  SetEvent(m_hFrameTaken);
  return true;
}

bool CKEMUFileReader::GetNextAudioSample(BYTE* pBuffer, DWORD cbBuffer, DWORD* pSize, HANDLE hWake) {
  if (pSize) *pSize = 0;
  if (!pBuffer || !pSize || !m_hThread || !m_pAudioTrack || m_audioEnded) return false;

  const ULONGLONG channels = m_pAudioTrack->m_channels;
  const ULONGLONG slotBytes = m_pAudioTrack->m_bytesPerSample;
  const ULONGLONG perSecond = channels * (ULONGLONG)m_pAudioTrack->m_sampleRate;
  ULONGLONG placed = 0;
  ULONGLONG written = 0;

  while (placed < perSecond) {
    if (!m_haveAudioFrame) {
      if (!m_audioQueue.Take(&m_audioFrame, m_hStop, hWake)) {
        if (hWake && WaitForSingleObject(hWake, 0) == WAIT_OBJECT_0) return false;
        break;
      }
      if (m_audioFrame.end) {
        m_audioFrame = KEMUFrameEntry();
        m_audioEnded = true;
        break;
      }
      m_haveAudioFrame = true;
      m_audioOffset = 0;
    }

    const DWORD payloadLength = m_audioFrame.header.m_payloadLength;
    const PcmSampleFormat* pFormat = FindPcmFormat(m_audioFrame.header.m_format);
    // A format whose values do not fit the track's sample slot is skipped like an unknown one.
    const bool usable = pFormat && pFormat->inputBytes <= slotBytes;
    bool bufferFull = false;
    if (usable) {
      const ULONGLONG outBytes = pFormat->kind == PcmSampleKind::Int24 ? slotBytes : 2;
      const ULONGLONG available = (payloadLength - m_audioOffset) / slotBytes;
      // Media samples end on whole sample frames.
      ULONGLONG limit = placed + (cbBuffer - written) / outBytes;
      limit = std::min(perSecond, limit - limit % channels);
      const ULONGLONG count = std::min(available, limit > placed ? limit - placed : 0);
      const BYTE* in = m_audioFrame.payload.get() + m_audioOffset;
      BYTE* out = pBuffer + written;
      for (ULONGLONG i = 0; i < count; ++i, in += slotBytes, out += outBytes)
        ConvertSample(*pFormat, in, out, (DWORD)outBytes);
      m_audioOffset += (DWORD)(count * slotBytes);
      placed += count;
      written += count * outBytes;
      bufferFull = count < available;
    }
    if (!usable || payloadLength - m_audioOffset < slotBytes) {
      RecyclePayload(m_audioQueue, m_audioPayloads, m_audioFrame);
      m_haveAudioFrame = false;
      SetEvent(m_hFrameTaken);
    }
    if (bufferFull) break;
  }

  *pSize = (DWORD)written;
  return written != 0;
}
