// Every command answers --help and -h with its usage, and both the program's and the wrapper's usage name every
// command.
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zarn::test::CommandRun;
using zarn::test::RunCommand;
using zarn::test::ZarnProgram;

const char* const kCommands[] = {"capture", "convert", "extract", "record", "register"};

TEST(Help, EveryCommandPrintsItsUsageAndExitsZero) {
  for (const char* name : kCommands) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(name) + " " + flag);
      // Behind other arguments too: a half-typed command line still gets its help.
      for (const std::string& before : {std::string(), std::string("IN.kemu --out X ")}) {
        const CommandRun run = RunCommand(ZarnProgram() + " " + name + " " + before + flag + " 2>/dev/null");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.rfind(std::string("usage: zarn ") + name + " ", 0), 0u) << run.output;
      }
    }
  }
}

TEST(Help, ProgramAndWrapperListEveryCommand) {
  const CommandRun program = RunCommand(ZarnProgram() + " help");
  ASSERT_EQ(program.exitCode, 0) << program.output;
  const CommandRun wrapper = RunCommand(std::string("bash ") + ZARN_WRAPPER);
  ASSERT_EQ(wrapper.exitCode, 0) << wrapper.output;
  for (const char* name : kCommands) {
    EXPECT_NE(program.output.find(std::string("  ") + name + " "), std::string::npos) << name;
    EXPECT_NE(wrapper.output.find(std::string("./zarn ") + name), std::string::npos) << name;
  }
}

}  // namespace
