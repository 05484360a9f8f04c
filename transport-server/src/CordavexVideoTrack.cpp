#include "CordavexVideoTrack.h"

#include "CaptureErrors.h"
#include "CaptureLimits.h"
#include "CordavexSession.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The failure of the last Win32 call, E_FAIL when it left no error code.
HRESULT LastFailure() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// The log beside the target is for debugging: it is made only when debugging is asked for.
bool DebuggingAskedFor() {
  const char* debug = std::getenv("ZARN_DEBUG");
  return debug && *debug;
}

// "Cordavex stopped sending (no data for 10 s)": a device that keeps its connections open and sends nothing.
std::u16string StallText(DWORD timeoutMs) {
  char text[96];
  std::snprintf(text, sizeof text, "Cordavex stopped sending (no data for %.10g s)", timeoutMs / 1000.0);
  return win32::Utf8ToWide(text);
}

}  // namespace

CCordavexVideoTrack::CCordavexVideoTrack(DWORD slotSize)
    : m_stopRequest(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_receiveDone(CreateEventA(nullptr, TRUE, TRUE, nullptr)),
      m_writerDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_abandon(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_framesAvailable(CreateSemaphoreA(nullptr, 0, 0x800000, nullptr)),
      m_ring(slotSize) {}

CCordavexVideoTrack::~CCordavexVideoTrack() {
  SetEvent(m_stopRequest);
  if (m_receiveThread) {
    WaitForSingleObject(m_receiveThread, INFINITE);
    CloseHandle(m_receiveThread);
  }
  // The receive thread has flushed the ring; a writer that never had one is told to end.
  SetEvent(m_abandon);
  if (m_writerThread) {
    WaitForSingleObject(m_writerThread, INFINITE);
    CloseHandle(m_writerThread);
  }
  if (m_pSession) m_pSession->SetLog(INVALID_HANDLE_VALUE);
  if (m_target != INVALID_HANDLE_VALUE) CloseHandle(m_target);
  if (m_log != INVALID_HANDLE_VALUE) CloseHandle(m_log);
  for (HANDLE h : {m_stopRequest, m_receiveDone, m_writerDone, m_abandon, m_framesAvailable}) CloseHandle(h);
}

HRESULT CCordavexVideoTrack::Init(CCordavexSession* pSession) {
  m_pSession = pSession;
  CCaptureJob& job = pSession->Job();
  const std::string& target = job.LocalPath();
  if (DebuggingAskedFor())
    m_log = CreateFileA((target + ".debug").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_log != INVALID_HANDLE_VALUE) pSession->SetLog(m_log);
  m_target = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                         FILE_FLAG_NO_BUFFERING, nullptr);
  if (m_target == INVALID_HANDLE_VALUE) job.ReportFailure(LastFailure(), u"Cannot create the target file");
  if (!m_ring.IsValid()) {
    job.ReportFailure(E_OUTOFMEMORY, u"Not enough memory for the capture buffers");
    return S_OK;
  }
  m_receiveThread = CreateThread(nullptr, 0, &CCordavexVideoTrack::ReceiveThreadProc, this, 0, nullptr);
  if (m_receiveThread) SetThreadPriority(m_receiveThread, THREAD_PRIORITY_TIME_CRITICAL);
  m_writerThread = CreateThread(nullptr, 0, &CCordavexVideoTrack::FileWriteThreadProc, this, 0, nullptr);
  return S_OK;
}

HRESULT CCordavexVideoTrack::Stop() {
  SetEvent(m_stopRequest);
  return WaitForSingleObject(m_receiveDone, 10000) == WAIT_OBJECT_0 ? S_OK : E_FAIL;
}

DWORD WINAPI CCordavexVideoTrack::ReceiveThreadProc(LPVOID self) {
  static_cast<CCordavexVideoTrack*>(self)->ReceiveThread();
  return 0;
}

DWORD WINAPI CCordavexVideoTrack::FileWriteThreadProc(LPVOID self) {
  static_cast<CCordavexVideoTrack*>(self)->FileWriteThread();
  return 0;
}

BYTE* CCordavexVideoTrack::OnKemuData(BYTE* data, DWORD length, void* user) {
  static_cast<CCordavexVideoTrack*>(user)->OnData(data, length);
  return nullptr;
}

void CCordavexVideoTrack::ReceiveThread() {
  ResetEvent(m_receiveDone);
  bool connected = false;
  const int result = m_pSession->ReceiveVideo(&CCordavexVideoTrack::OnKemuData, this, m_stopRequest, &connected);
  if (!connected) {
    // Ended before the device sent anything (a failure of the session, or the object's end): the file stays
    // empty, and the writer has nothing to wait for.
    SetEvent(m_abandon);
    WaitForSingleObject(m_writerDone, INFINITE);
    SetEvent(m_receiveDone);
    return;
  }
  // A connection that ended by itself after data, without the device's end message, lost the device; so did
  // one the device closed before the last frame once the control connection had gone. After an automation
  // capture's stop nothing more was to be kept: however the device ends its connections then, nothing is lost.
  const CCaptureJob& job = m_pSession->Job();
  const bool stopped = job.Automation() && job.Stopped();
  const bool lost = !stopped && (result != 0 || m_pSession->ClosedBeforeTheLastFrame(m_chunks));
  if (lost && m_dataSeen && !m_aborted) AbortForDisconnect(CaptureErrorText(E_CAPTURE_DISCONNECTED));
  m_pSession->ReceiveEnded();
  // Stored before the target's end is written: a client that finds the end finds every failure with it. A
  // session that gave up on a device that sent nothing has said so.
  if (!m_dataSeen && m_pSession->Result() == S_OK)
    m_pSession->Job().ReportFailure(E_FAIL, m_pSession->Job().NoFramesText());
  // The last slots, behind a fail record that still waits; the writer makes the room.
  while (!m_ring.Flush()) WaitForSingleObject(m_ring.SlotTakenEvent(), INFINITE);
  WaitForSingleObject(m_writerDone, INFINITE);
  SetEvent(m_receiveDone);
}

void CCordavexVideoTrack::OnData(const BYTE* data, DWORD length) {
  CCaptureJob& job = m_pSession->Job();
  if (job.Automation()) {
    if (!job.Started()) return;
    if (job.Stopped()) {
      m_pSession->SendTeardown();
      job.ClearStarted();
      return;
    }
  }
  if (!m_headerWritten) {
    m_headerWritten = 1;
    m_ring.Write(m_pSession->HeaderCopy(), m_pSession->HeaderCopyLength(), false);
  }
  // The first block is data too: a device that stalls after it has stopped sending, and a record of one frame
  // received a frame.
  if (length != 0) m_dataSeen = 1;
  if (m_aborted) return;
  if (length != 0) {
    m_chunks++;
    if (!m_ring.Write(data, length, true)) AbortForDisk();
  } else if (m_dataSeen) {
    // A receive time-out: the device keeps its connections and sends nothing. The loop ends now, so that the
    // fail record reaches the target after this one time-out.
    AbortForDisconnect(StallText(GetCaptureLimits().dataReceiveTimeoutMs));
    m_pSession->CutOffReceive();
  }
}

// Made in a buffer of its own (not the receiver's, which the next chunk overwrites) and queued in the ring,
// which keeps it until it has room: a full ring does not lose it.
void CCordavexVideoTrack::QueueFailRecord(DWORD reason) {
  CKEMUFrameHeader record;
  KEMUFailRecord::Build(record, reason);
  BYTE bytes[KEMU_FAIL_RECORD_SIZE];
  m_ring.QueueRecord(bytes, record.Write(bytes, sizeof bytes));
}

void CCordavexVideoTrack::AbortForDisk() {
  Sleep(GetCaptureLimits().diskAbortSleepMs);
  Abort(KEMU_FAIL_DISK, E_CAPTURE_DISK_TOO_SLOW, CaptureErrorText(E_CAPTURE_DISK_TOO_SLOW), "Abort signalled\n");
  m_pSession->SendTeardown();
}

void CCordavexVideoTrack::AbortForDisconnect(std::u16string_view text) {
  Abort(KEMU_FAIL_CONNECTION, E_CAPTURE_DISCONNECTED, text, "Abort signalled for disconnected\n");
  m_pSession->CloseControlSocket();
}

void CCordavexVideoTrack::Abort(DWORD reason, HRESULT hr, std::u16string_view text, const char* debugLine) {
  m_aborted = true;
  // The failure goes first: a client that finds the fail record in the target finds the failure too.
  m_pSession->SetResult(hr);
  m_pSession->Job().ReportFailure(hr, text);
  QueueFailRecord(reason);
  OutputDebugStringA(debugLine);
}

void CCordavexVideoTrack::FileWriteThread() {
  DWORD slotsWritten = 0;
  bool writeFailed = false;
  for (;;) {
    const CBufferRing::Slot* slot = m_ring.Take(m_abandon);
    if (!slot || slot->length == 0) break;
    if (m_target != INVALID_HANDLE_VALUE && !writeFailed) {
      DWORD written = 0;
      if (!WriteFile(m_target, slot->buffer, slot->length, &written, nullptr) || written != slot->length) {
        // Nothing after a gap is worth keeping: the job fails and the rest of the ring is let go.
        writeFailed = true;
        m_pSession->Job().ReportFailure(LastFailure(), u"Cannot write to the target file");
      }
    }
    if (slot->frames) ReleaseSemaphore(m_framesAvailable, static_cast<LONG>(slot->frames), nullptr);
    if (++slotsWritten >= 2) SetEvent(m_pSession->DoneEvent());
  }
  SetEvent(m_pSession->DoneEvent());
  OutputDebugStringA("CCordavexVideoTrack::FileWriteThreadProc - Video queue flushed\n");
  SetEvent(m_writerDone);
}
