#include "RtspClient.h"

#include "DeviceNetworkLimits.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The session header the device expects; its own session identifiers are never read.
#define SESSION_HEADER "Session: 12345678\r\n"

const char kEndOfStream[] = "End of stream";

// Waits up to ms for s to have something to read (or to have ended); false when the wait ran out.
bool WaitReadable(SOCKET s, DWORD ms) {
  if (s == INVALID_SOCKET || s >= FD_SETSIZE) return true;   // the read that follows fails at once
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET((int)s, &readable);
  timeval wait{(long)(ms / 1000), (long)(ms % 1000) * 1000};
  // A socket closed by another thread meanwhile fails the select: the read that follows fails the same way.
  return select(0, &readable, nullptr, nullptr, &wait) != 0;
}

}  // namespace

bool RtspRequestTextAllowed(const char* text) {
  if (!text) return false;
  size_t length = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p, ++length) {
    if (*p <= ' ' || *p == 0x7F || length >= 255) return false;
  }
  return true;
}

CRtspClient::CRtspClient()
    : m_receiveBuffer(new char[RTSP_BUFFER_SIZE]),
      m_sendBuffer(new char[RTSP_BUFFER_SIZE]),
      m_carry(new char[RTSP_BUFFER_SIZE]),
      m_answerWaitMs(DeviceNetworkDefaultLimits().answerTimeoutMs),
      m_playAnswerWaitMs(DeviceNetworkDefaultLimits().firstDataTimeoutMs) {
  m_receiveBuffer[0] = '\0';
}

CRtspClient::~CRtspClient() = default;

bool CRtspClient::SendRequest(const char* format, ...) {
  std::lock_guard<std::mutex> hold(m_sendLock);
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(m_sendBuffer.get(), RTSP_BUFFER_SIZE, format, args);
  va_end(args);
  if (length <= 0 || (size_t)length >= RTSP_BUFFER_SIZE) return false;
  return send(m_socket, m_sendBuffer.get(), length, 0) == length;
}

void CRtspClient::UseSocket(SOCKET s) {
  std::lock_guard<std::mutex> hold(m_readLock);
  m_unanswered = nullptr;   // also when nothing is sent
  m_carryLength = 0;
  m_receiveEnded = false;
  m_socket = s;
}

int CRtspClient::Answer(bool sent, const char* method, DWORD waitMs, RtspResponseHead* pHead) {
  m_unanswered = nullptr;
  if (!sent) {
    m_readError = kNotSent;
    m_readFailed = true;
    return 0;
  }
  const int status = ReadResponse(pHead, waitMs);
  if (status == 0 && m_readError == WSAETIMEDOUT) m_unanswered = method;
  return status;
}

DWORD CRtspClient::BoundedWait(DWORD waitMs) const {
  // A receive time-out of the caller's socket bounds the wait too, as it would bound the receive.
  DWORD socketWaitMs = 0;
  int size = sizeof socketWaitMs;
  if (getsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&socketWaitMs), &size) == 0 &&
      socketWaitMs != 0 && socketWaitMs < waitMs)
    return socketWaitMs;
  return waitMs;
}

int CRtspClient::ReadResponse(RtspResponseHead* pHead, DWORD waitMs) {
  char* buffer = m_receiveBuffer.get();
  // One byte stays free for the NUL that ends the body.
  const size_t capacity = RTSP_BUFFER_SIZE - 1;
  size_t held = m_carryLength;
  std::memcpy(buffer, m_carry.get(), held);
  m_carryLength = 0;
  RtspResponseHead head;
  waitMs = BoundedWait(waitMs);
  m_lastWaitMs = waitMs;
  // The answer is due within the wait as a whole, however the device cuts it.
  const ULONGLONG deadline = waitMs == INFINITE ? 0 : GetTickCount64() + waitMs;
  for (;;) {
    const RtspParse parse = ParseRtspResponse(buffer, held, capacity, &head);
    if (parse == RtspParse::Complete) break;
    bool late = false;
    if (deadline && parse != RtspParse::Invalid && !m_receiveEnded) {
      const ULONGLONG now = GetTickCount64();
      late = now >= deadline || !WaitReadable(m_socket, (DWORD)(deadline - now));
    }
    int received = 0, error = 0;
    if (parse == RtspParse::Invalid) {
      error = kMalformed;
    } else if (late) {
      error = WSAETIMEDOUT;
    } else if (m_receiveEnded) {
      // What a wait for the whole message found: the connection's end comes after the bytes it carried.
      m_receiveEnded = false;
      error = m_receiveEndError;
    } else {
      received = recv(m_socket, buffer + held, (int)(capacity - held), 0);
      if (received < 0) error = WSAGetLastError();
    }
    if (received <= 0) {
      m_readError = error;
      buffer[0] = '\0';   // nothing of an earlier answer is read as this one
      m_statusLine[0] = '\0';
      m_readFailed = true;
      return 0;
    }
    held += (size_t)received;
  }
  // A fast device can send its next message in the same segment as this answer: keep it for the next read.
  const size_t end = head.bodyStart + head.bodyLength;
  m_carryLength = held - end;
  std::memcpy(m_carry.get(), buffer + end, m_carryLength);
  buffer[end] = '\0';
  m_readFailed = false;
  TakeStatusLine(buffer, head.headerLength, m_statusLine);
  *pHead = head;
  return head.status;
}

int CRtspClient::SetupTrack(const char* track, const char* transport, DWORD queuePlace, int clientPort,
                            int* pServerPort) {
  const bool sent = SendRequest("SETUP rtsp://%s/%s/%s RTSP/1.0\r\nCSeq: %d\r\n"
                                "Transport: %s;unicast;queue=%d;client_port=%d\r\n\r\n",
                                m_host, m_path, track, m_cseq++, transport, (int)queuePlace, clientPort);
  std::lock_guard<std::mutex> hold(m_readLock);
  RtspResponseHead head;
  const int status = Answer(sent, "SETUP", m_answerWaitMs, &head);
  if (status != 200) return status == 0 ? -1 : status;
  const int port = ServerPortOf(m_receiveBuffer.get(), head.headerLength);
  if (port == 0) return -1;
  if (pServerPort) *pServerPort = port;
  return 0;
}

int CRtspClient::DescribeAndSetup(const char* host, const char* path, SOCKET s, int videoClientPort,
                                  int* pVideoServerPort, int audioClientPort, int* pAudioServerPort,
                                  int statusClientPort, int* pStatusServerPort, bool tcp, bool* pAudio,
                                  DWORD queuePlace, BYTE* pHeader, DWORD headerCapacity, DWORD* pHeaderLength) {
  for (int* port : {pVideoServerPort, pAudioServerPort, pStatusServerPort}) {
    if (port) *port = 0;
  }
  if (pHeaderLength) *pHeaderLength = 0;
  UseSocket(s);
  // The job's path reaches the request line; a space or a line end there would change the request.
  if (!RtspRequestTextAllowed(host) || !RtspRequestTextAllowed(path) || !*host) return -1;
  {
    std::lock_guard<std::mutex> hold(m_sendLock);   // another thread's TEARDOWN reads them
    std::snprintf(m_host, sizeof m_host, "%s", host);
    std::snprintf(m_path, sizeof m_path, "%s", path);
  }

  const bool sent = SendRequest("DESCRIBE rtsp://%s/%s RTSP/1.0\r\nCSeq: %d\r\nAccept: application/sdp\r\n\r\n",
                                m_host, m_path, m_cseq++);
  bool audio = false;
  {
    std::lock_guard<std::mutex> hold(m_readLock);
    RtspResponseHead head;
    if (Answer(sent, "DESCRIBE", m_answerWaitMs, &head) != 200) return -1;
    const char* sdp = m_receiveBuffer.get() + head.bodyStart;
    if (head.bodyLength > 0) {
      audio = SdpHasAudio(sdp, head.bodyLength);
      if (pHeader && pHeaderLength &&
          TakeSdpStreamHeader(sdp, head.bodyLength, pHeader, headerCapacity, pHeaderLength) ==
              SdpStreamHeader::Refused)
        return -1;
    }
  }
  if (!audio) audioClientPort = 0;
  if (pAudio) *pAudio = audio;

  const char* transport = tcp ? "TCP/RTP/AVP" : "RTP/AVP/UDP";
  const struct {
    const char* name;
    int clientPort;
    int* pServerPort;
  } tracks[] = {{"video", videoClientPort, pVideoServerPort},
                {"audio", audioClientPort, pAudioServerPort},
                {"status", statusClientPort, pStatusServerPort}};
  for (const auto& track : tracks) {
    if (track.clientPort == 0) continue;
    const int result = SetupTrack(track.name, transport, queuePlace, track.clientPort, track.pServerPort);
    if (result != 0) return result;
  }
  return 0;
}

bool CRtspClient::Play(int inHours, int inMinutes, int inSeconds, int inFrames, int outHours, int outMinutes,
                       int outSeconds, int outFrames) {
  bool sent;
  if (inHours == -1) {
    sent = SendRequest("PLAY rtsp://%s/%s RTSP/1.0\r\nCSeq: %d\r\n" SESSION_HEADER
                       "Range: smpte=-%02d:%02d:%02d:%02d\r\n\r\n",
                       m_host, m_path, m_cseq++, outHours, outMinutes, outSeconds, outFrames);
  } else {
    sent = SendRequest("PLAY rtsp://%s/%s RTSP/1.0\r\nCSeq: %d\r\n" SESSION_HEADER
                       "Range: smpte=%02d:%02d:%02d:%02d-%02d:%02d:%02d:%02d\r\n\r\n",
                       m_host, m_path, m_cseq++, inHours, inMinutes, inSeconds, inFrames, outHours, outMinutes,
                       outSeconds, outFrames);
  }
  std::lock_guard<std::mutex> hold(m_readLock);
  RtspResponseHead head;
  return Answer(sent, "PLAY", m_playAnswerWaitMs, &head) == 200;
}

const char* CRtspClient::WaitForEndOfStream() {
  std::lock_guard<std::mutex> hold(m_readLock);
  RtspResponseHead head;
  m_unanswered = nullptr;
  const int status = ReadResponse(&head, INFINITE);
  if (status == 200) return nullptr;
  if (status == 0 || !head.errorEvent) return kEndOfStream;
  if (head.bodyLength > 0) {
    ErrorEventText(m_receiveBuffer.get() + head.bodyStart, head.bodyLength, m_eventText);
  } else {
    // A device may send its text after the empty line without announcing it: the text is what came with
    // the header, and it is no part of the next answer.
    const size_t used = UnsizedErrorEventText(m_carry.get(), m_carryLength, m_eventText);
    m_carryLength -= used;
    std::memmove(m_carry.get(), m_carry.get() + used, m_carryLength);
  }
  return m_eventText;
}

bool CRtspClient::Teardown(bool wait) {
  const bool sent =
      SendRequest("TEARDOWN rtsp://%s/%s RTSP/1.0\r\nCSeq: %d\r\n" SESSION_HEADER "\r\n", m_host, m_path, m_cseq++);
  if (!wait) return true;
  std::lock_guard<std::mutex> hold(m_readLock);
  RtspResponseHead head;
  return Answer(sent, "TEARDOWN", m_answerWaitMs, &head) == 200;
}

const char* CRtspClient::GetTextRecord(const char* host, SOCKET s) {
  UseSocket(s);
  if (!RtspRequestTextAllowed(host) || !*host) return nullptr;
  const bool sent =
      SendRequest("GET_PARAMETER rtsp://%s RTSP/1.0\r\nCSeq: %d\r\nContent-Type: application/x-txt\r\n\r\n", host, 1);
  std::lock_guard<std::mutex> hold(m_readLock);
  RtspResponseHead head;
  const int status = Answer(sent, "GET_PARAMETER", m_answerWaitMs, &head);
  return status == 200 ? m_receiveBuffer.get() + head.bodyStart : nullptr;
}

std::string CRtspClient::LastStatusLine() {
  std::lock_guard<std::mutex> hold(m_readLock);
  return m_statusLine;
}

DWORD CRtspClient::GetQueue() {
  const bool sent = SendRequest("GET_PARAMETER rtsp://%s/%s RTSP/1.0\r\nCSeq: %d\r\n"
                                "Content-Type: application/x-queue\r\n\r\n",
                                m_host, m_path, m_cseq++);
  std::lock_guard<std::mutex> hold(m_readLock);
  RtspResponseHead head;
  if (Answer(sent, "GET_PARAMETER", m_answerWaitMs, &head) != 200) return 0;
  return ParseQueuePlace(m_receiveBuffer.get() + head.bodyStart, head.bodyLength);
}

bool CRtspClient::WaitForWholeMessage(DWORD waitMs) {
  std::lock_guard<std::mutex> hold(m_readLock);
  // Taken into the carried bytes, which the next read starts from, and with the carried bytes' capacity.
  const size_t capacity = RTSP_BUFFER_SIZE - 1;
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  for (;;) {
    RtspResponseHead head;
    if (m_receiveEnded || ParseRtspResponse(m_carry.get(), m_carryLength, capacity, &head) != RtspParse::Incomplete)
      return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline || !WaitReadable(m_socket, (DWORD)(deadline - now))) return false;
    const int received = recv(m_socket, m_carry.get() + m_carryLength, (int)(capacity - m_carryLength), 0);
    if (received <= 0) {
      m_receiveEnded = true;
      m_receiveEndError = received == 0 ? 0 : WSAGetLastError();
      return true;
    }
    m_carryLength += (size_t)received;
  }
}

bool CRtspClient::HoldsPartOfMessage() {
  std::lock_guard<std::mutex> hold(m_readLock);
  return m_carryLength > 0;
}

const char* CRtspClient::UnansweredRequest() {
  std::lock_guard<std::mutex> hold(m_readLock);
  return m_unanswered;
}
