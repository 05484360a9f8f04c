#include "WiresourceLimits.h"

#include <cstdlib>

namespace {

using Limits = LimitsWithNetwork<CaptureLimits>;

// The names of CaptureLimits. The video slot is also the spool's block: a multiple of the sector size.
const LimitSetting<Limits> kCaptureSettings[] = {
    {"videoSlotSize", 4096, VIDEO_SLOT_SIZE, 4096, [](Limits& l, DWORD v) { l.own.videoSlotSize = v; }},
    {"labelWaitMs", 0, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.own.labelWaitMs = v; }},
    {"queueRecheckMs", 0, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.own.queueRecheckMs = v; }},
    {"errorEventPauseMs", 0, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.own.errorEventPauseMs = v; }},
    {"dataReceiveTimeoutMs", 1, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.own.dataReceiveTimeoutMs = v; }},
    {"trackStopWaitMs", 0, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.own.trackStopWaitMs = v; }},
    {"abortAcknowledgeWaitMs", 0, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.own.abortAcknowledgeWaitMs = v; }},
};

}  // namespace

bool ParseWiresourceLimits(std::string_view text, CaptureLimits* pCapture, DeviceNetworkLimits* pNetwork,
                           LimitsProblem* pProblem) {
  return ReadLimitsWithNetwork<CaptureLimits>(text, kCaptureSettings, pCapture, pNetwork, pProblem);
}

std::vector<std::string> WiresourceLimitNames() { return LimitsWithNetworkNames<CaptureLimits>(kCaptureSettings); }

void UseWiresourceLimitsFromEnvironment() {
  const char* text = std::getenv(kWiresourceLimitsVariable);
  if (!text) return;
  LimitsProblem problem;
  if (!ParseWiresourceLimits(text, &CaptureDefaultLimits(), &DeviceNetworkDefaultLimits(), &problem))
    OutputDebugStringA(("wiresource : " + LimitsProblemLine(kWiresourceLimitsVariable, problem) +
                        "; the variable is ignored\n").c_str());
}
