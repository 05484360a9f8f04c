// The ./zarn script on a simulated machine: a copy of the script in a folder of its own, with stand-ins on PATH
// for the package tools (dpkg-query, apt-get, sudo, id), the build tools (cmake, ninja, ctest) and the program
// the build makes, so that nothing is installed or built. Each stand-in records what it was asked in a log.
#include "testsupport/TempFolder.h"
#include "testsupport/ZarnProgram.h"
#include "zarn_script_test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zarn::test::CommandRun;
using zarn::test::CTempFolder;
using zarn::test::RunCommand;

using zarn::test::Quoted;
const std::string& kSource = zarn::test::kScriptSource;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The packages the script installs, read from the script itself.
std::vector<std::string> ScriptPackages() {
  const std::string script = ReadText(kSource + "/zarn");
  const size_t start = script.find("packages=(");
  const size_t end = script.find("\n)", start);
  std::vector<std::string> packages;
  for (const std::string& line : Lines(script.substr(start + 10, end - start - 10))) {
    std::istringstream words(line.substr(0, line.find('#')));
    for (std::string word; words >> word;) packages.push_back(word);
  }
  return packages;
}

// A fresh machine as dpkg-query answers for it: the installed packages are the lines of $STATE/installed, and any
// other it is asked about gets the "no packages found" line on standard error and exit status 1.
constexpr char kDpkgQuery[] = R"sh(#!/bin/bash
status=0
for p in "$@"; do
  case $p in -*) continue ;; esac
  if grep -qxF "$p" "$STATE/installed"; then
    echo "install ok installed $p"
  else
    echo "dpkg-query: no packages found matching $p" >&2
    status=1
  fi
done
exit $status
)sh";

// Records its arguments; "install" adds its packages to the installed ones after a while (long enough for a
// second command to come along), or fails as a held package database does when $STATE/apt-fails exists.
constexpr char kAptGet[] = R"sh(#!/bin/bash
echo "$*" >> "$STATE/apt-get.log"
if [ -e "$STATE/apt-fails" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
while [ $# -gt 0 ] && [ "$1" != install ]; do shift; done
[ $# -gt 0 ] || exit 0
sleep 1
for p in "$@"; do
  case $p in -*) ;; *) [ "$p" = install ] || echo "$p" >> "$STATE/installed" ;; esac
done
)sh";

constexpr char kSudo[] = R"sh(#!/bin/bash
echo "sudo $*" >> "$STATE/sudo.log"
if [ -e "$STATE/sudo-refuses" ]; then
  echo "sudo: a terminal is required to read the password" >&2
  exit 1
fi
exec "$@"
)sh";

// A user who is not root.
constexpr char kId[] = R"sh(#!/bin/bash
if [ "$1" = -u ]; then echo 1000; else exec /usr/bin/id "$@"; fi
)sh";

constexpr char kCmake[] = R"sh(#!/bin/bash
echo "cmake $*" >> "$STATE/build.log"
while [ $# -gt 0 ] && [ "$1" != -B ]; do shift; done
mkdir -p "$2"
touch "$2/build.ninja"
)sh";

// Builds the stand-in program into the build folder; prints $STATE/ninja-lines progress lines when that file
// exists, and fails with a long error output after its FAILED: line when $STATE/ninja-fails exists.
constexpr char kNinja[] = R"sh(#!/bin/bash
echo "ninja $*" >> "$STATE/build.log"
dir=$2
mkdir -p "$dir/bin" "$dir/lib"
cp "$STATE/program" "$dir/bin/zarn"
if [ -e "$STATE/ninja-lines" ]; then
  n=$(cat "$STATE/ninja-lines")
  for ((i = 1; i <= n; i++)); do echo "[$i/$n] Building CXX object engine/CMakeFiles/zarn_engine.dir/src/file$i.cpp.o"; done
fi
if [ -e "$STATE/ninja-fails" ]; then
  echo "[1/2] Building CXX object engine/CMakeFiles/zarn_engine.dir/src/broken.cpp.o"
  echo "FAILED: engine/CMakeFiles/zarn_engine.dir/src/broken.cpp.o"
  for ((i = 1; i <= 4000; i++)); do echo "engine/src/broken.cpp:$i:1: error: expected ';' before '}' token ($i)"; done
  echo "ninja: build stopped: subcommand failed."
  exit 1
fi
)sh";

constexpr char kCtest[] = R"sh(#!/bin/bash
echo "ctest $*" >> "$STATE/build.log"
if [ -e "$STATE/ctest-fails" ]; then
  printf '1%% tests passed, 1000 tests failed out of 1003\n\nThe following tests FAILED:\n'
  for ((i = 1; i <= 1000; i++)); do printf '\t%4d - Unit.Fails%d (Failed)\n' "$i" "$i"; done
  exit 8
fi
echo "100% tests passed, 0 tests failed out of 3"
)sh";

// The build's zarn program: registration prints its failures on standard output, as the real one does.
constexpr char kProgram[] = R"sh(#!/bin/bash
echo "zarn $*" >> "$STATE/program.log"
case $1 in
  register)
    if [ -e "$STATE/register-fails" ]; then
      echo "zarn register: lib/libkemusource.so: DllRegisterServer failed with 0x80070005"
      printf 'wirelode: -RegServer failed with error code 0x80070005'
      exit 1
    fi
    touch "$ZARN_REGISTRY"
    ;;
  convert)
    while [ $# -gt 0 ] && [ "$1" != --out ]; do shift; done
    echo movie > "$2"
    echo "wrote $2"
    ;;
esac
)sh";

class ZarnScriptStandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_folder / "checkout" / "engine");
    fs::copy_file(kSource + "/zarn", m_folder / "checkout" / "zarn");
    fs::copy(kSource + "/engine/help", m_folder / "checkout" / "engine" / "help");
    fs::create_directories(m_folder / "tools");
    fs::create_directories(m_folder / "state");
    const std::pair<const char*, const char*> tools[] = {{"dpkg-query", kDpkgQuery}, {"apt-get", kAptGet},
                                                         {"sudo", kSudo},             {"id", kId},
                                                         {"cmake", kCmake},           {"ninja", kNinja},
                                                         {"ctest", kCtest}};
    for (const auto& [name, text] : tools) WriteExecutable(m_folder / "tools" / name, text);
    WriteExecutable(m_folder / "state" / "program", kProgram);
    SetInstalled(m_packages);
  }

  static void WriteExecutable(const fs::path& path, const char* text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
  }

  void SetInstalled(const std::vector<std::string>& packages) {
    std::ofstream out(State("installed"));
    for (const std::string& p : packages) out << p << "\n";
  }
  void Touch(const char* name) { std::ofstream(State(name)) << ""; }
  fs::path State(const char* name) const { return m_folder / "state" / name; }
  fs::path Build() const { return m_folder / "checkout" / "build"; }

  // The script's command line with the stand-ins first on PATH, run from the folder, output and errors together.
  std::string Command(const std::string& arguments) const {
    return "cd " + Quoted(m_folder.Path()) + " && env -u ZARN_BUILD_DIR STATE=" + Quoted(m_folder.Path("state")) +
           " PATH=" + Quoted(m_folder.Path("tools")) + ":\"$PATH\" ZARN_REGISTRY=" +
           Quoted(m_folder.Path("registry.reg")) + " bash " + Quoted(m_folder.Path("checkout/zarn")) + " " +
           arguments;
  }
  CommandRun Run(const std::string& arguments) const { return RunCommand(Command(arguments)); }

  // The lines of a stand-in's log that hold word.
  std::vector<std::string> Logged(const char* log, const std::string& word) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines(ReadText(State(log))))
      if (line.find(word) != std::string::npos) found.push_back(line);
    return found;
  }

  CTempFolder m_folder{"zarn-script-standins"};
  const std::vector<std::string> m_packages = ScriptPackages();
};

// The packages apt-get was asked to install, from the arguments of its install line.
std::set<std::string> Installed(const std::string& line) {
  std::set<std::string> packages;
  std::istringstream words(line.substr(line.find(" install ") + 9));
  for (std::string word; words >> word;)
    if (word[0] != '-') packages.insert(word);
  return packages;
}

const std::set<std::string> kMissing = {"ffmpeg", "libgtest-dev", "mediainfo"};

TEST_F(ZarnScriptStandIns, AFreshMachineGetsExactlyTheMissingPackagesAndTheCommandGoesOn) {
  ASSERT_GT(m_packages.size(), 10u);
  struct Case {
    const char* arguments;
    const char* program;   // what the build's program was asked to do afterwards, "" for none
  } cases[] = {
      {"convert --sample --out sample.mov", "zarn convert --sample --out sample.mov"},
      {"test", ""},
      {"build", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::vector<std::string> installed;
    std::string missing;   // in the script's order
    for (const std::string& p : m_packages) {
      if (!kMissing.count(p)) installed.push_back(p);
      else missing += " " + p;
    }
    SetInstalled(installed);
    fs::remove_all(Build());
    fs::remove(State("apt-get.log"));
    fs::remove(State("program.log"));
    fs::remove(State("sudo.log"));

    const CommandRun run = Run(c.arguments);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("zarn: installing the missing packages with apt-get through sudo:" + missing + "\n"),
              std::string::npos)
        << run.output;
    const std::vector<std::string> installs = Logged("apt-get.log", " install ");
    ASSERT_EQ(installs.size(), 1u) << ReadText(State("apt-get.log"));
    EXPECT_EQ(Installed(installs[0]), kMissing);
    EXPECT_EQ(Logged("sudo.log", "apt-get").size(), Logged("apt-get.log", "").size()) << "through sudo";
    if (*c.program) {
      EXPECT_EQ(Logged("program.log", "zarn register").size(), 1u);
      EXPECT_EQ(Logged("program.log", "zarn convert"), std::vector<std::string>{c.program});
      EXPECT_EQ(ReadText(m_folder / "sample.mov"), "movie\n");
    }
    if (std::string(c.arguments) == "test") {
      EXPECT_NE(run.output.find("zarn test: all 3 tests passed"), std::string::npos) << run.output;
    }

    // Everything is there now: the next command asks for nothing.
    const CommandRun again = Run(c.arguments);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output.find("installing"), std::string::npos) << again.output;
    EXPECT_EQ(Logged("apt-get.log", " install ").size(), 1u);
  }
}

// An install that cannot run: the command ends non-zero before anything is built, its last line naming the
// packages and the command to run by hand.
TEST_F(ZarnScriptStandIns, AnInstallThatCannotRunEndsWithTheCommandToRunByHand) {
  for (const char* refusal : {"apt-fails", "sudo-refuses"}) {
    SCOPED_TRACE(refusal);
    fs::remove(State("apt-fails"));
    fs::remove(State("sudo-refuses"));
    Touch(refusal);
    SetInstalled({m_packages.begin() + 1, m_packages.end()});
    const CommandRun run = Run("convert --sample --out sample.mov");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "zarn: could not install " + m_packages[0] + "; install them by hand with: sudo apt-get "
                            "install " + m_packages[0])
        << run.output;
    EXPECT_FALSE(fs::exists(Build() / "build.ninja")) << "nothing is configured without the packages";
    EXPECT_FALSE(fs::exists(State("program.log")));
  }
}

// Two commands started at once on a fresh machine: one installs, the other waits for it and finds nothing left to
// install.
TEST_F(ZarnScriptStandIns, TwoCommandsAtOnceInstallOnce) {
  SetInstalled({m_packages.begin() + 2, m_packages.end()});
  const CommandRun both = RunCommand("(" + Command("convert --sample --out one.mov") + "; echo one $?) & (" +
                                     Command("build") + "; echo two $?) & wait");
  EXPECT_NE(both.output.find("one 0"), std::string::npos) << both.output;
  EXPECT_NE(both.output.find("two 0"), std::string::npos) << both.output;
  const std::vector<std::string> installs = Logged("apt-get.log", " install ");
  ASSERT_EQ(installs.size(), 1u) << both.output;
  EXPECT_EQ(Installed(installs[0]), (std::set<std::string>{m_packages[0], m_packages[1]}));
}

// The script's other ends: each says what failed, on standard error, with the status the table gives.
TEST_F(ZarnScriptStandIns, EveryFailureEndsWithALineSayingWhatFailed) {
  struct Case {
    const char* name;
    const char* state;   // the stand-in's file that makes it fail
    const char* arguments;
    int exitCode;
    std::vector<const char*> shown;   // lines the output holds
  } cases[] = {
      {"registration", "register-fails", "convert --sample --out sample.mov", 1,
       {"zarn register: lib/libkemusource.so: DllRegisterServer failed with 0x80070005\n",
        "wirelode: -RegServer failed with error code 0x80070005\n", "\nzarn: registering the modules in ",
        "/checkout/build/bin/zarn register ended with status 1\n"}},
      {"build", "ninja-fails", "build", 1,
       {"zarn: the build failed (its whole output is in ", "\nFAILED: engine/CMakeFiles/zarn_engine.dir/src/broken.cpp.o\n",
        "broken.cpp:79:1: error: expected ';' before '}' token (79)\n"}},
      {"configuration", "cmake-fails", "build", 2, {"zarn: configuring the build in "}},
      {"tests", "ctest-fails", "test", 8,
       {"zarn test: 1000 of 1003 tests failed in ", " s: Unit.Fails1 Unit.Fails2 Unit.Fails3 ",
        "Unit.Fails10 (output above and in "}},
      {"sanitizer tests", "ctest-fails", "sanitize", 8,
       {"zarn sanitize: the programs' run under the sanitizers is skipped, as unit tests failed\n"}},
  };
  // The configuration's stand-in fails through a wrapper of its own, as CMake does with its errors.
  WriteExecutable(m_folder / "tools" / "cmake-real", kCmake);
  WriteExecutable(m_folder / "tools" / "cmake",
                  "#!/bin/bash\nif [ -e \"$STATE/cmake-fails\" ]; then echo 'CMake Error: broken' >&2; exit 2; fi\n"
                  "exec \"$(dirname \"$0\")/cmake-real\" \"$@\"\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Build());
    fs::remove_all(m_folder / "checkout" / "build-asan");
    Touch(c.state);
    const CommandRun run = Run(c.arguments);
    fs::remove(State(c.state));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    for (const char* line : c.shown) EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
  EXPECT_EQ(Logged("program.log", "zarn convert").size(), 0u) << "no job after a failed registration";
}

// A failed build whose output after its first FAILED: line runs far past a pipe's buffer ends with status 1 and
// its first failing lines, the rest left to build.log.
TEST_F(ZarnScriptStandIns, AFailedBuildShowsItsFirstFailingLinesAndKeepsItsLog) {
  Touch("ninja-fails");
  const CommandRun run = Run("build");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("broken.cpp:79:1:"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("broken.cpp:80:1:"), std::string::npos) << "80 lines at most";
  EXPECT_EQ(run.output.find("ninja: build stopped"), std::string::npos);
  const std::string log = ReadText(Build() / "build.log");
  EXPECT_GT(log.size(), 200000u);
  EXPECT_NE(log.find("broken.cpp:4000:1:"), std::string::npos);
}

// A build that did work keeps its whole output in build.log, however long; one with nothing to do leaves it.
TEST_F(ZarnScriptStandIns, ABuildThatDidWorkKeepsItsLog) {
  std::ofstream(State("ninja-lines")) << 20000;
  const CommandRun run = Run("build");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string log = ReadText(Build() / "build.log");
  EXPECT_EQ(Lines(log).size(), 20000u);
  EXPECT_NE(log.find("[20000/20000] Building CXX object"), std::string::npos);

  fs::remove(State("ninja-lines"));
  const CommandRun nothing = Run("build");
  ASSERT_EQ(nothing.exitCode, 0) << nothing.output;
  EXPECT_EQ(ReadText(Build() / "build.log"), log);
  EXPECT_FALSE(fs::exists(Build() / "build.log.new"));
}

// Only a lock another command holds means waiting; a lock that cannot be had says why and ends the command.
TEST_F(ZarnScriptStandIns, ALockThatCannotBeTakenSaysWhy) {
  fs::create_directories(Build() / ".zarn-build.lock");
  const CommandRun run = Run("build");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("zarn: cannot open the build lock " + (Build() / ".zarn-build.lock").string()),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("waiting"), std::string::npos) << run.output;
  fs::remove(Build() / ".zarn-build.lock");

  // flock itself failing (a file system without locks, say).
  WriteExecutable(m_folder / "tools" / "flock",
                  "#!/bin/bash\necho 'flock: 10: No locks available' >&2\nexit 1\n");
  const CommandRun unsupported = Run("build");
  EXPECT_EQ(unsupported.exitCode, 1) << unsupported.output;
  EXPECT_NE(unsupported.output.find("flock: 10: No locks available\nzarn: cannot take the build lock "),
            std::string::npos)
      << unsupported.output;
  EXPECT_EQ(unsupported.output.find("waiting"), std::string::npos) << unsupported.output;
}

}  // namespace
