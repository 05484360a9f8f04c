// The capture device simulator (build/bin/cordavex-sim) as a second process of a test. Give it a loopback
// address of the test's own and port 0, so that tests never share a port; set ZARN_DNSSD_DIR to a folder of
// the test before starting it, so that its DNS-SD record is seen by the test alone.
#pragma once

#include "testsupport/ChildProcess.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::test {

class CDeviceSimulatorProcess {
 public:
  // Starts the simulator with these arguments and waits (up to 10 s) for its ready line.
  explicit CDeviceSimulatorProcess(const std::vector<std::string>& args);
  ~CDeviceSimulatorProcess();

  // False when the simulator did not start; Failure() then says what it printed instead.
  bool Ready() const { return m_port != 0; }
  const std::string& Failure() const { return m_failure; }
  const std::string& Address() const { return m_address; }
  uint16_t Port() const { return m_port; }

  // The text with "PORT" replaced by the simulator's port: a line a test expects that names it.
  std::string WithPort(std::string text) const;

  // The simulator's next report line ("slow reader: ...", "vanished from DNS-SD ..."); "" after 10 s.
  std::string ReadLine() { return m_process.ReadLine(); }

  // Asks it to stop (SIGTERM, or SIGINT as Ctrl-C sends it) and returns its exit code: 0 for a clean stop; a
  // simulator that does not end is killed, and the test fails.
  int Stop(int signal = SIGTERM);

  static std::string Program();

 private:
  CChildProcess m_process;
  std::string m_address;
  uint16_t m_port = 0;
  std::string m_failure;
  bool m_stopped = false;
};

}  // namespace zarn::test
