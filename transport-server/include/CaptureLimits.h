// The times and sizes of a capture into a target file, in one place: tests shorten them, in process through
// SetCaptureLimits (and DeviceNetworkDefaultLimits for the device network classes) and in a server process
// through the environment variable ZARN_WIRELODE_LIMITS, a list of name=value pairs separated by commas
// ("receiveTimeoutMs=500,failureSleepMs=0,controlPort=40123").
#pragma once

#include "DeviceNetworkLimits.h"

#include <windows.h>

#include <string_view>

struct CaptureLimits {
  // Bytes per slot of the capture ring (a multiple of 4096), and so per write of the target: 32 slots of 1 MB give
  // a device that sends faster than the disk writes the headroom the capture source's spool ring has.
  DWORD slotSize = 0x100000;
  DWORD receiveTimeoutMs = 10000;      // silence on the data connection that counts as a time-out
  DWORD diskAbortSleepMs = 1000;       // pause before the "disk" fail record goes into the ring
  DWORD failureSleepMs = 5000;         // each of the three pauses at the end of a failed capture
  DWORD textRecordWaitMs = 10000;      // between two text-record queries while waiting for a turn
  DWORD resolveExtraWaitSeconds = 10;  // the same wait through DNS-SD
};

CaptureLimits GetCaptureLimits();
void SetCaptureLimits(const CaptureLimits& limits);

// Applies "name=value,..." to the limits: the names of CaptureLimits and those of DeviceNetworkLimits. False
// (and both unchanged) for a name it does not know or a value that is not a number in range.
bool ParseCaptureLimits(std::string_view text, CaptureLimits* pLimits, DeviceNetworkLimits* pNetwork);

// The program's start: ZARN_WIRELODE_LIMITS, when it is set, changes this process's limits.
void UseCaptureLimitsFromEnvironment();
