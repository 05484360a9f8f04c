// The control side of one live capture from a Cordavex device: finds the device, waits for its turn in the
// device's capture queue, negotiates the stream, connects the data connection once the video pin runs,
// plays from the label's mark-in to its mark-out, waits for the device's end of the stream and tears it
// down, all on a thread of its own. The video track's receive thread receives the stream through
// ReceiveVideo. One session per capture; it lives as long as its filter and outlives its tracks.
#pragma once

#include "CaptureLimits.h"
#include "CaptureOwner.h"
#include "CaptureQueue.h"
#include "DataSocket.h"
#include "KEMUFormat.h"
#include "RtspClient.h"
#include "TextRecordQuery.h"

#include <winsock2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CCordavexAudioTrack;

// The audio channels a stream is asked for, and the only count its audio pin takes.
constexpr DWORD kCordavexAudioChannels = 8;
class CCordavexVideoTrack;

// What the first four characters of a clip name ask of the device: the stream type text of its requests
// and the stream's bit rate.
struct CordavexStreamType {
  const char* text;
  DWORD bitRate;
};
CordavexStreamType CordavexStreamTypeOf(const char* clipName);

class CCordavexSession {
 public:
  // Raises the process to the high priority class (best effort).
  explicit CCordavexSession(ICordavexCaptureOwner* pOwner);
  // Stops the session first.
  ~CCordavexSession();
  CCordavexSession(const CCordavexSession&) = delete;
  CCordavexSession& operator=(const CCordavexSession&) = delete;

  // Takes the remote path (device name, a slash, the clip name), chooses the stream path, starts the session
  // thread and returns once the thread is ready to wait for its turn: 0, or E_CAPTURE_CANNOT_CONNECT when
  // the device could not be found; E_ABORT when the session was stopped first. A null path starts nothing
  // and returns the current result; a second Start is refused with E_UNEXPECTED.
  HRESULT Start(LPCSTR path);
  // Ends the capture: every wait of the session thread and of the receive side ends, the control and data
  // connections close, and the session thread is joined. Callable more than once and from any thread but
  // the session's and the receive thread.
  void Stop();
  bool IsStopping() const { return WaitForSingleObject(m_exit, 0) == WAIT_OBJECT_0; }
  HANDLE ExitEvent() const { return m_exit; }
  // Set when the session thread has ended.
  HANDLE DoneEvent() const { return m_done; }
  // Whether a receive loop runs on the video data connection.
  bool IsReceiving() { return m_videoData.Receiver().IsRunning(); }

  // Whether the session waits for the device's queue number to change: the device serves another capture.
  bool WaitingForTurn() const { return m_waitingForTurn.load(); }

  // The video pin's streaming thread has started: the data connection may be connected.
  void RequestConnect() { SetEvent(m_connectRequest); }

  // On the video track's receive thread: waits for the data connection, hands the track the frame count
  // of the capture (and has it preallocate its spool), and runs the chunked receive loop with the callback
  // until the connection ends. S_OK when the loop ended as the session asked (or the session stops);
  // E_CAPTURE_DISCONNECTED when the device was lost.
  HRESULT ReceiveVideo(KemuDataCallback callback, CCordavexVideoTrack* pTrack);

  // One line of the debug log: the text, CR LF, flushed. Dropped while there is no log file.
  void Log(LPCSTR text);
  void LogValue(LPCSTR format, int value);
  // The log file, opened by the video track; the session owns it from then on.
  void SetLog(HANDLE hFile);
  void CloseLog();

  // The text-record query against the device's control port.
  void QueryTextRecord(ULONG address, const char* host, char (&status)[TEXT_VALUE_SIZE],
                       char (&format)[TEXT_VALUE_SIZE]);

  // What the tracks and pins read.
  ICordavexCaptureOwner* Owner() const { return m_pOwner; }
  DWORD AudioTrackCount() const { return m_audioTrackCount; }
  bool IsPal() const { return m_pal.load(); }
  bool AbortOnDroppedFrame() const { return m_abort.load(); }
  DWORD BitRate() const { return m_bitRate; }
  LPCSTR StreamPath() const { return m_streamPath; }
  // "KEMU", the header length and the stream header from the SDP; set before the data connection is handed
  // to the receive thread.
  const BYTE* HeaderCopy() const { return m_headerCopy; }
  DWORD HeaderLength() const { return m_headerLength; }
  DWORD StreamVersion() const { return m_header.m_version; }

  // The capture's result: 0 until a failure is recorded by the session or a track. The first failure
  // stands: what follows from it does not replace its code.
  HRESULT Result() const { return m_result.load(); }
  void SetResult(HRESULT hr) {
    HRESULT none = S_OK;
    m_result.compare_exchange_strong(none, hr);
  }

  // The control connection, shared with the video track, which tears the stream down and closes the
  // connection when the capture aborts. The TEARDOWN does not wait for its answer: the session thread is the
  // one that reads the control connection.
  void SendTeardown();
  void CloseControl();
  // Ends the receive loop at the data connection's end (or its next failure or time-out) without waiting for
  // the session thread's teardown: for a capture that can keep nothing more, so that its pins end now.
  void EndReceiveAtDataEnd() { m_videoData.Receiver().Cancel(); }

  // The audio track the video read-back feeds; it registers and withdraws itself.
  void SetAudioTrack(CCordavexAudioTrack* pTrack);
  void WriteAudio(const BYTE* data, DWORD length);
  // Flushes the audio track's ring and ends its stream.
  void EndAudio();

 private:
  static DWORD WINAPI ThreadProc(LPVOID pParam);
  void Run();
  // Discovery: host, status, format and the device's address; false when the device was not found, with why.
  bool FindDevice(class CBonjourResolver& resolver, bool useQuery, std::string* pWhy);
  // The queue loop: true once the stream is set up (the control connection stays open).
  bool WaitForTurn(class CBonjourResolver& resolver, bool useQuery);
  void WaitForQueueChange(class CBonjourResolver& resolver, bool useQuery);
  // After a request of the queue's: true, with the failure reported and the control connection closed, when
  // the device did not answer it within the answer wait.
  bool FailedUnanswered();
  // TEARDOWN, waiting for the answer.
  void Teardown();
  // Whether the stream header's audio tracks carry the channels the audio pin offers; a failure otherwise.
  bool CarriesPinChannels();
  void Capture();
  // The control connection ended without the device's end message: waits for the data connection's own end
  // (a close at a chunk boundary ends the stream, a reset loses the device), cutting it off after the
  // receiver's stop wait.
  void AwaitDataEnd();
  // After the receiver's stop: waits until the receive loop handed the data connection has returned,
  // cutting the connection off when the loop outlived the stop or has yet to begin.
  void EndReceive(bool stopped);
  void ReadLabel();
  // Waits for the label event, the exit event or the label wait; false for the exit.
  bool WaitForLabel();
  void Fail(LPCSTR logLine, HRESULT hr, LPCWSTR text);
  bool OpenControl(std::string* pWhy);

  // Winsock is started for as long as the session's sockets live.
  struct CWinsockUse {
    CWinsockUse();
    ~CWinsockUse();
  } m_winsock;

  const DWORD m_audioTrackCount = 1;
  std::atomic<bool> m_pal{false};
  std::atomic<bool> m_abort{false};
  std::atomic<bool> m_anamorphic{false};
  HANDLE m_connectRequest;
  HANDLE m_videoConnected;
  HANDLE m_audioConnected;
  HANDLE m_receiveEnded;   // ReceiveVideo has returned (or never took the data connection)
  HANDLE m_ready;
  HANDLE m_exit;
  HANDLE m_done;
  ICordavexCaptureOwner* m_pOwner;
  CKEMUHeader m_header;
  BYTE m_headerCopy[CAPTURE_HEADER_COPY_SIZE] = {};
  DWORD m_headerLength = 0;
  CRtspClient m_rtsp;
  std::atomic<SOCKET> m_control{INVALID_SOCKET};
  std::atomic<HRESULT> m_result{S_OK};
  // The session cut the receive loop off while the device still sent: the stream did not end as the device
  // ended it, and the capture lost the device.
  std::atomic<bool> m_receiveCutOff{false};
  // The control connection ended without the device's end message: the data connection's end decides.
  std::atomic<bool> m_awaitingDataEnd{false};
  std::atomic<bool> m_waitingForTurn{false};
  std::mutex m_audioLock;
  CCordavexAudioTrack* m_pAudioTrack = nullptr;
  DWORD m_bitRate = 25000000;
  std::mutex m_logLock;
  HANDLE m_hLog = INVALID_HANDLE_VALUE;
  bool m_logEnabled = true;
  HANDLE m_hThread = nullptr;
  DWORD m_threadId = 0;
  std::mutex m_stopLock;
  CTextRecordQueryStop m_queryStop;   // a device named by its address may take the query and stay silent
  CDataSocket m_videoData;
  CDataSocket m_audioData;
  char m_deviceName[256] = {};
  char m_streamPath[256] = {};
  std::unique_ptr<BYTE[]> m_receiveBuffer;
  const CaptureLimits m_limits;

  // The session thread's own state.
  char m_host[HOST_NAME_SIZE] = {};
  char m_status[TEXT_VALUE_SIZE] = {};
  char m_format[TEXT_VALUE_SIZE] = {};
  ULONG m_address = 0;
  int m_videoServerPort = 0;
  int m_audioServerPort = 0;
  // The label as the session thread last read it, and its marks at the device's rate; ReceiveVideo reads the
  // marks after the hand-over.
  CordavexLabel m_label;
  TimecodeRecord m_markIn;
  TimecodeRecord m_markOut;
};
