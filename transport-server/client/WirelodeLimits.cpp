#include "WirelodeLimits.h"

namespace {

using Limits = LimitsWithNetwork<WirelodeLimits>;

constexpr DWORD kMostSeconds = 0xFFFFFFFF / 1000;

// The server's own names; where the capture source filter has the same setting, its name comes first and the
// server's earlier name follows as another.
const LimitSetting<Limits> kCaptureSettings[] = {
    {"slotSize", 4096, 0x4000000, 4096, [](Limits& l, DWORD v) { l.own.slotSize = v; }},
    {"dataReceiveTimeoutMs", 1, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.own.dataReceiveTimeoutMs = v; }},
    {"receiveTimeoutMs", 1, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.own.dataReceiveTimeoutMs = v; }},
    {"errorEventPauseMs", 0, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.own.errorEventPauseMs = v; }},
    {"failureSleepMs", 0, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.own.errorEventPauseMs = v; }},
    {"queueRecheckMs", 0, 0xFFFFFFFF, 1,
     [](Limits& l, DWORD v) { l.own.textRecordWaitMs = l.own.resolveExtraWaitMs = v; }},
    {"textRecordWaitMs", 0, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.own.textRecordWaitMs = v; }},
    {"resolveExtraWaitSeconds", 0, kMostSeconds, 1, [](Limits& l, DWORD v) { l.own.resolveExtraWaitMs = v * 1000; }},
    {"diskAbortSleepMs", 0, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.own.diskAbortSleepMs = v; }},
};

}  // namespace

bool ParseWirelodeLimits(std::string_view text, WirelodeLimits* pLimits, DeviceNetworkLimits* pNetwork,
                         LimitsProblem* pProblem) {
  return ReadLimitsWithNetwork<WirelodeLimits>(text, kCaptureSettings, pLimits, pNetwork, pProblem);
}

std::vector<std::string> WirelodeLimitNames() { return LimitsWithNetworkNames<WirelodeLimits>(kCaptureSettings); }
