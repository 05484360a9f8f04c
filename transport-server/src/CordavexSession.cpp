#include "CordavexSession.h"

#include "BonjourResolver.h"
#include "CaptureErrors.h"
#include "CaptureLimits.h"
#include "CaptureQueue.h"
#include "DeviceReach.h"
#include "StreamStart.h"
#include "StreamTypes.h"
#include "TextRecordQuery.h"

#include "com/server.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD kVideoReceiveBufferBytes = 0x100000;

// Toward zero, as a 32-bit integer; values beyond its range stop at its ends, and a NaN is 0.
int TruncateToInt(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(value);
}

// The frames PLAY asks for: as the job's marks count them, ten seconds at the device's rate without marks, eight
// hours for an automation job, whose mark-out is its fields alone.
ULONG PlayedFrames(TimecodeRecord markIn, TimecodeRecord markOut, bool pal, bool automation) {
  if (!markOut.nominalRate) markOut.nominalRate = pal ? 25 : 30;
  if (automation) TimecodeConverter::FieldsToFrames(&markOut);
  return PlayedFrameCount(markIn, markOut);
}

}  // namespace

CCordavexSession::CCordavexSession(CCaptureJob* pJob)
    : m_pJob(pJob),
      m_connectRequest(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_videoConnected(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_receiveEnded(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_offering(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_exit(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_done(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_receiveBuffer(new BYTE[kReceiveBufferSize]) {}

CCordavexSession::~CCordavexSession() {
  Shutdown();
  ReleaseQueueWait();
  for (HANDLE h : {m_connectRequest, m_videoConnected, m_receiveEnded, m_offering, m_exit, m_done}) CloseHandle(h);
}

void CCordavexSession::Shutdown() {
  SetEvent(m_exit);
  // The session thread's waits look at the exit event; its reads on the control connection end when the
  // connection closes, and a text-record query when it is stopped.
  CloseControlSocket();
  m_queryStop.Stop();
  // An abandoned capture does not drain: the receive loop ends now, whatever the device still sends.
  m_video.Receiver().Cancel();
  shutdown(m_video.ConnectedSocket(), SD_BOTH);
  m_video.Close();
  if (m_thread) {
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
}

std::string CCordavexSession::RequestPath(const std::string& streamPath, double offset, double preroll) {
  char parameters[64];
  std::snprintf(parameters, sizeof parameters, "&offset=%d&preroll=%d", TruncateToInt(offset),
                TruncateToInt(preroll));
  return streamPath + parameters;
}

void CCordavexSession::SplitRemotePath(const std::string& path, std::string* pDevice, std::string* pClip) {
  std::string device = path.substr(0, path.find('/'));
  *pDevice = device.substr(0, device.find('\\'));
  size_t last = path.rfind('/');
  if (last == std::string::npos) last = path.rfind('\\');
  *pClip = last == std::string::npos ? path : path.substr(last + 1);
}

HRESULT CCordavexSession::Start(const std::string* pRemotePath) {
  if (!pRemotePath) return m_result.load();
  std::string clip;
  SplitRemotePath(*pRemotePath, &m_deviceName, &clip);
  m_streamPath = std::string(StreamTypeOfClip(clip.c_str())) + "&channels=8&ext=KEMU";
  if (m_pJob->Anamorphic()) m_streamPath += "&frame=A720";
  m_result.store(S_OK);
  m_thread = CreateThread(nullptr, 0, &CCordavexSession::ThreadProcStart, this, 0, nullptr);
  return S_OK;
}

DWORD WINAPI CCordavexSession::ThreadProcStart(LPVOID self) {
  static_cast<CCordavexSession*>(self)->ThreadProc();
  return 0;
}

void CCordavexSession::SetLog(HANDLE hLog) {
  std::lock_guard<std::mutex> guard(m_logLock);
  m_log = hLog;
}

void CCordavexSession::Log(const char* text) {
  std::lock_guard<std::mutex> guard(m_logLock);
  if (m_log == INVALID_HANDLE_VALUE) return;
  std::string line = text;
  line += "\r\n";
  DWORD written = 0;
  WriteFile(m_log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void CCordavexSession::LogValue(const char* format, int value) {
  char line[260];
  std::snprintf(line, sizeof line, format, value);
  Log(line);
}

bool CCordavexSession::WaitOrExit(DWORD ms) { return WaitForSingleObject(m_exit, ms) != WAIT_OBJECT_0; }

void CCordavexSession::ReleaseQueueWait() {
  if (const HANDLE event = m_queueWait.exchange(nullptr)) CloseHandle(event);
}

void CCordavexSession::Fail(const char* logLine, HRESULT hr, std::u16string_view text) {
  ReleaseQueueWait();
  Log(logLine);
  m_result.store(hr);
  m_pJob->ReportFailure(hr, text.empty() ? std::u16string_view(CaptureErrorText(hr)) : text);
  SetEvent(m_done);
}

SOCKET CCordavexSession::OpenControlSocket(ULONG address, std::string* pWhy) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *pWhy = "no socket for the control connection (error " + std::to_string(WSAGetLastError()) + ")";
    return INVALID_SOCKET;
  }
  if (!ConnectToControlPort(s, address, pWhy)) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  std::lock_guard<std::mutex> guard(m_controlLock);
  if (WaitForSingleObject(m_exit, 0) == WAIT_OBJECT_0) {   // Shutdown has closed what there was
    closesocket(s);
    return INVALID_SOCKET;
  }
  m_control = s;
  return s;
}

void CCordavexSession::CloseControlSocket() {
  std::lock_guard<std::mutex> guard(m_controlLock);
  if (m_control != INVALID_SOCKET) closesocket(m_control);
  m_control = INVALID_SOCKET;
}

void CCordavexSession::SendTeardown() { m_rtsp.Teardown(false); }

void CCordavexSession::Teardown() {
  // The capture goes on to its end without the answer: the stream is over either way.
  if (!m_rtsp.Teardown(true) && m_rtsp.UnansweredRequest()) Log("No answer to TEARDOWN");
}

CCordavexSession::Turn CCordavexSession::FailUnanswered(ULONG address) {
  // A device that leaves a request of the queue's unanswered for the whole wait is not asked again.
  const std::string method = m_rtsp.UnansweredRequest();
  CloseControlSocket();
  if (WaitForSingleObject(m_exit, 0) == WAIT_OBJECT_0) return Turn::Exit;
  Fail(("No answer to " + method).c_str(), E_CAPTURE_CANNOT_CONNECT,
       CannotConnectText(UnansweredText(address, method.c_str(), m_rtsp.LastAnswerWaitMs())));
  return Turn::Failed;
}

bool CCordavexSession::Discover(char (&host)[HOST_NAME_SIZE], ULONG* pAddress, char (&status)[TEXT_VALUE_SIZE],
                                char (&format)[TEXT_VALUE_SIZE], bool* pBonjour, std::string* pWhy) {
  CBonjourResolver resolver;
  const bool dotted = inet_addr(m_deviceName.c_str()) != INADDR_NONE;
  *pBonjour = !dotted && resolver.IsAvailable();
  return FindCordavex(m_deviceName.c_str(), !*pBonjour, resolver, m_exit, &m_queryStop, host, status, format, pAddress,
                      pWhy);
}

CCordavexSession::Turn CCordavexSession::WaitForTurn(char (&host)[HOST_NAME_SIZE], ULONG address, bool bonjour,
                                                     char (&status)[TEXT_VALUE_SIZE], char (&format)[TEXT_VALUE_SIZE],
                                                     int videoClientPort, int* pVideoServerPort) {
  const WirelodeLimits limits = GetCaptureLimits();
  Log("Starting queue wait");
  DWORD place = 0;
  while (WaitForSingleObject(m_exit, 0) != WAIT_OBJECT_0) {
    const DWORD current = CordavexQueueNumber(status);
    LogValue("Current Queue = %d", static_cast<int>(current));
    LogValue("Queue Value = %d", static_cast<int>(place));
    const QueueTurn turn = NextQueueTurn(place, current);
    if (turn == QueueTurn::PlaceLost) {
      Fail("Missed slot", E_CAPTURE_QUEUE_PLACE_LOST);
      return Turn::Failed;
    }
    if (turn == QueueTurn::Ask) {
      std::string why;
      if (OpenControlSocket(address, &why) == INVALID_SOCKET) {
        if (WaitForSingleObject(m_exit, 0) == WAIT_OBJECT_0) return Turn::Exit;
        Fail("Cannot connect to cordavex #2", E_CAPTURE_CANNOT_CONNECT, CannotConnectText(why));
        return Turn::Failed;
      }
      const std::string path = RequestPath(m_streamPath, m_pJob->Offset(), m_pJob->Preroll());
      SOCKET control;
      {
        std::lock_guard<std::mutex> guard(m_controlLock);
        control = m_control;
      }
      const int result = m_rtsp.DescribeAndSetup(host, path.c_str(), control, videoClientPort, pVideoServerPort, 0,
                                                 nullptr, 0, nullptr, true, nullptr, place, m_headerCopy,
                                                 kHeaderCopySize, &m_headerCopyLength);
      if (m_rtsp.UnansweredRequest()) return FailUnanswered(address);
      if (m_headerCopyLength > 8) m_streamHeader.ParseStreamHeader(m_headerCopy + 8, m_headerCopyLength - 8);
      if (result == 0) return Turn::SetUp;
      const std::string answer = m_rtsp.LastStatusLine();
      if (StreamIsMissing(answer)) {
        // A stream the device does not have will not come however long the capture waits for its turn.
        Teardown();
        CloseControlSocket();
        ReleaseQueueWait();
        Log("Stream not found");
        m_result.store(E_FAIL);
        m_pJob->ReportFailure(E_FAIL, MissingStreamText(m_streamPath.c_str(), answer));
        SetEvent(m_done);
        return Turn::Failed;
      }
      place = PlaceAfterRefusal(m_rtsp, result, place);
      if (m_rtsp.UnansweredRequest()) return FailUnanswered(address);
      Teardown();
      CloseControlSocket();
    }
    Log("Waiting for text record change");
    const HANDLE queueWait = m_queueWait.load();
    if (queueWait) SetEvent(queueWait);
    if (bonjour) {
      CBonjourResolver resolver;
      resolver.Resolve(m_deviceName.c_str(), host, status, format, limits.resolveExtraWaitMs, m_exit);
    } else if (WaitOrExit(limits.textRecordWaitMs)) {
      QueryTextRecord(address, host, status, format, &m_queryStop);
    }
    if (queueWait) ResetEvent(queueWait);
  }
  return Turn::Exit;
}

void CCordavexSession::ThreadProc() {
  ResetEvent(m_done);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  ResetEvent(m_connectRequest);
  char host[HOST_NAME_SIZE] = {};
  char status[TEXT_VALUE_SIZE] = {};
  char format[TEXT_VALUE_SIZE] = {};
  ULONG address = 0;
  bool bonjour = false;
  std::string why;
  if (Discover(host, &address, status, format, &bonjour, &why)) {
    m_pal.store(format[0] == 'P');
    if (Capture(host, address, bonjour, status, format)) {
      SetEvent(m_done);
      com::ServerForceShutdown();
    }
  } else if (WaitForSingleObject(m_exit, 0) != WAIT_OBJECT_0) {
    Fail("Cannot connect to cordavex #1", E_CAPTURE_CANNOT_CONNECT, CannotConnectText(why));
  }
  WSACleanup();
}

bool CCordavexSession::Capture(char (&host)[HOST_NAME_SIZE], ULONG address, bool bonjour,
                               char (&status)[TEXT_VALUE_SIZE], char (&format)[TEXT_VALUE_SIZE]) {
  const WirelodeLimits limits = GetCaptureLimits();
  int videoClientPort = 0;
  const SOCKET data = m_video.Create(0, &videoClientPort);
  if (data != INVALID_SOCKET) {
    const int bufferBytes = kVideoReceiveBufferBytes;
    const int timeoutMs = static_cast<int>(limits.dataReceiveTimeoutMs);
    setsockopt(data, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferBytes), sizeof bufferBytes);
    setsockopt(data, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
  }
  int videoServerPort = 0;
  const Turn turn = WaitForTurn(host, address, bonjour, status, format, videoClientPort, &videoServerPort);
  ReleaseQueueWait();
  if (turn == Turn::Failed) return false;
  if (turn == Turn::Exit) return true;

  Log("Waiting for connect or exit");
  SetEvent(m_connectRequest);
  const HANDLE waits[] = {m_exit, m_connectRequest};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return true;
  int port = 0;
  m_video.Connect(0, videoServerPort, address, &port);
  SetEvent(m_offering);
  const bool handedOver = m_video.SignalConnected(0, m_exit);
  bool endedByDevice = false;   // the device's end message came
  Log("Waiting for video connection");
  const HANDLE connected[] = {m_exit, m_videoConnected};
  if (handedOver && WaitForMultipleObjects(2, connected, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    TimecodeRecord markIn, markOut;
    m_pJob->Marks(CordavexFrameRate(m_pal.load()), &markIn, &markOut);
    m_playedFrames = PlayedFrames(markIn, markOut, m_pal.load(), m_pJob->Automation());
    const ULONGLONG playSent = GetTickCount64();
    PlayBetweenMarks(m_rtsp, markIn, markOut);
    OutputDebugStringA("Waiting for end of stream\n");
    Log("Waiting for end of stream");
    const StreamStart start = AwaitStreamStart(m_rtsp, &m_video.Receiver(), playSent);
    if (start != StreamStart::Begun) {
      if (WaitForSingleObject(m_exit, 0) != WAIT_OBJECT_0) {
        Log(StreamStartLogLine(start));
        m_result.store(E_FAIL);
        m_pJob->ReportFailure(E_FAIL, StreamStartFailureText(start, m_rtsp));
        // Nothing came and nothing more is waited for: the receive loop ends now.
        CutOffReceive();
      }
    } else {
      const char* text = m_rtsp.WaitForEndOfStream();
      endedByDevice = !text;
      if (text && std::strncmp(text, "End of stream", 13) != 0) m_pJob->ReportFailure(E_FAIL, win32::Utf8ToWide(text));
      if (m_rtsp.ReadFailed() && m_result.load() == S_OK && WaitForSingleObject(m_exit, 0) != WAIT_OBJECT_0)
        AwaitDataEnd(2 * limits.dataReceiveTimeoutMs);
    }
  }
  Log("Waiting for teardown");
  // The device ended the stream: the data connection's end is the end of the data, however long TEARDOWN
  // takes to be answered.
  if (endedByDevice) m_video.Receiver().RequestStop();
  Teardown();
  if (m_result.load() != S_OK)
    for (int i = 0; i < 3 && WaitOrExit(limits.errorEventPauseMs); i++) {
    }
  const bool stopped = m_video.Receiver().Stop();
  if (handedOver) EndReceive(stopped);
  m_video.Close();
  CloseControlSocket();
  return true;
}

void CCordavexSession::AwaitDataEnd(DWORD waitMs) {
  // A device that went away may close the data connection as if the stream had ended, or break it only after
  // the control connection; a close counts as the end only once every frame asked for came. A device that goes
  // on sending after the control connection ended is cut off after the wait.
  Log("Control connection lost, waiting for the end of the data");
  m_awaitingDataEnd = true;
  m_video.Receiver().FinishAtStreamEnd();
  const HANDLE ended[] = {m_exit, m_receiveEnded};
  if (WaitForMultipleObjects(2, ended, FALSE, waitMs) == WAIT_TIMEOUT) EndReceive(false);
}

bool CCordavexSession::ClosedBeforeTheLastFrame(ULONGLONG chunks) const {
  // A capture its object ended closed the connections itself.
  if (WaitForSingleObject(m_exit, 0) == WAIT_OBJECT_0) return false;
  return m_awaitingDataEnd.load() && chunks < m_playedFrames.load();
}

void CCordavexSession::CutOffReceive() {
  m_video.Receiver().Cancel();
  shutdown(m_video.ConnectedSocket(), SD_BOTH);
}

void CCordavexSession::EndReceive(bool stopped) {
  if (WaitForSingleObject(m_receiveEnded, 0) == WAIT_OBJECT_0) return;
  // A loop that outlived the stop's wait is taking a stream the device goes on sending after the control
  // dialogue ended; one that has not begun would wait for a stop that was never given. Either is cut off,
  // and its socket is closed only once it has returned.
  if (!stopped && WaitForSingleObject(m_exit, 0) != WAIT_OBJECT_0) {
    Log("Cutting off the data connection");
    m_receiveCutOff = true;
  }
  m_video.Receiver().Cancel();
  shutdown(m_video.ConnectedSocket(), SD_BOTH);
  WaitForSingleObject(m_receiveEnded, INFINITE);
}

int CCordavexSession::ReceiveVideo(KemuDataCallback callback, void* user, HANDLE hStop, bool* pConnected) {
  *pConnected = false;
  const HANDLE waits[] = {hStop, m_exit, m_offering};
  for (;;) {
    if (WaitForMultipleObjects(3, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 2) return 0;
    if (m_video.WaitConnected()) break;
  }
  CStreamReceiver& receiver = m_video.Receiver();
  receiver.SetCallback(callback, user);
  m_video.MarkInUse();
  // A Shutdown that came before MarkInUse found nothing to close; one after it closes the socket under us.
  if (WaitForSingleObject(m_exit, 0) == WAIT_OBJECT_0 || WaitForSingleObject(hStop, 0) == WAIT_OBJECT_0) {
    SetEvent(m_receiveEnded);   // the track reports no end of a loop that never ran
    return 0;
  }
  *pConnected = true;
  SetEvent(m_videoConnected);
  receiver.SetBuffer(m_receiveBuffer.get(), kReceiveBufferSize);
  const int result = receiver.ReceiveKemu(m_video.ConnectedSocket());
  if (result == 0) LogValue("ReceiveKemu error = %d", 0);
  ResetEvent(m_videoConnected);
  return m_receiveCutOff.load() ? KEMU_RECEIVE_CUT_OFF : result;
}
