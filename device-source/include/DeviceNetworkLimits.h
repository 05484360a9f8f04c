// The device's control port and the waits of discovery, the control dialogue and the data connections, kept
// in one place so that tests can point them at a simulator on a port of its own and shorten them.
#pragma once

#include <windows.h>

struct DeviceNetworkLimits {
  USHORT controlPort = 554;                 // the device's RTSP port, also asked by the text-record query
  DWORD resolveWaitMs = 2000;               // a DNS-SD resolve's wait for its first reply
  DWORD textRecordReceiveTimeoutMs = 5000;  // the text-record query's wait for the device's answer
  DWORD waitConnectedMs = 10000;            // CDataSocket::WaitConnected's wait for the hand-over
  DWORD receiverStopWaitMs = 10000;         // CStreamReceiver::Stop's wait for the receive loop to end
};

// The values each object takes when it is made (the text-record query: when it runs).
DeviceNetworkLimits& DeviceNetworkDefaultLimits();
