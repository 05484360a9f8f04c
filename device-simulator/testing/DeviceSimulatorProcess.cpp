#include "DeviceSimulatorProcess.h"

#include <csignal>
#include <chrono>
#include <thread>

#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>

namespace zarn::test {

std::string CDeviceSimulatorProcess::Program() {
  if (const char* build = std::getenv("ZARN_BUILD_DIR"); build && *build) return std::string(build) + "/bin/cordavex-sim";
  // Tests live in the build's tests/ folder, programs in its bin/ folder.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "cordavex-sim").string();
}

CDeviceSimulatorProcess::CDeviceSimulatorProcess(const std::vector<std::string>& args) : m_process(Program(), args) {
  const std::string line = m_process.ReadLine();
  const size_t colon = line.rfind(':');
  if (line.rfind("ready ", 0) != 0 || colon == std::string::npos) {
    m_failure = line.empty() ? "no ready line" : line;
    return;
  }
  m_address = line.substr(6, colon - 6);
  m_port = (uint16_t)std::atoi(line.c_str() + colon + 1);
}

CDeviceSimulatorProcess::~CDeviceSimulatorProcess() {
  if (!m_stopped) Stop();
}

int CDeviceSimulatorProcess::Stop() {
  m_stopped = true;
  m_process.Signal(SIGTERM);
  // Under ThreadSanitizer the signal can reach the runtime's own thread and stay pending there, unhandled: it is
  // sent again while the simulator has not ended.
  for (int tick = 1; tick <= 600 && !Exited(); ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (tick % 100 == 0) m_process.Signal(SIGTERM);
  }
  return m_process.Wait();
}

bool CDeviceSimulatorProcess::Exited() const {
  siginfo_t info{};
  // WNOWAIT: looked at, not reaped, so that Wait still gives the exit code.
  return m_process.Pid() <= 0 ||
         waitid(P_PID, static_cast<id_t>(m_process.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

}  // namespace zarn::test
