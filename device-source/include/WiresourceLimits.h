// The capture filter's limits from the environment: a process that loads the module (the engine, a test's
// child) can point it at a simulator's port and shorten its waits through ZARN_WIRESOURCE_LIMITS, a list of
// name=value pairs separated by commas ("controlPort=40123,dataReceiveTimeoutMs=500"): the names of
// CaptureLimits and of DeviceNetworkLimits.
#pragma once

#include "CaptureLimits.h"
#include "DeviceNetworkLimits.h"

#include <string_view>

// False (and both unchanged) for a name it does not know or a value out of range.
bool ParseWiresourceLimits(std::string_view text, CaptureLimits* pCapture, DeviceNetworkLimits* pNetwork);

// Applies ZARN_WIRESOURCE_LIMITS, when it is set, to this process's defaults.
void UseWiresourceLimitsFromEnvironment();
