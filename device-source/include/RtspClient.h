// The client side of the device's RTSP dialect on a control socket that the caller owns: DESCRIBE with the
// SDP that carries the KEMU stream header, SETUP with the caller's queue place, PLAY between two SMPTE
// timecodes, the device's second answer to PLAY at the end of the stream, TEARDOWN, and the two
// GET_PARAMETER requests (text record and queue place). No thread of its own; one thread sends at a time
// and one reads at a time, so another thread may send TEARDOWN while the session thread waits for the end.
// Every answer is waited for answerTimeoutMs (PLAY's firstDataTimeoutMs: the device may cue before it answers),
// as the network limits were when the client was made; the end of the stream as long as it takes.
#pragma once

#include <winsock2.h>

#include "RtspResponse.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CRtspClient {
 public:
  CRtspClient();
  ~CRtspClient();
  CRtspClient(const CRtspClient&) = delete;
  CRtspClient& operator=(const CRtspClient&) = delete;

  // DESCRIBE, then SETUP of each of the tracks "video", "audio" and "status" whose client port is not 0 (the
  // audio SETUP only when the SDP offers audio). Returns 0 when everything asked for was set up; -1 when
  // DESCRIBE failed, its stream header was refused, a SETUP answer lacked the server port, or host or path
  // cannot stand in a request line (spaces, control characters, 256 characters or more: nothing is sent);
  // otherwise the status of the first SETUP that was not 200 (503: the device is busy). With pHeader and
  // pHeaderLength the SDP's stream header is copied there ("KEMU", length, header; at most headerCapacity
  // bytes; *pHeaderLength 0 without one).
  int DescribeAndSetup(const char* host, const char* path, SOCKET s, int videoClientPort, int* pVideoServerPort,
                       int audioClientPort, int* pAudioServerPort, int statusClientPort, int* pStatusServerPort,
                       bool tcp, bool* pAudio, DWORD queuePlace, BYTE* pHeader, DWORD headerCapacity,
                       DWORD* pHeaderLength);

  // PLAY from mark-in to mark-out; mark-in hours of -1 play the mark-out as a duration from the start.
  // True when the device answered 200.
  bool Play(int inHours, int inMinutes, int inSeconds, int inFrames, int outHours, int outMinutes, int outSeconds,
            int outFrames);

  // Reads the device's second answer to PLAY: null for the normal end (200), the device's error text for an
  // error event, else "End of stream" (also when the read failed: ReadFailed() tells).
  const char* WaitForEndOfStream();
  // Waits up to waitMs for the device's next message to arrive whole, taking what comes without reading it as
  // an answer; true once it is whole, or the connection ended, failed or holds what is no message (the next
  // read then says so). The first bytes of a message are not the message: false while it is unfinished.
  bool WaitForWholeMessage(DWORD waitMs);
  // Whether bytes of a message that has not come whole are held.
  bool HoldsPartOfMessage();

  // TEARDOWN; with wait, true only when the device answered 200.
  bool Teardown(bool wait);

  // The text-record GET_PARAMETER on s (CSeq 1, the counter untouched): the answer's body, NUL-terminated
  // and valid until the next read, or null when the answer is not 200 or host cannot stand in a request.
  const char* GetTextRecord(const char* host, SOCKET s);

  // The queue-place GET_PARAMETER: the device's place for this client, 0 when the answer is not 200.
  DWORD GetQueue();

  // The control socket of the current dialogue (not owned).
  SOCKET Socket() const { return m_socket; }
  // The status line of the last response read, without "RTSP/1.0" ("404 Not Found"), as its peer wrote it but
  // for control characters; empty after a failed read. For the session thread, between its own requests.
  std::string LastStatusLine();

  // Whether the last read ended without a response: the connection closed, failed or timed out, or the
  // answer was malformed.
  bool ReadFailed() const { return m_readFailed; }
  // After a failed read, what ended it: the receive's Winsock error (WSAETIMEDOUT, ...), 0 when the peer closed
  // the connection, kNotSent when the request was not sent, kMalformed for an answer that does not parse.
  static constexpr int kNotSent = -1;
  static constexpr int kMalformed = -2;
  int LastReadError() const { return m_readError; }
  // The method of the last request whose answer did not come within its wait ("DESCRIBE", "GET_PARAMETER",
  // ...); null when the last answer read came, or failed otherwise.
  const char* UnansweredRequest();
  // How long an answer is waited for: PLAY's, and every other's.
  DWORD PlayAnswerWaitMs() const { return m_playAnswerWaitMs; }
  DWORD AnswerWaitMs() const { return m_answerWaitMs; }
  // How long the last read waited at most: its answer wait, or the socket's receive time-out when that is
  // shorter. What a line about an answer that did not come names.
  DWORD LastAnswerWaitMs() const { return m_lastWaitMs; }

 private:
  // The status code of the next response, 0 on failure (WSAETIMEDOUT when it did not come within waitMs,
  // INFINITE for no limit); caller holds m_readLock.
  int ReadResponse(RtspResponseHead* pHead, DWORD waitMs);
  // waitMs, or the socket's receive time-out when that is shorter.
  DWORD BoundedWait(DWORD waitMs) const;
  // A dialogue on another connection: nothing carried from the last one is read on it.
  void UseSocket(SOCKET s);
  // Formats a request into the send buffer and sends it; false when it did not fit or was not sent.
  bool SendRequest(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Reads the answer to a request (its method) when it was sent, within waitMs: the status code, 0 when
  // either failed; caller holds m_readLock.
  int Answer(bool sent, const char* method, DWORD waitMs, RtspResponseHead* pHead);
  int SetupTrack(const char* track, const char* transport, DWORD queuePlace, int clientPort, int* pServerPort);

  std::atomic<SOCKET> m_socket{INVALID_SOCKET};
  std::unique_ptr<char[]> m_receiveBuffer;
  std::unique_ptr<char[]> m_sendBuffer;
  std::unique_ptr<char[]> m_carry;   // bytes that came after the last response: the start of the next
  size_t m_carryLength = 0;
  // A receive of WaitForWholeMessage that found the connection ended (0) or failed (its error): the next
  // read ends so, once it has used the carried bytes.
  bool m_receiveEnded = false;
  int m_receiveEndError = 0;
  std::atomic<int> m_cseq{1};
  char m_path[256] = {};
  char m_host[HOST_NAME_SIZE] = {};
  char m_eventText[ERROR_TEXT_SIZE] = {};
  char m_statusLine[RTSP_STATUS_LINE_SIZE] = {};
  std::atomic<bool> m_readFailed{false};
  std::atomic<int> m_readError{0};
  std::atomic<DWORD> m_lastWaitMs{0};
  const char* m_unanswered = nullptr;   // under m_readLock
  const DWORD m_answerWaitMs;
  const DWORD m_playAnswerWaitMs;
  std::mutex m_sendLock;   // the send buffer
  std::mutex m_readLock;   // the receive buffer, the carried bytes and the event text
};

// Whether text can stand in a request line as host or path: shorter than 256 characters, without spaces or
// control characters, which would end the line or the URL early.
bool RtspRequestTextAllowed(const char* text);
