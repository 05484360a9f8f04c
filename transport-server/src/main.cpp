// Wirelode: the capture transport server. Started by the COM runtime (with -Embedding) it serves one
// Transport object and ends about five seconds after nothing holds it any more; started with -RegServer or
// -UnregServer it registers or unregisters itself and ends with the result as its exit code; without arguments,
// or with --help, it says what it is and how it is started.
#include "CaptureLimits.h"
#include "WirelodeModule.h"

#include "com/server.h"

#include <csignal>
#include <cstdio>
#include <string_view>

#include <unistd.h>

namespace {

// An exit code for an HRESULT: 0 for success; a failure never maps to 0, which its low byte alone might.
int ExitCode(HRESULT hr) {
  if (SUCCEEDED(hr)) return 0;
  const int low = static_cast<int>(hr & 0xFF);
  return low ? low : 1;
}

// For a person who runs the program by hand: the client that starts it always passes -Embedding, so the server
// never waits for a client when started without arguments.
constexpr char kUsage[] =
    "wirelode: the capture transport server of Zarn Server. It serves one Transport object (Wirelode.Transport)\n"
    "to the client that started it, records the device's stream into the job's target file, and ends about five\n"
    "seconds after the object is released. Clients start it through the registry (`zarn record`); it is not\n"
    "run by hand, except to register it.\n"
    "\n"
    "usage: wirelode -Embedding      as started by CoCreateInstance for its client\n"
    "       wirelode -RegServer      register the server in the registry ($ZARN_REGISTRY, else\n"
    "                                ~/.config/zarn/registry.reg); exit code 0 when done\n"
    "       wirelode -UnregServer    remove that registration\n"
    "\n"
    "example:\n"
    "  ZARN_REGISTRY=$PWD/build/registry.reg build/bin/wirelode -RegServer\n";

// A server the COM runtime starts shares no console with its client. Here it would share the client's process
// group, and a Ctrl-C or hang-up of the client's terminal would end it before the client could end the capture
// (whose target then missed its last slots): in a session of its own it ends when its client lets it go. A
// standard error that closes loses the server's lines only.
void LeaveTheClientsTerminal() {
  if (setsid() < 0) setpgid(0, 0);
  std::signal(SIGPIPE, SIG_IGN);
}

bool AsksForHelp(const char* arg) {
  const std::string_view a = arg;
  return a == "--help" || a == "-h" || a == "-?" || a == "/?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (argc == 2 && AsksForHelp(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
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
        LeaveTheClientsTerminal();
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
