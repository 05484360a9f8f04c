/*
 * Checks a capture component's limits variable by running that component's own parser on it into
 * settings that are then discarded, so only whether the text is taken matters. Refuse holds the
 * shared path. An unset or accepted variable gives 0. A refused text prints one line, with a
 * closest-name suggestion when the problem names an unknown setting, and gives 2, the same value
 * as kUsageError.
 */
#include "device_limits.h"

#include "closest_names.h"

#include <WiresourceLimits.h>
#include <WirelodeLimits.h>

#include <cstdio>
#include <cstdlib>

namespace engine {
namespace {

template <class Read>
int Refuse(const std::string& command, const char* variable, Read read, const std::vector<std::string>& names) {
  const char* text = std::getenv(variable);
  if (!text) return 0;
  LimitsProblem problem;
  if (read(text, &problem)) return 0;
  std::string line = LimitsProblemLine(variable, problem);
  if (!problem.unknownName.empty()) {
    std::string suggestion = DidYouMean(problem.unknownName, names);
    while (!suggestion.empty() && suggestion.back() == ' ') suggestion.pop_back();
    line += suggestion.empty() ? "" : "; " + suggestion;
  }
  std::fprintf(stderr, "zarn %s: %s\n", command.c_str(), line.c_str());
  return 2;
}

}  // namespace

int RefuseUnreadWiresourceLimits(const std::string& command) {
  return Refuse(
      command, kWiresourceLimitsVariable,
      [](const char* text, LimitsProblem* pProblem) {
        CaptureLimits capture;
        DeviceNetworkLimits network;
        return ParseWiresourceLimits(text, &capture, &network, pProblem);
      },
      WiresourceLimitNames());
}

int RefuseUnreadWirelodeLimits(const std::string& command) {
  return Refuse(
      command, kWirelodeLimitsVariable,
      [](const char* text, LimitsProblem* pProblem) {
        WirelodeLimits limits;
        DeviceNetworkLimits network;
        return ParseWirelodeLimits(text, &limits, &network, pProblem);
      },
      WirelodeLimitNames());
}

}  // namespace engine
