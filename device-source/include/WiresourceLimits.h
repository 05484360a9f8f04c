// The capture filter's limits from the environment: a process that loads the module (the engine, a test's
// child) can point it at a simulator's port and shorten its waits through ZARN_WIRESOURCE_LIMITS, a list of
// name=value pairs separated by commas ("controlPort=40123,dataReceiveTimeoutMs=500"): the names of
// CaptureLimits and of DeviceNetworkLimits.
#pragma once

#include "CaptureLimits.h"
#include "DeviceNetworkLimits.h"

#include <string>
#include <string_view>
#include <vector>

constexpr char kWiresourceLimitsVariable[] = "ZARN_WIRESOURCE_LIMITS";

// False (and both unchanged) for a pair it does not take: an unknown name, a value out of range, a pair that
// is not name=value; *pProblem (optional) says which and why.
bool ParseWiresourceLimits(std::string_view text, CaptureLimits* pCapture, DeviceNetworkLimits* pNetwork,
                           LimitsProblem* pProblem = nullptr);
// Every name the variable takes.
std::vector<std::string> WiresourceLimitNames();

// Applies ZARN_WIRESOURCE_LIMITS, when it is set, to this process's defaults. A text it does not take changes
// nothing; the engine refuses such a text before it makes the filter.
void UseWiresourceLimitsFromEnvironment();
