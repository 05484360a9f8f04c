#include "CordavexSession.h"

#include "BonjourResolver.h"
#include "CaptureErrors.h"
#include "CordavexAudioTrack.h"
#include "CordavexStreamTypes.h"
#include "CordavexVideoTrack.h"
#include "DeviceReach.h"
#include "StreamStart.h"
#include "TextRecordQuery.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr DWORD kDataSocketReceiveBuffer = 0x100000;
constexpr char kEndOfStream[] = "End of stream";

// The label's doubles are truncated toward zero; a value beyond an int is held at its edge.
int TruncateToInt(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return (-2147483647 - 1);
  return (int)value;
}

void SetSocketOption(SOCKET s, int option, DWORD value) {
  setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

CordavexStreamType CordavexStreamTypeOf(const char* clipName) {
  for (const CordavexStreamTypeEntry& entry : kCordavexStreamTypes) {
    if (std::strncmp(clipName, entry.clipPrefix, 4) == 0) return entry.type;
  }
  return kCordavexDefaultStreamType;
}

CCordavexSession::CWinsockUse::CWinsockUse() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

CCordavexSession::CWinsockUse::~CWinsockUse() { WSACleanup(); }

CCordavexSession::CCordavexSession(ICordavexCaptureOwner* pOwner)
    : m_connectRequest(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_videoConnected(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_audioConnected(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_receiveEnded(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_ready(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_exit(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_done(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_pOwner(pOwner),
      m_receiveBuffer(new BYTE[CAPTURE_RECEIVE_BUFFER_SIZE]),
      m_limits(CaptureDefaultLimits()) {
  if (!SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS))
    OutputDebugStringA("CCordavexSession::CCordavexSession() : SetPriorityClass() failed\n");
}

CCordavexSession::~CCordavexSession() {
  Stop();
  CloseLog();
  for (HANDLE h : {m_connectRequest, m_videoConnected, m_audioConnected, m_receiveEnded, m_ready, m_exit, m_done}) {
    if (h) CloseHandle(h);
  }
}

HRESULT CCordavexSession::Start(LPCSTR path) {
  if (!path) return m_result.load();
  {
    std::lock_guard<std::mutex> hold(m_stopLock);
    if (m_hThread || IsStopping()) return E_UNEXPECTED;
    // The device is the text before the first separator; the clip, after the last.
    const size_t deviceLength = std::strcspn(path, "/\\");
    if (deviceLength >= sizeof m_deviceName) return E_INVALIDARG;
    std::memcpy(m_deviceName, path, deviceLength);
    m_deviceName[deviceLength] = '\0';
    const char* clip = std::strrchr(path, '/');
    if (!clip) clip = std::strrchr(path, '\\');
    clip = clip ? clip + 1 : path;
    const CordavexStreamType type = CordavexStreamTypeOf(clip);
    m_bitRate = type.bitRate;
    std::snprintf(m_streamPath, sizeof m_streamPath, "%s&channels=%u&ext=KEMU", type.text, (unsigned)kCordavexAudioChannels);

    m_result = S_OK;
    m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, &m_threadId);
    if (!m_hThread) return HRESULT_FROM_WIN32(GetLastError());
  }
  const HANDLE waits[] = {m_ready, m_exit};
  WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  const HRESULT result = m_result.load();
  return result == S_OK && IsStopping() ? E_ABORT : result;
}

void CCordavexSession::Stop() {
  std::lock_guard<std::mutex> hold(m_stopLock);
  SetEvent(m_exit);
  // Every wait of the session thread looks at the exit event; its reads and connects on the control
  // connection end when the connection closes, and a text-record query when it is stopped.
  CloseControl();
  m_queryStop.Stop();
  if (m_hThread) {
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
}

DWORD WINAPI CCordavexSession::ThreadProc(LPVOID pParam) {
  static_cast<CCordavexSession*>(pParam)->Run();
  return 0;
}

void CCordavexSession::Fail(LPCSTR logLine, HRESULT hr, LPCWSTR text) {
  Log(logLine);
  SetResult(hr);
  m_pOwner->ReportError(text, hr);
}

bool CCordavexSession::WaitForLabel() {
  const HANDLE waits[] = {m_exit, m_pOwner->LabelEvent()};
  return WaitForMultipleObjects(2, waits, FALSE, m_limits.labelWaitMs) != WAIT_OBJECT_0;
}

void CCordavexSession::ReadLabel() {
  m_label = m_pOwner->GetLabel();
  // The marks count frames at the device's rate, known since the device was found.
  const double rate = CordavexFrameRate(m_pal.load());
  m_label.markIn.Convert(rate, &m_markIn);
  m_label.markOut.Convert(rate, &m_markOut);
  m_abort = m_label.abort;
  m_anamorphic = m_label.anamorphic;
}

void CCordavexSession::Run() {
  ResetEvent(m_done);
  ResetEvent(m_connectRequest);
  m_host[0] = m_status[0] = m_format[0] = '\0';
  {
    CBonjourResolver resolver;
    // A device named by its address is asked for its values itself, also when DNS-SD runs.
    const bool useQuery = inet_addr(m_deviceName) != INADDR_NONE || !resolver.IsAvailable();
    std::string why;
    if (!FindDevice(resolver, useQuery, &why)) {
      if (!IsStopping()) Fail("Cannot connect to cordavex #1", E_CAPTURE_CANNOT_CONNECT, CannotConnectText(why).c_str());
    } else {
      if (m_format[0] == 'P') m_pal = true;
      // The audio socket is only announced in a SETUP: the audio travels in the video stream.
      auto createDataSocket = [this](CDataSocket& data) {
        const SOCKET s = data.Create(0, nullptr);
        if (s == INVALID_SOCKET) return;
        SetSocketOption(s, SO_RCVBUF, kDataSocketReceiveBuffer);
        SetSocketOption(s, SO_RCVTIMEO, m_limits.dataReceiveTimeoutMs);
      };
      if (m_pOwner->WantsVideo()) createDataSocket(m_videoData);
      if (m_pOwner->WantsAudio()) createDataSocket(m_audioData);
      m_pOwner->SetAudioWanted();
      SetEvent(m_ready);
      if (WaitForLabel()) {
        ReadLabel();
        if (WaitForTurn(resolver, useQuery)) Capture();
      }
    }
  }
  CloseControl();
  SetEvent(m_ready);
  SetEvent(m_done);
}

bool CCordavexSession::FindDevice(CBonjourResolver& resolver, bool useQuery, std::string* pWhy) {
  const bool found =
      FindCordavex(m_deviceName, useQuery, resolver, m_exit, &m_queryStop, m_host, m_status, m_format, &m_address, pWhy);
  return found && !IsStopping();
}

bool CCordavexSession::OpenControl(std::string* pWhy) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *pWhy = "no socket for the control connection (error " + std::to_string(WSAGetLastError()) + ")";
    return false;
  }
  m_control.store(s);
  // A Stop that came before the store did not see this socket.
  if (IsStopping()) {
    CloseControl();
    return false;
  }
  if (!ConnectToControlPort(s, m_address, pWhy)) {
    CloseControl();
    return false;
  }
  return true;
}

void CCordavexSession::CloseControl() {
  const SOCKET s = m_control.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) closesocket(s);
}

bool CCordavexSession::WaitForTurn(CBonjourResolver& resolver, bool useQuery) {
  Log("Starting queue wait");
  DWORD place = 0;
  while (!IsStopping()) {
    const DWORD current = CordavexQueueNumber(m_status);
    LogValue("Current Queue = %d", (int)current);
    LogValue("Queue Value = %d", (int)place);
    const QueueTurn turn = NextQueueTurn(place, current);
    if (turn == QueueTurn::PlaceLost) {
      Fail("Missed slot", E_CAPTURE_QUEUE_PLACE_LOST, u"Cordavex lost place in queue");
      return false;
    }
    if (turn == QueueTurn::Ask) {
      std::string why;
      if (!OpenControl(&why)) {
        if (!IsStopping()) Fail("Cannot connect to cordavex #2", E_CAPTURE_CANNOT_CONNECT, CannotConnectText(why).c_str());
        return false;
      }
      char request[sizeof m_streamPath + 64];
      std::snprintf(request, sizeof request, "%s&offset=%d&preroll=%d%s", m_streamPath, TruncateToInt(m_label.offset),
                    TruncateToInt(m_label.preroll), m_anamorphic ? "&frame=A720" : "");
      bool audio = false;
      DWORD headerLength = 0;
      const int status = m_rtsp.DescribeAndSetup(
          m_host, request, m_control.load(), m_videoData.ClientPort(), &m_videoServerPort, m_audioData.ClientPort(),
          &m_audioServerPort, 0, nullptr, true, &audio, place, m_headerCopy, sizeof m_headerCopy, &headerLength);
      if (FailedUnanswered()) return false;
      const std::string answer = status == 0 ? std::string() : m_rtsp.LastStatusLine();
      m_headerLength = headerLength;
      if (headerLength >= 8) m_header.ParseStreamHeader(m_headerCopy + 8, headerLength - 8);
      if (StreamIsMissing(answer)) {
        // A stream the device does not have will not come however long the capture waits for its turn.
        Log("Stream not found");
        const std::u16string text = MissingStreamText(m_streamPath, answer);
        SetResult(E_FAIL);
        m_pOwner->ReportError(text.c_str(), E_FAIL);
        Teardown();
        CloseControl();
        return false;
      }
      SetEvent(m_ready);
      if (!WaitForLabel()) return false;
      ReadLabel();
      if (status == 0 && !CarriesPinChannels()) {
        Teardown();
        return false;
      }
      if (status == 0) return true;
      place = PlaceAfterRefusal(m_rtsp, status, place);
      if (FailedUnanswered()) return false;
      Teardown();
      CloseControl();
    }
    Log("Waiting for text record change");
    m_waitingForTurn = true;
    WaitForQueueChange(resolver, useQuery);
    m_waitingForTurn = false;
  }
  return false;
}

bool CCordavexSession::FailedUnanswered() {
  // A device that leaves a request of the queue's unanswered for the whole wait is not asked again.
  const char* method = m_rtsp.UnansweredRequest();
  if (!method) return false;
  const std::string line = std::string("No answer to ") + method;
  if (!IsStopping())
    Fail(line.c_str(), E_CAPTURE_CANNOT_CONNECT,
         CannotConnectText(UnansweredText(m_address, method, m_rtsp.LastAnswerWaitMs())).c_str());
  CloseControl();
  return true;
}

void CCordavexSession::Teardown() {
  // The capture goes on to its end without the answer: the stream is over either way.
  if (!m_rtsp.Teardown(true) && m_rtsp.UnansweredRequest()) Log("No answer to TEARDOWN");
}

bool CCordavexSession::CarriesPinChannels() {
  // The audio pin offers the channels the stream is asked for; samples of another count would be cut into
  // frames at the wrong places.
  for (const CKEMUTrack& track : m_header.m_tracks) {
    if (!track.IsAudio() || track.m_channels == kCordavexAudioChannels) continue;
    char line[96];
    std::snprintf(line, sizeof line, "Audio track of %u channels", (unsigned)track.m_channels);
    Log(line);
    const std::u16string text = u"Cordavex stream carries " + win32::Utf8ToWide(std::to_string(track.m_channels)) +
                                u" audio channels, not " + win32::Utf8ToWide(std::to_string(kCordavexAudioChannels));
    SetResult(E_FAIL);
    m_pOwner->ReportError(text.c_str(), E_FAIL);
    return false;
  }
  return true;
}

void CCordavexSession::WaitForQueueChange(CBonjourResolver& resolver, bool useQuery) {
  if (useQuery) {
    if (WaitForSingleObject(m_exit, m_limits.queueRecheckMs) == WAIT_OBJECT_0) return;
    QueryTextRecord(m_address, m_host, m_status, m_format);
  } else {
    resolver.Resolve(m_deviceName, m_host, m_status, m_format, m_limits.queueRecheckMs, m_exit);
  }
}

void CCordavexSession::Capture() {
  SetEvent(m_ready);
  Log("Waiting for connect or exit");
  const HANDLE start[] = {m_exit, m_connectRequest};
  if (WaitForMultipleObjects(2, start, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;

  const bool video = m_pOwner->WantsVideo();
  bool endedByDevice = false;   // the device's end message came
  bool connected = true;
  bool handedOver = false;
  if (video) {
    m_videoData.Connect(0, m_videoServerPort, m_address, nullptr);
    ResetEvent(m_receiveEnded);
    connected = handedOver = m_videoData.SignalConnected(0, m_exit);
  } else {
    SetEvent(m_videoConnected);
  }
  SetEvent(m_audioConnected);
  if (connected) {
    Log("Waiting for video connection");
    const HANDLE waits[] = {m_exit, m_videoConnected};
    connected = WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
  }
  if (connected) {
    Log("Waiting for audio connection");
    WaitForSingleObject(m_audioConnected, INFINITE);

    const ULONGLONG playSent = GetTickCount64();
    PlayBetweenMarks(m_rtsp, m_markIn, m_markOut);
    OutputDebugStringA("Waiting for end of stream\n");
    Log("Waiting for end of stream");
    const StreamStart start = AwaitStreamStart(m_rtsp, handedOver ? &m_videoData.Receiver() : nullptr, playSent);
    const char* text = start == StreamStart::Begun ? m_rtsp.WaitForEndOfStream() : nullptr;
    endedByDevice = start == StreamStart::Begun && !text && handedOver;
    if (start != StreamStart::Begun && !IsStopping()) {
      Log(StreamStartLogLine(start));
      SetResult(E_FAIL);
      m_pOwner->ReportError(StreamStartFailureText(start, m_rtsp).c_str(), E_FAIL);
      // Nothing came and nothing more is waited for: the receive loop ends now, and the pins with it.
      if (handedOver) {
        m_videoData.Receiver().Cancel();
        shutdown(m_videoData.ConnectedSocket(), SD_BOTH);
      }
    } else if (text && std::strncmp(text, kEndOfStream, sizeof kEndOfStream - 1) != 0) {
      SetResult(E_FAIL);
      m_pOwner->ReportError(win32::Utf8ToWide(text).c_str(), E_FAIL);
      // The stream ended with the error: the receive loop ends at the data connection's end, so that the pins
      // end with what arrived now rather than after the error events below and their pauses.
      if (handedOver) m_videoData.Receiver().FinishAtStreamEnd();
    } else if (handedOver && m_rtsp.ReadFailed() && !IsStopping() && m_result.load() == S_OK) {
      AwaitDataEnd();
    }
  }

  Log("Waiting for teardown");
  // The device ended the stream: the data connection's end is the end of the data, however long TEARDOWN
  // takes to be answered. The read-back may then reach the spool's end (its E_FAIL) before TEARDOWN is
  // answered: the result that stands is the one at the device's end, and later failures report themselves.
  std::optional<HRESULT> endResult;
  if (endedByDevice) {
    endResult = m_result.load();
    m_videoData.Receiver().RequestStop();
  }
  Teardown();
  const HRESULT result = endResult.value_or(m_result.load());
  if (result != S_OK) {
    for (int i = 0; i < 3; ++i) {
      m_pOwner->NotifyErrorAbort(result);
      if (WaitForSingleObject(m_exit, m_limits.errorEventPauseMs) == WAIT_OBJECT_0) break;
    }
  }
  if (video) {
    // An abandoned capture does not drain: the receive loop would go on as long as data comes.
    if (IsStopping()) shutdown(m_videoData.ConnectedSocket(), SD_BOTH);
    const bool stopped = m_videoData.Receiver().Stop();
    if (handedOver) EndReceive(stopped);
    m_videoData.Close();
  }
}

void CCordavexSession::AwaitDataEnd() {
  // The control connection ended without the device's end message. A device that went away may break the
  // data connection only after it: the data connection's own end tells a finished stream from a lost device,
  // and the receive loop's verdict is in the result before the error events go out.
  Log("Control connection lost, waiting for the end of the data");
  CStreamReceiver& receiver = m_videoData.Receiver();
  m_awaitingDataEnd = true;
  receiver.FinishAtStreamEnd();
  const HANDLE waits[] = {m_exit, m_receiveEnded};
  if (WaitForMultipleObjects(2, waits, FALSE, receiver.StopWaitMs()) == WAIT_TIMEOUT) EndReceive(false);
}

void CCordavexSession::EndReceive(bool stopped) {
  if (WaitForSingleObject(m_receiveEnded, 0) == WAIT_OBJECT_0) return;
  // A loop that outlived the stop's wait is taking a stream the device goes on sending after the control
  // dialogue ended (a control connection lost mid-stream); one that has not begun would wait for a stop that
  // was never given. Either is cut off, and its socket is closed only once it has returned.
  if (!stopped && !IsStopping()) {
    Log("Cutting off the data connection");
    m_receiveCutOff = true;
  }
  m_videoData.Receiver().Cancel();
  shutdown(m_videoData.ConnectedSocket(), SD_BOTH);
  WaitForSingleObject(m_receiveEnded, INFINITE);
}

HRESULT CCordavexSession::ReceiveVideo(KemuDataCallback callback, CCordavexVideoTrack* pTrack) {
  struct CEndedSignal {
    HANDLE event;
    ~CEndedSignal() { SetEvent(event); }
  } ended{m_receiveEnded};
  // A session thread that ended without handing the connection over (the device was not found, the stream
  // was refused) leaves nothing to receive.
  while (!m_videoData.WaitConnected(m_exit, m_done)) {
    if (IsStopping() || WaitForSingleObject(m_done, 0) == WAIT_OBJECT_0) return S_OK;
  }
  // A hand-over the session withdrew as it stopped is not taken up.
  if (IsStopping()) return S_OK;
  m_videoData.Receiver().SetCallback(callback, pTrack);
  m_videoData.MarkInUse();
  // The session thread wrote the label before it handed the connection over.
  pTrack->SetFrameCount(CaptureFrameCount(m_markIn, m_markOut));
  pTrack->PreallocateIfWanted();
  const SOCKET s = m_videoData.ConnectedSocket();
  SetEvent(m_videoConnected);
  m_videoData.Receiver().SetBuffer(m_receiveBuffer.get(), CAPTURE_RECEIVE_BUFFER_SIZE);
  const int error = m_videoData.Receiver().ReceiveKemu(s);
  if (error == 0) LogValue("ReceiveKemu error = %d", error);
  ResetEvent(m_videoConnected);
  if (IsStopping()) return S_OK;
  int end = m_receiveCutOff.load() ? KEMU_RECEIVE_CUT_OFF : error;
  // Without the device's end message a data connection that closed finished the stream only once every frame
  // asked for came; before that the device went away (its process ended, say), whatever the close looked like.
  if (end == 0 && m_awaitingDataEnd.load() && pTrack->ChunksReceived() < PlayedFrameCount(m_markIn, m_markOut)) {
    Log("Data connection closed before the last frame");
    end = KEMU_RECEIVE_CLOSED;
  }
  const HRESULT hr = ReceiveKemuResult(end);
  // Recorded before the end of the loop is signalled: the session thread that waits for it sends the
  // capture's error events with it.
  if (hr != S_OK) SetResult(hr);
  return hr;
}

void CCordavexSession::Log(LPCSTR text) {
  std::lock_guard<std::mutex> hold(m_logLock);
  if (!m_logEnabled || m_hLog == INVALID_HANDLE_VALUE) return;
  std::string line(text);
  line += "\r\n";
  DWORD written = 0;
  WriteFile(m_hLog, line.data(), (DWORD)line.size(), &written, nullptr);
  FlushFileBuffers(m_hLog);
}

void CCordavexSession::LogValue(LPCSTR format, int value) {
  char line[260];
  std::snprintf(line, sizeof line, format, value);
  Log(line);
}

void CCordavexSession::SetLog(HANDLE hFile) {
  std::lock_guard<std::mutex> hold(m_logLock);
  if (m_hLog != INVALID_HANDLE_VALUE) CloseHandle(m_hLog);
  m_hLog = hFile ? hFile : INVALID_HANDLE_VALUE;
}

void CCordavexSession::CloseLog() { SetLog(INVALID_HANDLE_VALUE); }

void CCordavexSession::QueryTextRecord(ULONG address, const char* host, char (&status)[TEXT_VALUE_SIZE],
                                       char (&format)[TEXT_VALUE_SIZE]) {
  ::QueryTextRecord(address, host, status, format, &m_queryStop);
}

void CCordavexSession::SendTeardown() { m_rtsp.Teardown(false); }

void CCordavexSession::SetAudioTrack(CCordavexAudioTrack* pTrack) {
  std::lock_guard<std::mutex> hold(m_audioLock);
  m_pAudioTrack = pTrack;
}

void CCordavexSession::WriteAudio(const BYTE* data, DWORD length) {
  std::lock_guard<std::mutex> hold(m_audioLock);
  if (m_pAudioTrack) m_pAudioTrack->Write(data, length);
}

void CCordavexSession::EndAudio() {
  std::lock_guard<std::mutex> hold(m_audioLock);
  if (m_pAudioTrack) m_pAudioTrack->End();
}
