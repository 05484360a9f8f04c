#include "StreamReceiver.h"

#include "CaptureErrors.h"
#include "ChunkReader.h"
#include "PendingSignals.h"

#include <algorithm>
#include <cstdio>

namespace {

// Asked of the socket per receive.
constexpr size_t kReceiveSize = 0x10000;
// Room for a length line with its CR LF and more.
constexpr DWORD kMinBufferSize = 16;

}  // namespace

HRESULT ReceiveKemuResult(int lastError) {
  return lastError == 0 ? S_OK : E_CAPTURE_DISCONNECTED;
}

std::u16string CaptureStoppedSendingText(DWORD timeoutMs) {
  // The setting's own length, to the millisecond, as the other time-out lines give theirs.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.10g", timeoutMs / 1000.0);
  return u"Cordavex stopped sending (no data for " + win32::Utf8ToWide(seconds) + u" s)";
}

CStreamReceiver::CStreamReceiver()
    : m_stop(CreateSemaphoreA(nullptr, 0, 1, nullptr)),
      m_done(CreateSemaphoreA(nullptr, 0, 1, nullptr)),
      m_limits(DeviceNetworkDefaultLimits()) {}

CStreamReceiver::~CStreamReceiver() {
  CloseHandle(m_stop);
  CloseHandle(m_done);
}

void CStreamReceiver::SetBuffer(BYTE* buffer, DWORD size) {
  m_buffer = buffer;
  m_bufferSize = size;
}

void CStreamReceiver::SetCallback(KemuDataCallback callback, void* user) {
  m_callback = callback;
  m_user = user;
}

bool CStreamReceiver::StopRequested(DWORD waitMs) {
  // Cancel sets the flag before it signals: a signal the loop's start took away still leaves the flag.
  return m_cancelled.load() || WaitForSingleObject(m_stop, waitMs) == WAIT_OBJECT_0;
}

int CStreamReceiver::AwaitStopAfterClose(SOCKET s) {
  DWORD timeoutMs = 0;
  int size = sizeof timeoutMs;
  if (getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeoutMs), &size) != 0) timeoutMs = 0;
  return StopRequested(timeoutMs ? timeoutMs : INFINITE) ? 0 : KEMU_RECEIVE_CLOSED;
}

int CStreamReceiver::ReceiveKemu(SOCKET s) {
  int type = 0, size = sizeof type;
  if (!m_buffer || m_bufferSize < kMinBufferSize ||
      getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) != 0 || type != SOCK_STREAM)
    return KEMU_RECEIVE_NOT_READY;
  // Signals left from an earlier loop go first, so that a Stop made once the loop runs is never taken.
  TakePending(m_done);
  TakePending(m_stop);
  m_running = true;

  CChunkReader reader(m_buffer, m_bufferSize);
  int result = 0;
  for (;;) {
    // Every complete chunk goes out before the next receive, so the last one never waits for more data.
    BYTE* payload = nullptr;
    DWORD length = 0;
    ChunkParse parse;
    while ((parse = reader.Next(&payload, &length)) == ChunkParse::Complete) {
      ++m_delivered;
      reader.Consume(m_callback ? m_callback(payload, length, m_user) : nullptr);
    }
    if (parse == ChunkParse::Corrupt) {
      result = KEMU_RECEIVE_CORRUPT;
      break;
    }

    // A stop request does not end the loop while data comes: what the device sent before it closed the
    // connection is delivered. It is honoured when the receive ends, fails or times out.
    const int room = (int)std::min(reader.Room(), kReceiveSize);
    const int received = recv(s, reinterpret_cast<char*>(reader.FreeSpace()), room, 0);
    if (received > 0) {
      reader.Received((size_t)received);
      continue;
    }
    const int error = received == 0 ? 0 : WSAGetLastError();
    const bool stop = StopRequested(0);
    // FinishAtStreamEnd sets its flag before it signals: the stop it asked for is seen with the flag.
    const bool finishing = m_finishing.load();
    if (stop && (!finishing || m_cancelled.load())) break;
    if (received == 0) {
      if (!reader.AtChunkBoundary()) {
        result = KEMU_RECEIVE_TRUNCATED;
      } else if (!finishing) {
        result = AwaitStopAfterClose(s);
      }
      break;
    }
    if (error == WSAETIMEDOUT) {
      if (m_callback) m_callback(reader.Buffer(), 0, m_user);
      // A callback that gives the stream up on its silence cancels the loop: it ends now, not a time-out later.
      if (m_cancelled.load()) break;
      continue;
    }
    result = error;
    break;
  }

  m_buffer = reader.Buffer();   // the callback may have handed over another
  ReleaseSemaphore(m_done, 1, nullptr);
  TakePending(m_stop);
  m_running = false;
  return result;
}

bool CStreamReceiver::Stop() {
  if (!m_running) return true;
  RequestStop();
  return WaitForSingleObject(m_done, m_limits.receiverStopWaitMs) == WAIT_OBJECT_0;
}

void CStreamReceiver::RequestStop() { ReleaseSemaphore(m_stop, 1, nullptr); }

void CStreamReceiver::FinishAtStreamEnd() {
  m_finishing = true;
  // Wakes a loop that saw the close and waits for a stop.
  ReleaseSemaphore(m_stop, 1, nullptr);
}

void CStreamReceiver::Cancel() {
  m_cancelled = true;
  ReleaseSemaphore(m_stop, 1, nullptr);
}
