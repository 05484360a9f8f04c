// The bounded wait for a child: it tells a running program from one that has ended, and leaves the exit code to
// Wait rather than reaping it.
#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

namespace {

using namespace zarn::test;

TEST(ChildProcess, EndsWithinWaitsForTheEndAndLeavesTheExitCodeToWait) {
  // A shell that ignores SIGTERM and ends with 7 once its input closes.
  CChildProcess child("/bin/sh", {"-c", "trap '' TERM; echo ready; read line; exit 7"});
  ASSERT_EQ(child.ReadLine(), "ready");
  child.Signal(SIGTERM);
  EXPECT_FALSE(child.EndsWithin(100));
  child.CloseStdin();
  EXPECT_TRUE(child.EndsWithin(60000));
  EXPECT_TRUE(child.EndsWithin(0));   // asked again once it has ended
  EXPECT_EQ(child.Wait(), 7);
  EXPECT_TRUE(child.EndsWithin(0));   // reaped: nothing runs
}

}  // namespace
