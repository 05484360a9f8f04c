#include "DeviceSimulatorProcess.h"

#include <gtest/gtest.h>

#include <csignal>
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

std::string CDeviceSimulatorProcess::WithPort(std::string text) const {
  if (const size_t at = text.find("PORT"); at != std::string::npos) text.replace(at, 4, std::to_string(m_port));
  return text;
}

CDeviceSimulatorProcess::~CDeviceSimulatorProcess() {
  if (!m_stopped) Stop();
}

int CDeviceSimulatorProcess::Stop(int signal) {
  m_stopped = true;
  // Under ThreadSanitizer the signal can reach the runtime's own thread and stay pending there, unhandled: it is
  // sent again every five seconds. A simulator that has still not ended after 30 s is killed, as a failure.
  for (int attempt = 0; attempt < 6; ++attempt) {
    m_process.Signal(signal);
    if (m_process.EndsWithin(5000)) return m_process.Wait();
  }
  m_process.Kill();
  ADD_FAILURE() << "cordavex-sim did not end within 30 s of " << (signal == SIGINT ? "SIGINT" : "SIGTERM")
                << " and was killed";
  return -1;
}

}  // namespace zarn::test
