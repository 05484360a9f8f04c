// Every command answers --help and -h with its usage, options and an example, the wrapper with the same text as
// the program, and both the program's and the wrapper's usage name every command.
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using zarn::test::CommandRun;
using zarn::test::RunCommand;
using zarn::test::ZarnProgram;

const char* const kCommands[] = {"capture", "convert", "extract", "record", "register", "sample"};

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

// Each option of the usage lines is explained below them, with the forms and units a user types.
TEST(Help, EveryOptionIsExplainedWithItsFormAndAnExample) {
  const struct {
    const char* command;
    std::vector<std::string> mentions;
  } cases[] = {
      {"convert", {"bits per second", "--list", "\"DNxHD Direct Convert\"", "fcp.encode.enable.mp4"}},
      {"capture", {"HH:MM:SS:FF", "bits per second", "`zarn convert --list`"}},
      {"record", {"HH:MM:SS:FF", "Ctrl-C"}},
      {"extract", {"video.raw", "BGR24"}},
      {"register", {"ZARN_REGISTRY", "wirelode"}},
      {"sample", {"DVCPRO", "cordavex-sim"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandRun run = RunCommand(ZarnProgram() + " " + c.command + " --help");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const size_t usageEnd = run.output.find("\n\n");
    ASSERT_NE(usageEnd, std::string::npos) << run.output;
    const std::string usage = run.output.substr(0, usageEnd), rest = run.output.substr(usageEnd);
    std::istringstream words(usage);
    for (std::string word; words >> word;) {
      const size_t start = word.find("--");
      if (start == std::string::npos) continue;
      const size_t end = word.find_first_not_of("-abcdefghijklmnopqrstuvwxyz", start);
      const std::string option = word.substr(start, end - start);
      EXPECT_NE(rest.find(option), std::string::npos) << option << " is not explained:\n" << run.output;
    }
    for (const std::string& mention : c.mentions) EXPECT_NE(rest.find(mention), std::string::npos) << mention;
    EXPECT_NE(rest.find("\nexample:\n  "), std::string::npos) << run.output;
  }
}

// The wrapper prints the program's own text, read from the source tree, so that it answers before any build;
// `help NAME` is `NAME --help` to both.
TEST(Help, TheWrapperPrintsTheProgramsText) {
  for (const char* name : kCommands) {
    SCOPED_TRACE(name);
    const CommandRun program = RunCommand(ZarnProgram() + " " + name + " --help");
    for (const std::string& command : {std::string("bash ") + ZARN_WRAPPER + " " + name + " -h",
                                       std::string("bash ") + ZARN_WRAPPER + " help " + name,
                                       ZarnProgram() + " help " + name}) {
      SCOPED_TRACE(command);
      const CommandRun run = RunCommand(command);
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(run.output, program.output);
    }
  }
  // The wrapper's own commands too, and an unknown name as an unknown command.
  const CommandRun build = RunCommand(std::string("bash ") + ZARN_WRAPPER + " help build");
  EXPECT_EQ(build.exitCode, 0);
  EXPECT_EQ(build.output.rfind("usage: ./zarn build\n", 0), 0u) << build.output;
  for (const std::string& command : {std::string("bash ") + ZARN_WRAPPER, ZarnProgram()}) {
    SCOPED_TRACE(command);
    const CommandRun unknown = RunCommand(command + " help nosuch");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.output.rfind("zarn: unknown command 'nosuch'\n", 0), 0u) << unknown.output;
    const CommandRun two = RunCommand(command + " help convert extract");
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_EQ(two.output.rfind("zarn: help takes one command, not extract\n", 0), 0u) << two.output;
  }
}

// A usage error names the problem, shows the usage lines and where the options are explained.
TEST(Help, AUsageErrorPointsToTheHelp) {
  const CommandRun run = RunCommand(ZarnProgram() + " extract --bogus");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "zarn extract: unknown option --bogus\n"
                        "usage: zarn extract INPUT [--decode] --out DIR\n"
                        "`zarn extract --help` lists the options.\n");
}

// Help that cannot be written (a full disk) ends with status 1 and one line naming the cause, from the program and
// from the wrapper alike, for every command and for the usage.
TEST(Help, AHelpThatCannotBeWrittenFailsWithOneLine) {
  const std::string wrapper = std::string("bash ") + ZARN_WRAPPER;
  const std::string full = " to standard output: No space left on device\n";
  std::vector<std::pair<std::string, std::string>> cases = {
      {ZarnProgram() + " help", "zarn: cannot write the usage" + full},
      {wrapper, "zarn: cannot write the usage" + full},
      {wrapper + " --help", "zarn: cannot write the usage" + full},
  };
  const auto help = [&full](const std::string& name) { return "zarn " + name + ": cannot write the help" + full; };
  for (const char* name : kCommands) {
    cases.emplace_back(ZarnProgram() + " " + name + " --help", help(name));
    cases.emplace_back(ZarnProgram() + " help " + name, help(name));
    cases.emplace_back(wrapper + " " + name + " -h", help(name));
  }
  for (const char* name : {"build", "test", "sanitize", "tsan"})
    cases.emplace_back(wrapper + " " + name + " --help", help(name));
  for (const auto& [command, line] : cases) {
    SCOPED_TRACE(command);
    const CommandRun run = RunCommand("{ " + command + " >/dev/full; }");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, line);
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
