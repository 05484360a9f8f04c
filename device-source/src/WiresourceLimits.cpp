#include "WiresourceLimits.h"

#include <cstdlib>

bool ParseWiresourceLimits(std::string_view text, CaptureLimits* pCapture, DeviceNetworkLimits* pNetwork) {
  CaptureLimits capture = *pCapture;
  DeviceNetworkLimits network = *pNetwork;
  const bool read = ParseLimitPairs(text, [&](std::string_view name, DWORD n) {
    // The slot is also the spool's block: a multiple of the sector size.
    if (name == "videoSlotSize" && n >= 4096 && n % 4096 == 0 && n <= VIDEO_SLOT_SIZE)
      capture.videoSlotSize = n;
    else if (name == "labelWaitMs")
      capture.labelWaitMs = n;
    else if (name == "queueRecheckMs")
      capture.queueRecheckMs = n;
    else if (name == "errorEventPauseMs")
      capture.errorEventPauseMs = n;
    else if (name == "dataReceiveTimeoutMs" && n > 0)
      capture.dataReceiveTimeoutMs = n;
    else if (name == "trackStopWaitMs")
      capture.trackStopWaitMs = n;
    else if (name == "abortAcknowledgeWaitMs")
      capture.abortAcknowledgeWaitMs = n;
    else
      return ApplyDeviceNetworkLimit(name, n, &network);
    return true;
  });
  if (!read) return false;
  *pCapture = capture;
  *pNetwork = network;
  return true;
}

void UseWiresourceLimitsFromEnvironment() {
  const char* text = std::getenv("ZARN_WIRESOURCE_LIMITS");
  if (!text) return;
  if (!ParseWiresourceLimits(text, &CaptureDefaultLimits(), &DeviceNetworkDefaultLimits()))
    OutputDebugStringA("wiresource : ZARN_WIRESOURCE_LIMITS is not understood and is ignored\n");
}
