#include "TextRecordQuery.h"

#include "DeviceNetworkLimits.h"
#include "RtspClient.h"

#include <cstring>

void QueryTextRecord(ULONG address, const char* host, char (&status)[TEXT_VALUE_SIZE], char (&format)[TEXT_VALUE_SIZE]) {
  status[0] = format[0] = '\0';
  const DeviceNetworkLimits limits = DeviceNetworkDefaultLimits();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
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
  closesocket(s);
}
