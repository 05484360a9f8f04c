// The recording side of one capture into a target file: the receive thread takes the chunks of the data
// connection into the capture ring, the writer thread writes the ring's full slots to the target file. The
// target receives the stream header as the SDP carried it, the stream data as received, a fail record where
// the capture aborted, and zeros up to the end of the last slot: a KEMU file a reader can follow while it
// grows.
#pragma once

#include "BufferRing.h"
#include "KEMUFormat.h"

#include <windows.h>

#include <string>
#include <string_view>

class CCordavexSession;

class CCordavexVideoTrack {
 public:
  explicit CCordavexVideoTrack(DWORD slotSize);
  // Stops the capture threads and joins them; the session must be shut down first and live until then.
  ~CCordavexVideoTrack();
  CCordavexVideoTrack(const CCordavexVideoTrack&) = delete;
  CCordavexVideoTrack& operator=(const CCordavexVideoTrack&) = delete;

  // Creates the target file (the job's local path) and, when ZARN_DEBUG is set, its ".debug" log, which it
  // gives to the session, and starts the receive and writer threads. A target that cannot be created is
  // reported as the job's failure.
  HRESULT Init(CCordavexSession* pSession);
  // Asks the receive thread to end once it no longer receives (the writer ends after the ring's last slot)
  // and waits up to 10 s for it: E_FAIL when it has not ended.
  HRESULT Stop();

  // The receiver's callback: the track's OnData. Returns null: the receiver keeps its buffer.
  static BYTE* OnKemuData(BYTE* data, DWORD length, void* user);
  // A chunk (length 0: a receive time-out), on the receive thread.
  void OnData(const BYTE* data, DWORD length);

 private:
  static DWORD WINAPI ReceiveThreadProc(LPVOID self);
  static DWORD WINAPI FileWriteThreadProc(LPVOID self);
  void ReceiveThread();
  void FileWriteThread();

  // Aborts the capture: the fail record goes to the ring (or waits there for room), the failure to the
  // session and the job. Once aborted the track keeps no more data.
  void AbortForDisk();
  void AbortForDisconnect(std::u16string_view text);
  void Abort(DWORD reason, HRESULT hr, std::u16string_view text, const char* debugLine);
  void QueueFailRecord(DWORD reason);

  CCordavexSession* m_pSession = nullptr;
  HANDLE m_target = INVALID_HANDLE_VALUE;
  HANDLE m_log = INVALID_HANDLE_VALUE;
  HANDLE m_receiveThread = nullptr;
  HANDLE m_writerThread = nullptr;
  HANDLE m_stopRequest;
  HANDLE m_receiveDone;
  HANDLE m_writerDone;
  HANDLE m_abandon;            // tells a writer without a receive thread to end
  HANDLE m_framesAvailable;    // released by the writer with each slot's frames; nobody here waits on it
  CBufferRing m_ring;
  ULONGLONG m_chunks = 0;   // received with data, on the receive thread
  BYTE m_dataSeen = 0;
  BYTE m_headerWritten = 0;
  bool m_aborted = false;
};
