// The limits variables before a capture or record runs: a text the component takes passes, one it does not is
// refused in one line with the closest names; and the README's table names every setting either variable takes.
#include "device_limits.h"

#include <WiresourceLimits.h>
#include <WirelodeLimits.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace engine {
namespace {

// What the refusal writes on standard error, and its status.
struct Refusal {
  int status;
  std::string line;
};
template <class Refuse>
Refusal RunRefusal(Refuse refuse, const char* variable, const char* text) {
  setenv(variable, text, 1);
  testing::internal::CaptureStderr();
  const int status = refuse("capture");
  Refusal refusal{status, testing::internal::GetCapturedStderr()};
  unsetenv(variable);
  return refusal;
}

TEST(DeviceLimits, EachCommandRefusesWhatItsComponentWouldNotTake) {
  const struct {
    const char* text;
    int status;
    const char* line;   // after "zarn capture: VARIABLE: "
  } cases[] = {
      {"controlPort=5554,firstDataTimeoutMs=5000", 0, ""},
      {"", 0, ""},
      {"firstDataTimeoutMS=5000", 2,
       "\"firstDataTimeoutMS=5000\": no setting is named firstDataTimeoutMS; did you mean \"firstDataTimeoutMs\"?\n"},
      {"controlPort=5554;firstDataTimeoutMs=5000", 2,
       "\"controlPort=5554;firstDataTimeoutMs=5000\": controlPort takes a whole number from 1 to 65535; pairs are "
       "separated by commas\n"},
      {"xyzzy=1", 2, "\"xyzzy=1\": no setting is named xyzzy\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (const char* variable : {kWiresourceLimitsVariable, kWirelodeLimitsVariable}) {
      const Refusal refusal = RunRefusal(variable == kWiresourceLimitsVariable ? RefuseUnreadWiresourceLimits
                                                                                 : RefuseUnreadWirelodeLimits,
                                         variable, c.text);
      EXPECT_EQ(refusal.status, c.status) << variable;
      EXPECT_EQ(refusal.line, c.status ? "zarn capture: " + std::string(variable) + ": " + c.line : "") << variable;
    }
  }
  // Record's earlier names are its own.
  EXPECT_EQ(RunRefusal(RefuseUnreadWirelodeLimits, kWirelodeLimitsVariable, "receiveTimeoutMs=3000").status, 0);
  EXPECT_EQ(RunRefusal(RefuseUnreadWiresourceLimits, kWiresourceLimitsVariable, "receiveTimeoutMs=3000").status, 2);
}

TEST(DeviceLimits, TheReadmeNamesEverySetting) {
  std::ifstream file(ZARN_README);
  std::stringstream readme;
  readme << file.rdbuf();
  ASSERT_FALSE(readme.str().empty());
  for (const auto& names : {WiresourceLimitNames(), WirelodeLimitNames()})
    for (const std::string& name : names)
      EXPECT_NE(readme.str().find("`" + name + "`"), std::string::npos) << name;
}

}  // namespace
}  // namespace engine
