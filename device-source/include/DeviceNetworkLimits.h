// The device's control port and the waits of discovery, the control dialogue and the data connections, kept
// in one place so that tests can point them at a simulator on a port of its own and shorten them.
#pragma once

#include <windows.h>

#include "LimitSettings.h"

struct DeviceNetworkLimits {
  USHORT controlPort = 554;                 // the device's RTSP port, also asked by the text-record query
  DWORD resolveWaitMs = 2000;               // a DNS-SD resolve's wait for its first reply
  DWORD textRecordReceiveTimeoutMs = 5000;  // the text-record query's wait for the device's answer
  DWORD connectTimeoutMs = 5000;            // the wait for the device to take a control connection
  DWORD waitConnectedMs = 10000;            // CDataSocket::WaitConnected's wait for the hand-over
  DWORD receiverStopWaitMs = 10000;         // CStreamReceiver::Stop's wait for the receive loop to end
  DWORD answerTimeoutMs = 30000;            // the wait for the device's answer to a request on the control connection
  // From PLAY to its answer and to the stream's first data: a device may take a while to cue.
  DWORD firstDataTimeoutMs = 120000;
};

// The values each object takes when it is made (the text-record query: when it runs).
DeviceNetworkLimits& DeviceNetworkDefaultLimits();

// The names of DeviceNetworkLimits, which the limits variables of both capture components take, for limits
// that hold them as their member network.
template <class Limits>
inline constexpr LimitSetting<Limits> kDeviceNetworkSettings[] = {
    {"controlPort", 1, 0xFFFF, 1, [](Limits& l, DWORD v) { l.network.controlPort = static_cast<USHORT>(v); }},
    {"resolveWaitMs", 0, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.network.resolveWaitMs = v; }},
    {"textRecordReceiveTimeoutMs", 1, 0xFFFFFFFF, 1,
     [](Limits& l, DWORD v) { l.network.textRecordReceiveTimeoutMs = v; }},
    {"connectTimeoutMs", 1, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.network.connectTimeoutMs = v; }},
    {"waitConnectedMs", 1, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.network.waitConnectedMs = v; }},
    {"receiverStopWaitMs", 0, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.network.receiverStopWaitMs = v; }},
    {"answerTimeoutMs", 1, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.network.answerTimeoutMs = v; }},
    {"firstDataTimeoutMs", 1, 0xFFFFFFFF, 1, [](Limits& l, DWORD v) { l.network.firstDataTimeoutMs = v; }},
};

// A capture component's limits variable: the names of its own limits (own) and those of DeviceNetworkLimits.
template <class Own>
struct LimitsWithNetwork {
  Own own;
  DeviceNetworkLimits network;
};

// Reads text into both parts; false, with both unchanged, for a pair it does not take (*pProblem, optional,
// says which and why).
template <class Own>
bool ReadLimitsWithNetwork(std::string_view text, LimitTable<LimitsWithNetwork<Own>> ownSettings, Own* pOwn,
                           DeviceNetworkLimits* pNetwork, LimitsProblem* pProblem) {
  LimitsWithNetwork<Own> limits{*pOwn, *pNetwork};
  LimitsProblem problem;
  if (!ReadLimitSettings<LimitsWithNetwork<Own>>(text, {kDeviceNetworkSettings<LimitsWithNetwork<Own>>, ownSettings},
                                                 &limits, &problem)) {
    if (pProblem) *pProblem = problem;
    return false;
  }
  *pOwn = limits.own;
  *pNetwork = limits.network;
  return true;
}

template <class Own>
std::vector<std::string> LimitsWithNetworkNames(LimitTable<LimitsWithNetwork<Own>> ownSettings) {
  return LimitSettingNames<LimitsWithNetwork<Own>>({kDeviceNetworkSettings<LimitsWithNetwork<Own>>, ownSettings});
}
