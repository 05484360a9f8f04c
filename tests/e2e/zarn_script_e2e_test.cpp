// The ./zarn script on this checkout: a command whose build is up to date builds and links nothing, commands run at
// once both succeed, --help answers without building, and a relinked file replaces the old one.
//
// These tests run the script against the build the test suite runs from (ZARN_BUILD_DIR). They must never build
// under the running suite, so they run only when the deliverables are up to date, as `./zarn test` leaves them.
#include "testsupport/ChildProcess.h"
#include "testsupport/FfmpegFrames.h"
#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/ProcessExit.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ZarnProgram.h"
#include "zarn_script_test_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using zarn::test::CChildProcess;
using zarn::test::CommandRun;
using zarn::test::CTempFolder;
using zarn::test::RunCommand;

using zarn::test::Quoted;
const std::string& kSource = zarn::test::kScriptSource;
const std::string kBuild = zarn::test::FromEnvironment("ZARN_BUILD_DIR", ZARN_BUILD);

// What tells that a file was rewritten or replaced: its modification time, size and inode.
using FileState = std::tuple<long long, long long, unsigned long long>;
using Snapshot = std::map<std::string, FileState>;

// The deliverables' folders and the build's own files, its log included.
Snapshot TakeSnapshot() {
  Snapshot files;
  auto add = [&](const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
      files[path.string()] = {st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, st.st_size, st.st_ino};
  };
  for (const char* folder : {"lib", "bin"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(kBuild) / folder, ec)) add(entry.path());
  }
  for (const char* file : {"build.ninja", "CMakeCache.txt", "build.log"}) add(fs::path(kBuild) / file);
  return files;
}

std::string Changes(const Snapshot& before, const Snapshot& after) {
  std::string changed;
  for (const auto& [path, state] : after) {
    auto it = before.find(path);
    if (it == before.end()) changed += "new " + path + "\n";
    else if (it->second != state) changed += "changed " + path + "\n";
  }
  for (const auto& [path, state] : before)
    if (!after.count(path)) changed += "gone " + path + "\n";
  return changed;
}

class ZarnScript : public ::testing::Test {
 protected:
  void SetUp() override {
    const CommandRun dry = RunCommand("cmake --build " + Quoted(kBuild) + " --target deliverables -- -n", true);
    if (dry.exitCode != 0 || dry.output.find("no work to do") == std::string::npos)
      GTEST_SKIP() << "the deliverables of " << kBuild << " are not up to date (run ./zarn build): these tests "
                   << "must not build under a running test suite";
    setenv("ZARN_REGISTRY", m_folder.Path("registry.reg").c_str(), 1);
    setenv("XDG_CACHE_HOME", m_folder.Path("cache").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZARN_REGISTRY");
    unsetenv("XDG_CACHE_HOME");
  }

  static std::string Script() { return "ZARN_BUILD_DIR=" + Quoted(kBuild) + " bash " + Quoted(kSource + "/zarn"); }

  CTempFolder m_folder{"zarn-script"};
};

TEST_F(ZarnScript, ACommandOnAnUpToDateBuildChangesNothingInIt) {
  const Snapshot before = TakeSnapshot();
  for (const char* movie : {"first.mov", "second.mov"}) {
    SCOPED_TRACE(movie);
    const CommandRun run = RunCommand(Script() + " convert --sample --out " + Quoted(m_folder.Path(movie)));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("zarn: building"), std::string::npos) << run.output;
    EXPECT_EQ(Changes(before, TakeSnapshot()), "");
  }
}

// A conversion of a few hundred frames and a command that goes through the build step, at once from this checkout:
// both succeed, and the movie holds every frame as ffprobe counts them.
TEST_F(ZarnScript, TwoCommandsAtOnceBothSucceed) {
  constexpr int kFrames = 300;
  const zarn::test::FfmpegFrames dv =
      zarn::test::MakeFfmpegFrames(zarn::test::FfmpegVideo::Dv25Ntsc, 1, m_folder.Path());
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack(dv.track);
  for (int i = 0; i < kFrames; ++i)
    builder.AddVideoFrame(dv.frames[0], zarn::test::KemuTimecodeWord(1, 0, 0, 0, true) + static_cast<uint32_t>(i));
  const std::string clip = m_folder.Path("long.kemu");
  builder.WriteFile(clip);
  const std::string movie = m_folder.Path("long.mov");

  const Snapshot before = TakeSnapshot();
  const std::string convertLog = m_folder.Path("convert.log"), registerLog = m_folder.Path("register.log");
  const CommandRun both = RunCommand(
      "(" + Script() + " convert " + Quoted(clip) + " --out " + Quoted(movie) + " --codec 'DVCPRO Direct Convert' >" +
      Quoted(convertLog) + " 2>&1; echo convert $?) & (" + Script() + " register >" + Quoted(registerLog) +
      " 2>&1; echo register $?) & wait");
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_NE(both.output.find("convert 0"), std::string::npos) << both.output << read(convertLog);
  EXPECT_NE(both.output.find("register 0"), std::string::npos) << both.output << read(registerLog);
  const CommandRun frames = RunCommand("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                       "stream=nb_read_packets -of csv=p=0 " + Quoted(movie), true);
  EXPECT_EQ(frames.output, std::to_string(kFrames) + "\n");
  EXPECT_EQ(Changes(before, TakeSnapshot()), "");
}

// Every command answers --help and -h at once, also on a fresh clone: the script reads the engine's help texts
// from the source tree and builds nothing.
TEST_F(ZarnScript, HelpAnswersWithoutBuilding) {
  // A fresh clone as far as the script can tell: itself and the help texts, no build folder.
  const fs::path clone = m_folder / "clone";
  fs::create_directories(clone / "engine");
  fs::copy_file(kSource + "/zarn", clone / "zarn");
  fs::copy(kSource + "/engine/help", clone / "engine" / "help");

  const Snapshot before = TakeSnapshot();
  const char* const commands[] = {"build", "test", "sanitize", "tsan", "convert", "extract", "capture", "record",
                                  "register"};
  for (const char* command : commands) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(command) + " " + flag);
      const CommandRun here = RunCommand(Script() + " " + command + " " + flag);
      EXPECT_EQ(here.exitCode, 0) << here.output;
      EXPECT_EQ(here.output.rfind("usage: ", 0), 0u) << here.output;
      EXPECT_NE(here.output.find("example:"), std::string::npos) << here.output;
      const CommandRun fresh = RunCommand("env -u ZARN_BUILD_DIR bash " + Quoted((clone / "zarn").string()) + " " +
                                          command + " " + flag);
      EXPECT_EQ(fresh.exitCode, 0) << fresh.output;
      EXPECT_EQ(fresh.output, here.output);
    }
  }
  const CommandRun unknown =
      RunCommand("env -u ZARN_BUILD_DIR bash " + Quoted((clone / "zarn").string()) + " frobnicate");
  EXPECT_EQ(unknown.exitCode, 2) << unknown.output;
  EXPECT_NE(unknown.output.find("unknown command 'frobnicate'"), std::string::npos) << unknown.output;
  EXPECT_FALSE(fs::exists(clone / "build"));

  const CommandRun wirelode = RunCommand("timeout 20 " + Quoted(kBuild + "/bin/wirelode") + " --help");
  EXPECT_EQ(wirelode.exitCode, 0) << wirelode.output;
  EXPECT_EQ(Changes(before, TakeSnapshot()), "");
}

// The link step's wrapper: while the linker writes, the output's path still holds the old file whole; afterwards
// it holds the new one, and a process that had the old one open keeps reading it. A failed link leaves the old
// file and no temporary one.
TEST(LinkAndReplace, TheNewFileReplacesTheOldOneOnlyWhenWhole) {
  CTempFolder folder("zarn-link");
  const std::string linker = folder.Path("fake-ld");
  std::ofstream(linker) << "#!/bin/bash\n"
                           "while [ \"$1\" != -o ]; do shift; done\n"
                           "printf half > \"$2\"\n"
                           "echo started\n"
                           "read -r answer\n"
                           "[ \"$answer\" = go ] || exit 1\n"
                           "printf ' and the rest' >> \"$2\"\n";
  fs::permissions(linker, fs::perms::owner_all);
  const std::string out = folder.Path("libmodule.so");
  auto contents = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const char* answer : {"go", "stop"}) {
    SCOPED_TRACE(answer);
    std::ofstream(out) << "old";
    std::ifstream held(out);
    CChildProcess link("/bin/bash", {kSource + "/cmake/link-and-replace", linker, "-shared", "-o", out, "x.o"});
    ASSERT_EQ(link.ReadLine(), "started");
    EXPECT_EQ(contents(out), "old");
    link.WriteLine(answer);
    const int status = link.Wait();
    const bool linked = std::string(answer) == "go";
    EXPECT_EQ(status, linked ? 0 : 1);
    EXPECT_EQ(contents(out), linked ? "half and the rest" : "old");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), std::istreambuf_iterator<char>()), "old");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.Path())) files++;
    EXPECT_EQ(files, 2u) << "the linker and its output only";
  }
}

}  // namespace
