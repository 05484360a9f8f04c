// Wirelode: the capture transport server. Started by the COM runtime (with -Embedding) it serves one
// Transport object and ends about five seconds after nothing holds it any more; started with -RegServer or
// -UnregServer it registers or unregisters itself and ends with the result as its exit code.
#include "CaptureLimits.h"
#include "WirelodeModule.h"

#include "com/server.h"

#include <cstdio>

#include <unistd.h>

namespace {

// An exit code for an HRESULT: 0 for success; a failure never maps to 0, which its low byte alone might.
int ExitCode(HRESULT hr) {
  if (SUCCEEDED(hr)) return 0;
  const int low = static_cast<int>(hr & 0xFF);
  return low ? low : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string commandLine = com::CommandLineOf(argc, argv);
  CoInitialize(nullptr);
  HRESULT result = S_OK;
  {
    com::CServerModule module;
    switch (com::FindServerSwitch(commandLine)) {
      case com::ServerSwitch::RegServer:
        result = RegisterWirelode();
        break;
      case com::ServerSwitch::UnregServer:
        result = UnregisterWirelode();
        break;
      case com::ServerSwitch::Run:
        UseCaptureLimitsFromEnvironment();
        module.StartMonitor();   // without it the server still serves, and ends with its client
        module.RegisterClassObjects(WirelodeClasses(), REGCLS_SINGLEUSE);
        module.RunMessageLoop();
        module.RevokeClassObjects();
        module.PauseBeforeExit();
        break;
    }
    if (FAILED(result))
      std::fprintf(stderr, "wirelode: %s failed with error code 0x%08X\n", commandLine.c_str(),
                   static_cast<unsigned>(result));
    module.Term();
  }
  CoUninitialize();
  // Capture threads still running end with the process, as they would on Windows.
  std::fflush(nullptr);
  _exit(ExitCode(result));
}
