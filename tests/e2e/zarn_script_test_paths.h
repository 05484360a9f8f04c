// What the tests of the ./zarn script share: the checkout it comes from (ZARN_SOURCE_DIR, which CTest sets, else
// the one the test was built from) and shell quoting for the paths in its command lines.
#pragma once

#include <cstdlib>
#include <string>

namespace zarn::test {

inline std::string FromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

inline const std::string kScriptSource = FromEnvironment("ZARN_SOURCE_DIR", ZARN_SOURCE);

// Single quotes around a path without any of its own.
inline std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace zarn::test
