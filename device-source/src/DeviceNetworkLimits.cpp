#include "DeviceNetworkLimits.h"

#include <charconv>

DeviceNetworkLimits& DeviceNetworkDefaultLimits() {
  static DeviceNetworkLimits limits;
  return limits;
}

bool ParseLimitPairs(std::string_view text, const std::function<bool(std::string_view, DWORD)>& apply) {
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
    if (!apply(name, static_cast<DWORD>(number))) return false;
  }
  return true;
}

bool ApplyDeviceNetworkLimit(std::string_view name, DWORD n, DeviceNetworkLimits* pLimits) {
  if (name == "controlPort" && n > 0 && n <= 0xFFFF)
    pLimits->controlPort = static_cast<USHORT>(n);
  else if (name == "resolveWaitMs")
    pLimits->resolveWaitMs = n;
  else if (name == "textRecordReceiveTimeoutMs" && n > 0)
    pLimits->textRecordReceiveTimeoutMs = n;
  else if (name == "connectTimeoutMs" && n > 0)
    pLimits->connectTimeoutMs = n;
  else if (name == "waitConnectedMs" && n > 0)
    pLimits->waitConnectedMs = n;
  else if (name == "receiverStopWaitMs")
    pLimits->receiverStopWaitMs = n;
  else if (name == "answerTimeoutMs" && n > 0)
    pLimits->answerTimeoutMs = n;
  else if (name == "firstDataTimeoutMs" && n > 0)
    pLimits->firstDataTimeoutMs = n;
  else
    return false;
  return true;
}
