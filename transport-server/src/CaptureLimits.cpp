#include "CaptureLimits.h"

#include <charconv>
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
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view name = item.substr(0, equals), value = item.substr(equals + 1);
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || number > 0xFFFFFFFFul) return false;
    const DWORD n = static_cast<DWORD>(number);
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
    else if (name == "controlPort" && n > 0 && n <= 0xFFFF)
      network.controlPort = static_cast<USHORT>(n);
    else if (name == "resolveWaitMs")
      network.resolveWaitMs = n;
    else if (name == "textRecordReceiveTimeoutMs" && n > 0)
      network.textRecordReceiveTimeoutMs = n;
    else if (name == "waitConnectedMs" && n > 0)
      network.waitConnectedMs = n;
    else if (name == "receiverStopWaitMs")
      network.receiverStopWaitMs = n;
    else
      return false;
  }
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
