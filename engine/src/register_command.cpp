// zarn register [--unregister] [MODULE...]: calls DllRegisterServer (DllUnregisterServer) of each module, or of
// every module in the build's lib folder, as regsvr32 does, and says what it did. A local server program
// (named, or one of the build's in its bin folder) registers itself: it is run with -RegServer (-UnregServer).
#include "command.h"

#include <objbase.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace engine {
namespace {

enum class Outcome { kDone, kSkipped, kFailed };

// The build's local server programs, in the bin folder beside zarn.
const char* const kLocalServerPrograms[] = {"wirelode"};

bool IsProgram(const std::filesystem::path& path) {
  return path.extension() != ".so" && access(path.c_str(), X_OK) == 0;
}

// Runs a local server program with its registration switch; its exit code is the HRESULT's outcome.
Outcome RunServerSwitch(const std::filesystem::path& program, const char* switchName) {
  std::string name = program.string(), argument = switchName;
  char* argv[] = {name.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, name.c_str(), nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "zarn register: cannot run %s\n", name.c_str());
    return Outcome::kFailed;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::printf("%s %s succeeded.\n", name.c_str(), switchName);
    return Outcome::kDone;
  }
  std::printf("%s %s failed with exit code %d.\n", name.c_str(), switchName, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return Outcome::kFailed;
}

// Loads one module for the call and unloads it afterwards. A module found by the folder scan that has no such
// export is not a COM module and is skipped; a module named on the command line must have it.
Outcome CallEntry(const std::string& module, const char* entry, bool named) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(module, ec);
  if (!std::filesystem::exists(path, ec)) {
    std::fprintf(stderr, "zarn register: %s: no such module\n", module.c_str());
    return Outcome::kFailed;
  }
  if (IsProgram(path))
    return RunServerSwitch(path, std::string(entry) == "DllRegisterServer" ? "-RegServer" : "-UnregServer");
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    std::fprintf(stderr, "zarn register: cannot load %s: %s\n", path.c_str(), why ? why : "unknown error");
    return Outcome::kFailed;
  }
  auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entry));
  Outcome outcome;
  if (!fn) {
    if (named) {
      std::fprintf(stderr, "zarn register: %s was loaded, but it exports no %s\n", path.c_str(), entry);
      outcome = Outcome::kFailed;
    } else {
      std::printf("%s skipped: it exports no %s\n", path.c_str(), entry);
      outcome = Outcome::kSkipped;
    }
  } else {
    HRESULT hr = fn();
    if (SUCCEEDED(hr)) {
      std::printf("%s in %s succeeded.\n", entry, path.c_str());
      outcome = Outcome::kDone;
    } else {
      std::printf("%s in %s failed with error code 0x%08X.\n", entry, path.c_str(), static_cast<unsigned>(hr));
      outcome = Outcome::kFailed;
    }
  }
  dlclose(handle);
  return outcome;
}

extern const Command kRegister;

int Run(const std::vector<std::string>& args) {
  bool unregister = false;
  std::vector<std::string> modules;
  for (const std::string& a : args) {
    if (a == "--unregister" && unregister) {
      return UsageError(kRegister, "--unregister given twice");
    } else if (a == "--unregister") {
      unregister = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError(kRegister, "unknown option " + a);
    } else {
      modules.push_back(a);
    }
  }
  const bool named = !modules.empty();
  if (!named) {
    const std::string folder = ModuleFolder();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (entry.is_regular_file(ec) && entry.path().extension() == ".so") modules.push_back(entry.path().string());
    if (ec) {
      std::fprintf(stderr, "zarn register: cannot read %s: %s\n", folder.c_str(), ec.message().c_str());
      return 1;
    }
    std::sort(modules.begin(), modules.end());
    if (modules.empty()) std::printf("no modules in %s\n", folder.c_str());
    const std::filesystem::path programs = std::filesystem::path(folder).parent_path() / "bin";
    for (const char* program : kLocalServerPrograms)
      if (std::filesystem::exists(programs / program, ec)) modules.push_back((programs / program).string());
  }

  CoInitialize(nullptr);
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  int failures = 0;
  for (const std::string& m : modules)
    if (CallEntry(m, entry, named) == Outcome::kFailed) failures++;
  CoUninitialize();
  return failures ? 1 : 0;
}

const Command kRegister = {"register", Run};
const CCommandRegistrar g_register(kRegister);

}  // namespace
}  // namespace engine
