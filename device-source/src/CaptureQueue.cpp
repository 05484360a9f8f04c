#include "CaptureQueue.h"

#include <cstring>

namespace {

DWORD HexDigit(char c) {
  if (c >= '0' && c <= '9') return (DWORD)(c - '0');
  if (c >= 'a' && c <= 'f') return (DWORD)(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return (DWORD)(c - 'A' + 10);
  return 0;
}

}  // namespace

DWORD CordavexQueueNumber(const char* status) {
  if (status[0] != 'I') return 0;
  DWORD number = 0;
  for (int i = 1; i <= 8 && status[i]; ++i) number = number << 4 | HexDigit(status[i]);
  return number;
}

QueueTurn NextQueueTurn(DWORD place, DWORD current) {
  if (place != 0 && current > place) return QueueTurn::PlaceLost;
  if (place == 0 || place == current) return QueueTurn::Ask;
  return QueueTurn::Wait;
}

DWORD PlaceAfterRefusal(CRtspClient& rtsp, int status, DWORD place) {
  return status == 503 && place == 0 ? rtsp.GetQueue() : place;
}

bool StreamIsMissing(const std::string& statusLine) {
  return statusLine.compare(0, 3, "404") == 0 && (statusLine.size() == 3 || statusLine[3] == ' ');
}

std::u16string MissingStreamText(const char* streamPath, const std::string& statusLine) {
  // "DV?type=DVCPRO&channels=8&ext=KEMU": the type runs to the next parameter.
  const char* type = std::strstr(streamPath, "type=");
  const std::string name = type ? std::string(type + 5, std::strcspn(type + 5, "&/")) : std::string(streamPath);
  return win32::Utf8ToWide("the device has no " + name + " stream (" + statusLine + ")");
}
