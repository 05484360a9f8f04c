/*
 * Opens a TCP connection to the device's control port, asks for a text record through a
 * CRtspClient, and parses the status and format values from its body; success means a non-empty
 * format value. On any failure a sentence saying why goes to pWhy. CTextRecordQueryStop lets
 * another thread cut a running query short: Enter registers the query's socket unless a stop
 * already came, Stop marks the query stopped and shuts that socket, and Leave clears it. All three
 * hold m_lock, so Stop never touches a socket after Leave.
 */
#include "TextRecordQuery.h"

#include "DeviceNetworkLimits.h"
#include "DeviceReach.h"
#include "RtspClient.h"

#include <cstring>

// Shutting down both directions makes a receive blocked in the query return at once; a Stop that
// comes before Enter still leaves m_stopped set.
void CTextRecordQueryStop::Stop() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_stopped = true;
  if (m_socket != INVALID_SOCKET) shutdown(m_socket, SD_BOTH);
}

// Refuses once stopped, so a query that starts after Stop ends before it connects.
bool CTextRecordQueryStop::Enter(SOCKET s) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_stopped) return false;
  m_socket = s;
  return true;
}

// Called before the socket is closed, so a later Stop never shuts down a handle that has already
// been closed.
void CTextRecordQueryStop::Leave() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_socket = INVALID_SOCKET;
}

namespace {

// Why a text-record answer gave no format value.
std::string AnswerFailure(CRtspClient& client, ULONG address) {
  const std::string port = ControlPortName(address);
  // When the read did not fail, an answer came: a status beginning with "200" was a success that
  // lacked the value, and any other status is quoted.
  if (!client.ReadFailed()) {
    const std::string status = client.LastStatusLine();
    return status.rfind("200", 0) == 0 ? port + " answered the text-record query without a format value"
                                       : port + " answered the text-record query with \"" + status + "\"";
  }
  switch (client.LastReadError()) {
    case WSAETIMEDOUT:
      // The shorter of the query's receive time-out and the client's answer wait ended it.
      return port + " did not answer the text-record query within " + SecondsText(client.LastAnswerWaitMs());
    case 0:
      return port + " closed the connection without answering";
    case WSAECONNRESET:
      return port + " reset the connection without answering";
    // The two CRtspClient constants stand for a request that could not be sent and an answer that
    // did not parse as the device's RTSP.
    case CRtspClient::kNotSent:
      return "the text-record query could not be sent to " + port;
    case CRtspClient::kMalformed:
      return port + " answered the text-record query with something other than the device's RTSP";
    default:
      return "reading the answer of " + port + " failed (error " + std::to_string(client.LastReadError()) + ")";
  }
}

}  // namespace

bool QueryTextRecord(ULONG address, const char* host, char (&status)[TEXT_VALUE_SIZE], char (&format)[TEXT_VALUE_SIZE],
                     CTextRecordQueryStop* pStop, std::string* pWhy) {
  // Both outputs start empty, so format[0] alone tells the outcome, whichever step stops the
  // query.
  status[0] = format[0] = '\0';
  std::string why;
  const DeviceNetworkLimits limits = DeviceNetworkDefaultLimits();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    if (pWhy) *pWhy = "no socket for the text-record query (error " + std::to_string(WSAGetLastError()) + ")";
    return false;
  }
  if (pStop && !pStop->Enter(s)) {
    closesocket(s);
    if (pWhy) *pWhy = "stopped";
    return false;
  }
  // A device that takes the connection and never answers must not hold the caller.
  const DWORD timeoutMs = limits.textRecordReceiveTimeoutMs;
  if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs) != 0) {
    why = "the text-record query's time-out cannot be set (error " + std::to_string(WSAGetLastError()) + ")";
  } else if (ConnectToControlPort(s, address, &why)) {
    CRtspClient client;
    if (const char* body = client.GetTextRecord(host, s)) ParseTextRecordBody(body, std::strlen(body), status, format);
    // Any answer without a format value, a body that did not parse included, takes its reason from
    // the client's last read.
    if (!format[0]) why = AnswerFailure(client, address);
  }
  // Leave comes before closesocket, so Stop cannot reach the handle once it is closed.
  if (pStop) pStop->Leave();
  closesocket(s);
  // pWhy is written only on failure and stays untouched on success.
  if (!format[0] && pWhy) *pWhy = why;
  return format[0] != '\0';
}
