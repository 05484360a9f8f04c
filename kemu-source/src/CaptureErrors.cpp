#include "CaptureErrors.h"

namespace {

// The texts reach users through the error reports of the source filters and the transport server.
struct CaptureErrorEntry {
  HRESULT hr;
  LPCWSTR text;
};

constexpr CaptureErrorEntry kCaptureErrors[] = {
    {E_CAPTURE_DISK_TOO_SLOW, u"Unable to write to disk at this bit rate"},
    {E_CAPTURE_CANNOT_CONNECT, u"Cannot connect to Cordavex"},
    {E_CAPTURE_DISCONNECTED, u"Cordavex disconnected"},
    {E_CAPTURE_QUEUE_PLACE_LOST, u"Cordavex lost place in queue"},
    {E_CAPTURE_FRAME_DROPPED, u"Cordavex dropped a frame"},
};

}  // namespace

LPCWSTR CaptureErrorText(HRESULT hr) {
  for (const CaptureErrorEntry& entry : kCaptureErrors) {
    if (entry.hr == hr) return entry.text;
  }
  return nullptr;
}
