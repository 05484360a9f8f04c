// The limits this server's capture runs with: those of ZARN_WIRELODE_LIMITS (WirelodeLimits.h) when it is set,
// else the defaults; tests set them in process.
#pragma once

#include "WirelodeLimits.h"

WirelodeLimits GetCaptureLimits();
void SetCaptureLimits(const WirelodeLimits& limits);

// The program's start: ZARN_WIRELODE_LIMITS, when it is set, changes this process's limits. A text it does not
// take changes nothing; its client refuses such a text before it starts the server.
void UseCaptureLimitsFromEnvironment();
