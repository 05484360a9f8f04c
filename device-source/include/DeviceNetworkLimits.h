// The device's control port and the waits of discovery, the control dialogue and the data connections, kept
// in one place so that tests can point them at a simulator on a port of its own and shorten them.
#pragma once

#include <windows.h>

#include <functional>
#include <string_view>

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

// Reads "name=value,..." (decimal 32-bit values) and hands each pair to apply, which says whether it takes
// it. False for a text it cannot read or a pair that apply refuses; pairs before that were applied.
bool ParseLimitPairs(std::string_view text, const std::function<bool(std::string_view, DWORD)>& apply);
// Takes the names of DeviceNetworkLimits ("controlPort", "resolveWaitMs", ...) with a value in range.
bool ApplyDeviceNetworkLimit(std::string_view name, DWORD value, DeviceNetworkLimits* pLimits);
