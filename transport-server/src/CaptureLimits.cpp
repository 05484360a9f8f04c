#include "CaptureLimits.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_lock;
CaptureLimits g_limits;

}  // namespace

CaptureLimits GetCaptureLimits() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_limits;
}

void SetCaptureLimits(const CaptureLimits& limits) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_limits = limits;
}

bool ParseCaptureLimits(std::string_view text, CaptureLimits* pLimits, DeviceNetworkLimits* pNetwork) {
  CaptureLimits limits = *pLimits;
  DeviceNetworkLimits network = *pNetwork;
  const bool read = ParseLimitPairs(text, [&](std::string_view name, DWORD n) {
    if (name == "slotSize" && n >= 4096 && n % 4096 == 0 && n <= 0x4000000)
      limits.slotSize = n;
    else if (name == "receiveTimeoutMs" && n > 0)
      limits.receiveTimeoutMs = n;
    else if (name == "diskAbortSleepMs")
      limits.diskAbortSleepMs = n;
    else if (name == "failureSleepMs")
      limits.failureSleepMs = n;
    else if (name == "textRecordWaitMs")
      limits.textRecordWaitMs = n;
    else if (name == "resolveExtraWaitSeconds")
      limits.resolveExtraWaitSeconds = n;
    else
      return ApplyDeviceNetworkLimit(name, n, &network);
    return true;
  });
  if (!read) return false;
  *pLimits = limits;
  *pNetwork = network;
  return true;
}

void UseCaptureLimitsFromEnvironment() {
  const char* text = std::getenv("ZARN_WIRELODE_LIMITS");
  if (!text) return;
  CaptureLimits limits = GetCaptureLimits();
  if (ParseCaptureLimits(text, &limits, &DeviceNetworkDefaultLimits()))
    SetCaptureLimits(limits);
  else
    OutputDebugStringA("wirelode : ZARN_WIRELODE_LIMITS is not understood and is ignored\n");
}
