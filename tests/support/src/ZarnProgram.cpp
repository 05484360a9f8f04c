#include "testsupport/ZarnProgram.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>

namespace zarn::test {

CommandRun RunCommand(const std::string& command, bool quiet) {
  CommandRun run;
  FILE* p = popen((command + (quiet ? " 2>/dev/null" : " 2>&1")).c_str(), "r");
  if (!p) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
  const int status = pclose(p);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

namespace {
std::string BuildDir() {
  const char* dir = std::getenv("ZARN_BUILD_DIR");
  return dir ? dir : "build";
}
}  // namespace

std::string ZarnProgram() { return BuildDir() + "/bin/zarn"; }

std::string BuildModule(const std::string& fileName) { return BuildDir() + "/lib/" + fileName; }

void UseTestRegistry(const std::filesystem::path& folder) {
  setenv("ZARN_REGISTRY", (folder / "registry.reg").c_str(), 1);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Ombrevia\\Zarn Server\\Settings", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  const DWORD timeout = 10;
  RegSetValueExA(key, "decode.read_retry.timeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout),
                 sizeof timeout);
  RegCloseKey(key);
}

}  // namespace zarn::test
