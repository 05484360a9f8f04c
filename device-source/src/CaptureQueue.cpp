#include "CaptureQueue.h"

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
