#include "TextRecordQuery.h"

#include "DeviceNetworkLimits.h"
#include "RtspClient.h"

#include <cstring>

void CTextRecordQueryStop::Stop() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_stopped = true;
  if (m_socket != INVALID_SOCKET) shutdown(m_socket, SD_BOTH);
}

bool CTextRecordQueryStop::Enter(SOCKET s) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_stopped) return false;
  m_socket = s;
  return true;
}

void CTextRecordQueryStop::Leave() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_socket = INVALID_SOCKET;
}

void QueryTextRecord(ULONG address, const char* host, char (&status)[TEXT_VALUE_SIZE], char (&format)[TEXT_VALUE_SIZE],
                     CTextRecordQueryStop* pStop) {
  status[0] = format[0] = '\0';
  const DeviceNetworkLimits limits = DeviceNetworkDefaultLimits();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  if (pStop && !pStop->Enter(s)) {
    closesocket(s);
    return;
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in device{};
  device.sin_family = AF_INET;
  device.sin_addr.s_addr = address;
  device.sin_port = htons(limits.controlPort);
  // A device that takes the connection and never answers must not hold the caller.
  const DWORD timeoutMs = limits.textRecordReceiveTimeoutMs;
  if (bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs) == 0 &&
      connect(s, reinterpret_cast<sockaddr*>(&device), sizeof device) == 0) {
    CRtspClient client;
    if (const char* body = client.GetTextRecord(host, s)) ParseTextRecordBody(body, std::strlen(body), status, format);
  }
  if (pStop) pStop->Leave();
  closesocket(s);
}
