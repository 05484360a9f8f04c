// cordavex-sim: a stand-in for the Cordavex capture device, for tests and manual runs.
#include "DeviceSimulator.h"
#include "DeviceSockets.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The stop event that the signal handler writes to; it is set before the handlers are installed.
int g_stopEvent = -1;

void OnStopSignal(int) {
  Signal(g_stopEvent);   // async-signal-safe: one write
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(DeviceUsage().c_str(), stdout);
    return 0;
  }
  DeviceOptions options;
  std::string error;
  // Bad options print the reason and the usage and exit with 2; a failed Start exits with 1.
  if (!ParseDeviceOptions(args, &options, &error)) {
    std::fprintf(stderr, "cordavex-sim: %s\n%s", error.c_str(), DeviceUsage().c_str());
    return 2;
  }

  g_stopEvent = NewStopEvent();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A write to a connection the client has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  int exitCode = 0;
  {
    // The block destroys the simulator before the stop event it waits on is closed.
    CDeviceSimulator simulator;
    if (!simulator.Start(options, &error)) {
      std::fprintf(stderr, "cordavex-sim: %s\n", error.c_str());
      exitCode = 1;
    } else {
      CDevice::Report("ready " + options.address + ":" + std::to_string(simulator.Port()));
      simulator.Run(g_stopEvent);
    }
  }
  ::close(g_stopEvent);
  return exitCode;
}
