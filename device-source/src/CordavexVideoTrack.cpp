#include "CordavexVideoTrack.h"

#include "CaptureErrors.h"
#include "CordavexSession.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

// The spool is read back in blocks of the slot size, as it was written: a block is on disk once the slot
// that holds a frame's end is. The window holds the largest frame and the block read after it.
DWORD SpoolBlocks(DWORD slotSize) {
  return slotSize ? (CAPTURE_MAX_VIDEO_FRAME + slotSize - 1) / slotSize + 1 : 0;
}
static_assert(CAPTURE_MAX_FRAME_HEADER <= CAPTURE_MAX_VIDEO_FRAME);

constexpr char kSettingsKey[] = "Software\\Ombrevia\\Zarn Server\\Settings";
constexpr char kSpoolPrefix[] = "fj";
constexpr char kDebugSuffix[] = ".debug";
// A metadata blob begins with the word 'atom' stored little-endian.
constexpr BYTE kBlobTag[4] = {'m', 'o', 't', 'a'};
constexpr char kMetaAtomPair[] = "meta_atom";

std::string TempFolder() {
  char folder[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  return length > 0 && length < sizeof folder ? std::string(folder, length) : std::string();
}

std::string JoinPath(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') return folder + "\\" + name;
  return folder + name;
}

bool EqualNoCase(const char* text, const char* expected, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower((unsigned char)text[i]) != std::tolower((unsigned char)expected[i])) return false;
  }
  return true;
}

// The settings of the spool file: the folder ("" for the temporary folder) and whether to preallocate.
void ReadSpoolSettings(std::string* pFolder, bool* pPreallocate) {
  pFolder->clear();
  *pPreallocate = false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  char folder[257] = {};
  DWORD size = 256, type = 0;
  if (RegQueryValueExA(key, "cordavex.decode.tempfilepath", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ)
    *pFolder = std::string(folder, strnlen(folder, size));
  DWORD preallocate = 0;
  size = sizeof preallocate;
  if (RegQueryValueExA(key, "cordavex.decode.preallocatefile", nullptr, &type, reinterpret_cast<BYTE*>(&preallocate),
                       &size) == ERROR_SUCCESS &&
      type == REG_DWORD && preallocate != 0)
    *pPreallocate = true;
  RegCloseKey(key);
}

bool DebuggingAskedFor() {
  const char* debug = std::getenv("ZARN_DEBUG");
  return debug && *debug;
}

void SwapSampleBytes(BYTE* data, DWORD length) {
  for (DWORD i = 0; i + 1 < length; i += 2) std::swap(data[i], data[i + 1]);
}

}  // namespace

bool IsCaptureSpoolFileName(const char* name) {
  if (!EqualNoCase(name, kSpoolPrefix, 2)) return false;
  size_t at = 2, digits = 0;
  while (std::isxdigit((unsigned char)name[at]) && digits < 4) ++at, ++digits;
  if (digits == 0 || std::strlen(name + at) < 4 || !EqualNoCase(name + at, ".tmp", 4)) return false;
  at += 4;
  return name[at] == '\0' || (std::strlen(name + at) == 6 && EqualNoCase(name + at, kDebugSuffix, 6));
}

void DeleteStaleSpoolFiles(const std::string& folder) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(JoinPath(folder, "fj*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // Another capture's spool is held open without delete sharing: its deletion is refused.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsCaptureSpoolFileName(found.cFileName))
      DeleteFileA(JoinPath(folder, found.cFileName).c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

CCordavexVideoTrack::CCordavexVideoTrack()
    : CCordavexTrack(0, CaptureDefaultLimits().videoSlotSize),
      m_firstSlotsWritten(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_reader(m_ring.SlotSize(), SpoolBlocks(m_ring.SlotSize()), CAPTURE_MAX_VIDEO_FRAME,
               [this](BYTE* pBlock, DWORD size) { return FetchBlock(pBlock, size); }),
      m_audioScratch(new BYTE[CAPTURE_AUDIO_SCRATCH_SIZE]) {}

CCordavexVideoTrack::~CCordavexVideoTrack() {
  EndThreads();
  OutputDebugStringA("~CCordavexVideoTrack");
  for (HANDLE* h : {&m_hReader, &m_hWriter}) {
    if (*h != INVALID_HANDLE_VALUE) CloseHandle(*h);
    *h = INVALID_HANDLE_VALUE;
  }
  if (m_firstSlotsWritten) CloseHandle(m_firstSlotsWritten);
  if (m_pSession) {
    // Nothing reads the spool back any more: the audio pin gets what it has, then the end.
    m_pSession->EndAudio();
    m_pSession->CloseLog();
  }
  if (m_spoolName.empty()) return;
  if (!m_keepSpool) DeleteFileA(m_spoolName.c_str());
  // The log is for debugging: it stays only when debugging is asked for.
  if (!DebuggingAskedFor()) DeleteFileA((m_spoolName + kDebugSuffix).c_str());
}

void CCordavexVideoTrack::EndThreads() {
  if (!m_hReceiveThread && !m_hWriterThread) return;
  SetEvent(m_stopRequest);
  // The receive thread leaves the session's receive loop when the session stops, flushes the ring and
  // waits for the writer, which ends at the flush's end marker.
  m_pSession->Stop();
  for (HANDLE* thread : {&m_hReceiveThread, &m_hWriterThread}) {
    if (!*thread) continue;
    WaitForSingleObject(*thread, INFINITE);
    CloseHandle(*thread);
    *thread = nullptr;
  }
}

HRESULT CCordavexVideoTrack::ChooseSpoolFile() {
  const std::string original = m_pSession->Owner()->OriginalPath();
  if (!original.empty()) {
    if (original.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    m_spoolName = original;
    m_keepSpool = true;
    return S_OK;
  }
  std::string folder;
  ReadSpoolSettings(&folder, &m_preallocate);
  if (folder.empty()) folder = TempFolder();
  char name[MAX_PATH];
  DeleteStaleSpoolFiles(folder);
  if (!GetTempFileNameA(folder.c_str(), kSpoolPrefix, 0, name)) {
    folder = TempFolder();
    DeleteStaleSpoolFiles(folder);
    if (!GetTempFileNameA(folder.c_str(), kSpoolPrefix, 0, name)) return HRESULT_FROM_WIN32(GetLastError());
  }
  m_spoolName = name;
  return S_OK;
}

HRESULT CCordavexVideoTrack::Init(CCordavexSession* pSession) {
  if (!pSession) return E_POINTER;
  if (m_pSession) return E_UNEXPECTED;
  m_pSession = pSession;
  if (!m_ring.IsValid() || !m_reader.IsValid() || !m_audioScratch || !m_firstSlotsWritten) return E_OUTOFMEMORY;
  m_frameDuration = pSession->IsPal() ? kPalFrameDuration : kNtscFrameDuration;
  HRESULT hr = ChooseSpoolFile();
  if (FAILED(hr)) return hr;

  const HANDLE log = CreateFileA((m_spoolName + kDebugSuffix).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log != INVALID_HANDLE_VALUE) pSession->SetLog(log);
  // Neither handle shares delete: another capture's clean-up cannot take the spool while it is in use.
  m_hWriter = CreateFileA(m_spoolName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_FLAG_NO_BUFFERING, nullptr);
  if (m_hWriter != INVALID_HANDLE_VALUE)
    m_hReader = CreateFileA(m_spoolName.c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (m_hReader == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());

  // A reader that comes before the receive thread waits for it.
  ResetEvent(m_receiveDone);
  m_hWriterThread = CreateThread(nullptr, 0, FileWriteThreadProc, this, 0, nullptr);
  if (!m_hWriterThread) {
    hr = HRESULT_FROM_WIN32(GetLastError());
    SetEvent(m_receiveDone);
    return hr;
  }
  m_hReceiveThread = CreateThread(nullptr, 0, ReceiveThreadProc, this, CREATE_SUSPENDED, nullptr);
  if (!m_hReceiveThread) {
    hr = HRESULT_FROM_WIN32(GetLastError());
    m_ring.Write(nullptr, 0);   // the writer ends at the end marker
    WaitForSingleObject(m_hWriterThread, INFINITE);
    CloseHandle(m_hWriterThread);
    m_hWriterThread = nullptr;
    SetEvent(m_receiveDone);
    return hr;
  }
  if (!SetThreadPriority(m_hReceiveThread, THREAD_PRIORITY_TIME_CRITICAL))
    OutputDebugStringA("CCordavexVideoTrack::Init() : SetThreadPriority() failed\n");
  ResumeThread(m_hReceiveThread);
  return S_OK;
}

HRESULT CCordavexVideoTrack::Stop() {
  const HRESULT hr = CCordavexTrack::Stop();
  if (SUCCEEDED(hr)) m_sampleIndex = 0;
  return hr;
}

void CCordavexVideoTrack::PreallocateIfWanted() {
  if (!m_preallocate) return;
  const ULONGLONG size = ((ULONGLONG)m_frameCount.load() * 0xFC000 / 8192 + 1) * 8192;
  LARGE_INTEGER at, now{};
  at.QuadPart = (LONGLONG)size;
  SetFilePointerEx(m_hWriter, at, &now, FILE_BEGIN);
  SetEndOfFile(m_hWriter);
  at.QuadPart = 0;
  SetFilePointerEx(m_hWriter, at, nullptr, FILE_BEGIN);
  char text[96];
  std::snprintf(text, sizeof text, "Preallocating Video File %d %d %d", (int)size, (int)now.u.LowPart,
                (int)now.u.HighPart);
  OutputDebugStringA(text);
}

DWORD WINAPI CCordavexVideoTrack::ReceiveThreadProc(LPVOID pParam) {
  static_cast<CCordavexVideoTrack*>(pParam)->Receive();
  return 0;
}

DWORD WINAPI CCordavexVideoTrack::FileWriteThreadProc(LPVOID pParam) {
  static_cast<CCordavexVideoTrack*>(pParam)->WriteSlots();
  return 0;
}

void CCordavexVideoTrack::Receive() {
  if (m_pSession->ReceiveVideo(OnKemuData, this) != S_OK && !m_aborted && !m_spoolFailed)
    Disconnected(CaptureErrorText(E_CAPTURE_DISCONNECTED));
  if (!m_flushed) {
    // The final flush waits for the writer to make room; the writer takes slots until the end marker.
    while (!m_ring.Write(nullptr, 0)) m_ring.WaitForTaken(INFINITE, m_writerDone);
    m_flushed = true;
  }
  // A capture that failed before the device sent anything has its report already. One frame is a frame
  // received, though it does not count as data seen.
  if (m_chunksReceived == 0 && !m_pSession->IsStopping() && m_pSession->Result() == S_OK) {
    const CordavexLabel label = m_pSession->Owner()->GetLabel();
    m_pSession->Owner()->ReportError(NoFramesText(label.markIn, label.markOut).c_str(), E_FAIL);
  }
  WaitForSingleObject(m_writerDone, INFINITE);
  SetEvent(m_receiveDone);
}

BYTE* CCordavexVideoTrack::OnKemuData(BYTE* data, DWORD length, void* user) {
  static_cast<CCordavexVideoTrack*>(user)->OnData(data, length);
  return nullptr;
}

void CCordavexVideoTrack::OnData(const BYTE* data, DWORD length) {
  if (!m_headerWritten) {
    m_headerWritten = true;
    if (m_pSession->HeaderLength()) m_ring.Write(m_pSession->HeaderCopy(), m_pSession->HeaderLength(), false);
  }
  // The first chunk is data too: a device that stalls after it has stopped sending, and a capture of one frame
  // received a frame.
  if (length != 0) m_dataSeen = true;
  if (length != 0) {
    ++m_chunksReceived;
    if (m_spoolFailed) m_aborted = true;
    if (m_aborted) return;
    if (!m_ring.Write(data, length)) Overrun();
  } else if (m_dataSeen && !m_aborted) {
    StoppedSending();
  }
}

void CCordavexVideoTrack::Overrun() {
  // The chunk that found the ring full is lost, and so is everything after it: the capture is aborted.
  m_aborted = true;
  ICordavexCaptureOwner* owner = m_pSession->Owner();
  m_pSession->Log("Cannot write to disk fast enough");
  owner->MarkFailed();
  m_pSession->SetResult(E_CAPTURE_DISK_TOO_SLOW);
  OutputDebugStringA("Abort signalled for disk overrun");
  SetEvent(m_abort);
  const HANDLE waits[] = {m_abortAcknowledged, m_pSession->ExitEvent()};
  DWORD woke = WaitForMultipleObjects(2, waits, FALSE, m_limits.abortAcknowledgeWaitMs);
  if (woke == WAIT_OBJECT_0) {
    owner->ReportError(u"Unable to write to disk at this bit rate", E_CAPTURE_DISK_TOO_SLOW);
    m_pSession->SendTeardown();
    return;
  }
  // The reader does not come to see the abort: end its streams from here.
  for (bool first = true; woke == WAIT_TIMEOUT; first = false) {
    OutputDebugStringA("Abort signalled for disk overrun");
    SetEvent(m_abort);
    if (!m_flushed) m_flushed = m_ring.Write(nullptr, 0);
    m_pSession->EndAudio();
    owner->ReleasePacingHold();
    if (first) {
      owner->EndBlankFeed();
      owner->ReportError(u"Not enough system resources for realtime process", E_CAPTURE_DISK_TOO_SLOW);
      m_pSession->SendTeardown();
      m_pSession->CloseControl();
    }
    woke = WaitForMultipleObjects(2, waits, FALSE, m_limits.abortAcknowledgeWaitMs);
  }
}

void CCordavexVideoTrack::Disconnected(const std::u16string& text) {
  m_aborted = true;
  m_pSession->Log("Abort signalled for disconnect");
  OutputDebugStringA("Abort signalled for disconnected");
  SetEvent(m_abort);
  m_pSession->SetResult(E_CAPTURE_DISCONNECTED);
  m_pSession->Owner()->ReportError(text.c_str(), E_CAPTURE_DISCONNECTED);
  // Ends the session's wait for the device's end of the stream.
  m_pSession->CloseControl();
}

void CCordavexVideoTrack::StoppedSending() {
  Disconnected(CaptureStoppedSendingText(m_limits.dataReceiveTimeoutMs));
  // Another silence as long would only repeat the verdict: the pins end with what arrived.
  m_pSession->EndReceiveAtDataEnd();
}

void CCordavexVideoTrack::SpoolWriteFailed(DWORD error) {
  m_spoolFailed = true;
  m_pSession->Log("Cannot write to disk");
  // The write's own cause: a disk that failed is no disk too slow for the stream.
  const HRESULT hr = error == ERROR_HANDLE_DISK_FULL ? HRESULT_FROM_WIN32(ERROR_DISK_FULL)
                     : error != ERROR_SUCCESS        ? HRESULT_FROM_WIN32(error)
                                                     : E_FAIL;
  m_pSession->SetResult(hr);
  // The filter aborts the read-back, which still delivers the frames on disk.
  ICordavexCaptureOwner* owner = m_pSession->Owner();
  owner->ReportError(owner->DiskFailureText(m_spoolName, hr).c_str(), hr);
  // The device stops sending; the control connection's end ends the session's wait for the end of the stream,
  // and the data connection's end the receive loop, whose end ends the pins.
  m_pSession->SendTeardown();
  m_pSession->CloseControl();
  m_pSession->EndReceiveAtDataEnd();
}

BOOL CCordavexVideoTrack::WriteSpool(const BYTE* data, DWORD length) {
  DWORD written = 0;
  return WriteFile(m_hWriter, data, length, &written, nullptr) && written == length;
}

void CCordavexVideoTrack::WriteSlots() {
  for (DWORD written = 0;;) {
    WaitForSingleObject(m_ring.FilledSlots(), INFINITE);
    const CBufferRing::Slot& slot = m_ring.Take();
    if (slot.length == 0) break;
    // After a failed write the slots are only taken, so that the receive side can still flush the ring.
    if (m_spoolFailed) continue;
    if (!WriteSpool(slot.buffer, slot.length)) {
      const DWORD error = GetLastError();
      OutputDebugStringA("CCordavexVideoTrack::FileWriteThreadProc - WriteFile failed\n");
      SpoolWriteFailed(error);
      continue;
    }
    // Frames count on disk only: the reader never reads a frame before its last byte is written.
    if (slot.frames) ReleaseSemaphore(m_framesAvailable, (LONG)slot.frames, nullptr);
    if (++written >= 2) SetEvent(m_firstSlotsWritten);
  }
  SetEvent(m_firstSlotsWritten);
  OutputDebugStringA("CCordavexVideoTrack::FileWriteThreadProc - Video queue flushed");
  SetEvent(m_writerDone);
}

DWORD CCordavexVideoTrack::FetchBlock(BYTE* pBlock, DWORD size) {
  DWORD got = 0;
  if (!ReadFile(m_hReader, pBlock, size, &got, nullptr)) got = 0;
  for (DWORD retry = 0; got < size && retry < m_limits.spoolReadRetries; ++retry) {
    Sleep(m_limits.spoolRetrySleepMs);
    DWORD more = 0;
    if (ReadFile(m_hReader, pBlock + got, size - got, &more, nullptr)) got += more;
  }
  return got;
}

int CCordavexVideoTrack::GetNextMediaSample(BYTE* pBuffer, DWORD cbBuffer, DWORD* pSize, LONGLONG* pIndex,
                                            DWORD* pTimecode, KEMUFrameMetadata* pMetadata, HANDLE hWake) {
  if (!pSize || !pIndex || !pTimecode || !pMetadata) return 1;
  *pSize = 0;
  *pTimecode = 0;
  *pMetadata = KEMUFrameMetadata();
  if (!m_hReceiveThread) return 1;

  // An abort is acknowledged, not obeyed at once: the frames that reached the ring before it are still read,
  // up to the end the receive side makes by flushing the ring (the partial slot, then the end marker).
  for (;;) {
    constexpr DWORD kNone = 0xFFFFFFFF;
    HANDLE waits[4] = {m_framesAvailable, m_receiveDone};
    DWORD count = 2, abortAt = kNone, wakeAt = kNone;
    if (!m_abortSeen) waits[abortAt = count++] = m_abort;
    if (hWake) waits[wakeAt = count++] = hWake;
    const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, INFINITE) - WAIT_OBJECT_0;
    if (woke == 0) break;
    if (woke == wakeAt) return 1;
    if (woke == abortAt) {
      OutputDebugStringA("GetNextMediaSample reads what arrived before the abort");
      m_abortSeen = true;
      SetEvent(m_abortAcknowledged);
      continue;
    }
    OutputDebugStringA(m_abortSeen ? "GetNextMediaSample returns FALSE because of abort"
                                   : "GetNextMediaSample returns FALSE");
    m_pSession->EndAudio();
    return 1;
  }

  if (m_firstRead) {
    const HANDLE first[] = {m_firstSlotsWritten, hWake};
    if (WaitForMultipleObjects(hWake ? 2 : 1, first, FALSE, INFINITE) != WAIT_OBJECT_0) {
      ReleaseSemaphore(m_framesAvailable, 1, nullptr);   // the frame is still to be read
      return 1;
    }
    m_firstRead = false;
    m_reader.SkipStreamHeader();
  }

  CKEMUFrameHeader frame;
  DWORD size = 0;
  const DWORD version = m_pSession->StreamVersion();
  const DWORD type = m_reader.ReadFrame(version, &frame, pBuffer, pBuffer ? cbBuffer : 0, &size);
  if (type != KEMU_TYPE_VIDEO) {
    // After the last frame the spool holds zeros: the normal end of the stream comes this way.
    char text[96];
    char tag[5] = {(char)(type >> 24), (char)(type >> 16), (char)(type >> 8), (char)type, '\0'};
    std::snprintf(text, sizeof text, "%s2 GetNextMediaSample returns FALSE - no KEMU video frame header", tag);
    OutputDebugStringA(text);
    m_pSession->SetResult(E_FAIL);
    m_pSession->EndAudio();
    return 1;
  }

  if (m_pSession->AbortOnDroppedFrame() && frame.m_sequence != m_lastSequence + 1) {
    OutputDebugStringA("Abort signalled for dropped frame");
    SetEvent(m_abort);
    m_pSession->SetResult(E_CAPTURE_FRAME_DROPPED);
    m_pSession->Owner()->ReportError(u"Cordavex dropped a frame", E_CAPTURE_FRAME_DROPPED);
    m_pSession->CloseControl();
  }
  m_lastSequence = frame.m_sequence;
  *pSize = size;
  *pTimecode = frame.m_timecode;
  *pIndex = m_sampleIndex++;
  for (const CKEMUMetaPair& pair : frame.m_pairs) {
    if (pair.m_nameLength != sizeof kMetaAtomPair - 1 || !pair.NameBeginsWith(kMetaAtomPair, sizeof kMetaAtomPair - 1))
      continue;
    if (pair.ValueBeginsWith(kBlobTag, sizeof kBlobTag)) {
      pMetadata->kind = KEMUFrameMetadata::Kind::Blob;
      pMetadata->blob.assign(pair.Value(), pair.Value() + pair.m_valueLength);
    } else {
      pMetadata->kind = KEMUFrameMetadata::Kind::EmptyRecord;
      pMetadata->blob.clear();
    }
  }

  CKEMUFrameHeader audio;
  DWORD audioSize = 0;
  if (m_reader.ReadFrame(version, &audio, m_audioScratch.get(), CAPTURE_AUDIO_SCRATCH_SIZE, &audioSize) !=
      KEMU_TYPE_AUDIO) {
    OutputDebugStringA("GetNextMediaSample returns FALSE - no KEMU audio frame header");
    m_pSession->EndAudio();
    return 1;
  }
  // The device sends 16-bit big-endian samples, whatever the frame's format code says.
  SwapSampleBytes(m_audioScratch.get(), audioSize);
  m_pSession->WriteAudio(m_audioScratch.get(), audioSize);
  return 0;
}
