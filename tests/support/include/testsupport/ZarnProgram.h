// The build's zarn program and modules, run as the engine runs them, each test with a registry of its own.
#pragma once

#include <filesystem>
#include <string>

namespace zarn::test {

struct CommandRun {
  int exitCode = -1;   // -1 when the command did not exit normally
  std::string output;
};

// Runs a shell command and returns its exit code and output, its diagnostics too unless quiet.
CommandRun RunCommand(const std::string& command, bool quiet = false);

// The zarn program, and a module of the build's lib folder by file name (from ZARN_BUILD_DIR, which CTest sets).
std::string ZarnProgram();
std::string BuildModule(const std::string& fileName);

// Points ZARN_REGISTRY at a registry file in the folder and shortens Kemusource's wait between reads of a file
// that is still written, or was changed after it was opened, to 10 ms instead of ten seconds.
void UseTestRegistry(const std::filesystem::path& folder);

}  // namespace zarn::test
