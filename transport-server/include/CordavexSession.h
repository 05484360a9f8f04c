// The control side of one capture into a target file: finds the device, waits for its turn in the device's
// capture queue, sets the stream up, hands the data connection to the track's receive thread, plays between
// the job's marks, waits for the end of the stream and tears it down, all on a thread of its own. Failures
// go into the job (CCaptureJob), which the Transport object reports.
#pragma once

#include "CaptureJob.h"
#include "DataSocket.h"
#include "KEMUFormat.h"
#include "RtspClient.h"
#include "TextRecordQuery.h"

#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class CCordavexSession {
 public:
  static constexpr DWORD kReceiveBufferSize = 1034192;
  static constexpr DWORD kHeaderCopySize = 512;

  explicit CCordavexSession(CCaptureJob* pJob);
  // Ends the session thread wherever it waits and stops the data connection; see Shutdown.
  ~CCordavexSession();
  CCordavexSession(const CCordavexSession&) = delete;
  CCordavexSession& operator=(const CCordavexSession&) = delete;

  // Chooses the stream path from the remote path's clip code and starts the session thread; with no remote
  // path it starts nothing. Returns the session result at once (0).
  HRESULT Start(const std::string* pRemotePath);
  // Ends the capture for the object's destruction: the session thread leaves whatever it waits for, the
  // receive loop and the data connection stop. Joins the session thread.
  void Shutdown();

  // On the track's receive thread: waits for the data connection (until hStop or the session's end), then
  // runs the chunked receive loop into the callback until the connection ends. Returns the loop's result: 0
  // when the session stopped it, else why it ended by itself; *pConnected tells whether it got that far.
  int ReceiveVideo(KemuDataCallback callback, void* user, HANDLE hStop, bool* pConnected);
  // From the track's receive thread, once it has dealt with the end of the receive loop (a lost device's
  // fail record included).
  void ReceiveEnded() { SetEvent(m_receiveEnded); }
  // Whether a receive loop that ended at the device's close of the data connection, with this many chunks,
  // lost the device: the control connection ended without the device's end message, and fewer frames came
  // than PLAY asked for.
  bool ClosedBeforeTheLastFrame(ULONGLONG chunks) const;
  // From the receive thread, after a stall: the receive loop ends at once, whatever the device still holds open.
  void CutOffReceive();

  // The stream's start as the SDP carried it: "KEMU", the header length and the stream header.
  const BYTE* HeaderCopy() const { return m_headerCopy; }
  DWORD HeaderCopyLength() const { return m_headerCopyLength; }
  bool IsPal() const { return m_pal.load(); }

  CCaptureJob& Job() { return *m_pJob; }
  HRESULT Result() const { return m_result.load(); }
  void SetResult(HRESULT hr) { m_result.store(hr); }

  // From the receive thread: TEARDOWN without reading its answer, which the session thread reads with the
  // end of the stream; and the closing of the control socket, which ends the session thread's wait there.
  void SendTeardown();
  void CloseControlSocket();

  // Signalled when the session ends, and by the writer from the target's second slot on: IsFileStarted.
  HANDLE DoneEvent() const { return m_done; }

  // Signalled while the session waits for its turn in the device's capture queue (a named event its client
  // made, when there is one). The session owns the handle and lets it go once it is done with the queue, before
  // the client can learn how the capture went: the client that then closes its own handle is the last to hold
  // the event, which then goes with it.
  void SetQueueWaitEvent(HANDLE hEvent) { m_queueWait.store(hEvent); }

  // The debug log: one line each, CR LF after it, while a log file is set.
  void SetLog(HANDLE hLog);
  void Log(const char* text);
  void LogValue(const char* format, int value);

  // What Start chose: the stream type, "&channels=8&ext=KEMU", and "&frame=A720" for an anamorphic job.
  const std::string& StreamPath() const { return m_streamPath; }
  // The path of the request URLs: the stream path, then offset and preroll truncated toward zero.
  static std::string RequestPath(const std::string& streamPath, double offset, double preroll);
  // The device name and the clip code of a remote path: the text before the first "/" (then before the first
  // "\"), and the text after the last "/" (else after the last "\", else the whole path).
  static void SplitRemotePath(const std::string& path, std::string* pDevice, std::string* pClip);

 private:
  static DWORD WINAPI ThreadProcStart(LPVOID self);
  void ThreadProc();
  // The device's host name, address and text values; false when it was not found, with why.
  bool Discover(char (&host)[HOST_NAME_SIZE], ULONG* pAddress, char (&status)[TEXT_VALUE_SIZE],
                char (&format)[TEXT_VALUE_SIZE], bool* pBonjour, std::string* pWhy);
  // From the queue wait to the teardown; false when it ended with a failure of its own (Fail).
  bool Capture(char (&host)[HOST_NAME_SIZE], ULONG address, bool bonjour, char (&status)[TEXT_VALUE_SIZE],
               char (&format)[TEXT_VALUE_SIZE]);
  enum class Turn { SetUp, Exit, Failed };
  // The control connection ended without the device's end message: the data connection's own end decides
  // between a finished stream and a lost device.
  void AwaitDataEnd(DWORD waitMs);
  // After the receiver's stop: waits until the receive loop handed the data connection has returned,
  // cutting the connection off when the loop outlived the stop or has yet to begin.
  void EndReceive(bool stopped);
  // The queue rounds until the stream is set up, the session ends or the place is lost.
  Turn WaitForTurn(char (&host)[HOST_NAME_SIZE], ULONG address, bool bonjour, char (&status)[TEXT_VALUE_SIZE],
                   char (&format)[TEXT_VALUE_SIZE], int videoClientPort, int* pVideoServerPort);
  // A failure that ends the session thread: logged, stored in the session and the job, done signalled; the
  // server's lock count is left alone.
  // text: the job's error text, CaptureErrorText(hr) when empty.
  void Fail(const char* logLine, HRESULT hr, std::u16string_view text = {});
  SOCKET OpenControlSocket(ULONG address, std::string* pWhy);
  // A request of the queue's that the device did not answer within the answer wait: the control socket
  // closes, and the session ends with the failure (Exit when it is ending anyway).
  Turn FailUnanswered(ULONG address);
  // TEARDOWN, waiting for the answer.
  void Teardown();
  bool WaitOrExit(DWORD ms);

  CCaptureJob* const m_pJob;
  std::atomic<bool> m_pal{false};
  HANDLE m_connectRequest;
  HANDLE m_videoConnected;
  HANDLE m_receiveEnded;
  // The session cut the receive loop off while the device still sent: the device is lost.
  std::atomic<bool> m_receiveCutOff{false};
  std::atomic<bool> m_awaitingDataEnd{false};
  std::atomic<ULONG> m_playedFrames{0};   // what PLAY asked for; 0 when not known
  std::atomic<HANDLE> m_queueWait{nullptr};
  void ReleaseQueueWait();
  HANDLE m_offering;   // the session offers the data connection; the receive thread may take it now
  HANDLE m_exit;
  HANDLE m_done;
  CKEMUHeader m_streamHeader;
  BYTE m_headerCopy[kHeaderCopySize] = {};
  DWORD m_headerCopyLength = 0;
  CRtspClient m_rtsp;
  CTextRecordQueryStop m_queryStop;   // a device named by its address may take the query and stay silent
  std::mutex m_controlLock;   // the control socket, closed by either thread
  SOCKET m_control = INVALID_SOCKET;
  std::atomic<HRESULT> m_result{S_OK};
  std::mutex m_logLock;
  HANDLE m_log = INVALID_HANDLE_VALUE;
  HANDLE m_thread = nullptr;
  CDataSocket m_video;
  std::string m_deviceName;
  std::string m_streamPath;
  std::unique_ptr<BYTE[]> m_receiveBuffer;
};
