// The times and sizes of a capture into a target file, in one place: tests shorten them, in process through
// SetCaptureLimits (and DeviceNetworkDefaultLimits for the device network classes) and in a server process
// through the environment variable ZARN_WIRELODE_LIMITS, a list of name=value pairs separated by commas
// ("dataReceiveTimeoutMs=500,errorEventPauseMs=0,controlPort=40123"). Its names are those of the capture
// source filter's variable where the setting is the same, and of DeviceNetworkLimits; the names the server
// took first stay as other names of their settings. A client reads the variable as the server will, to refuse
// a text the server would not take before the device is asked.
#pragma once

#include "DeviceNetworkLimits.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

constexpr char kWirelodeLimitsVariable[] = "ZARN_WIRELODE_LIMITS";

struct WirelodeLimits {
  // Bytes per slot of the capture ring (a multiple of 4096), and so per write of the target: 32 slots of 1 MB give
  // a device that sends faster than the disk writes the headroom the capture source's spool ring has.
  DWORD slotSize = 0x100000;
  DWORD dataReceiveTimeoutMs = 10000;  // silence on the data connection that counts as a time-out
  DWORD diskAbortSleepMs = 1000;       // pause before the "disk" fail record goes into the ring
  DWORD errorEventPauseMs = 5000;      // each of the three pauses at the end of a failed capture
  DWORD textRecordWaitMs = 10000;      // between two text-record queries while waiting for a turn
  DWORD resolveExtraWaitMs = 10000;    // the same wait through DNS-SD
};

// Applies "name=value,..." to the limits. False (and both unchanged) for a pair it does not take: an unknown
// name, a value out of range, a pair that is not name=value; *pProblem (optional) says which and why.
bool ParseWirelodeLimits(std::string_view text, WirelodeLimits* pLimits, DeviceNetworkLimits* pNetwork,
                         LimitsProblem* pProblem = nullptr);
// Every name the variable takes.
std::vector<std::string> WirelodeLimitNames();
