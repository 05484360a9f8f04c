/*
 * Holds one set of capture limits for the whole process behind a mutex and hands out copies of it.
 * An environment variable can override them: its text is parsed over the current limits, and text
 * that does not parse is logged as a debug line and changes nothing.
 */
#include "CaptureLimits.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_lock;
WirelodeLimits g_limits;

}  // namespace

WirelodeLimits GetCaptureLimits() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_limits;
}

void SetCaptureLimits(const WirelodeLimits& limits) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_limits = limits;
}

void UseCaptureLimitsFromEnvironment() {
  const char* text = std::getenv(kWirelodeLimitsVariable);
  if (!text) return;
  WirelodeLimits limits = GetCaptureLimits();
  LimitsProblem problem;
  if (ParseWirelodeLimits(text, &limits, &DeviceNetworkDefaultLimits(), &problem))
    SetCaptureLimits(limits);
  else
    OutputDebugStringA(("wirelode : " + LimitsProblemLine(kWirelodeLimitsVariable, problem) +
                        "; the variable is ignored\n").c_str());
}
