// The limits variables of the capture components, read by the commands that run them before any device is
// asked: a text the component would not take would leave it on its defaults (port 554, two-minute waits)
// without a word.
#pragma once

#include <string>

namespace engine {

// 0 when ZARN_WIRESOURCE_LIMITS (capture) or ZARN_WIRELODE_LIMITS (record) is unset or taken whole; else 2,
// after one line on standard error naming the variable and the pair it does not take, and why:
// "zarn capture: ZARN_WIRESOURCE_LIMITS: "firstDataTimeoutMS=5000": no setting is named firstDataTimeoutMS;
// did you mean "firstDataTimeoutMs"?".
int RefuseUnreadWiresourceLimits(const std::string& command);
int RefuseUnreadWirelodeLimits(const std::string& command);

}  // namespace engine
