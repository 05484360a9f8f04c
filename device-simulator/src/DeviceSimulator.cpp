/*
 * Accepts control connections and gives each to a CControlConnection sharing the one CDevice.
 * Start must succeed before Run, which polls the stop event and the listener and prunes finished
 * connections each time round.
 */
#include "DeviceSimulator.h"

#include "DeviceSockets.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// More control connections than any test opens; beyond it new ones are closed at once.
constexpr size_t kMaxConnections = 64;

}  // namespace

CDeviceSimulator::~CDeviceSimulator() {
  m_connections.clear();
  if (m_listener >= 0) ::close(m_listener);
}

bool CDeviceSimulator::Start(const DeviceOptions& options, std::string* pError) {
  if (!m_device.Open(options, pError)) return false;
  m_listener = ListenOn(options.address, options.port, 16, pError);
  if (m_listener < 0) return false;
  m_port = LocalPort(m_listener);
  return m_device.Publish(m_port, pError);
}

void CDeviceSimulator::Run(int stopEvent) {
  for (;;) {
    // Finished connections are joined whenever the loop wakes, at least once a second.
    m_connections.remove_if([](const std::unique_ptr<CControlConnection>& c) { return c->Finished(); });
    pollfd p[2] = {{stopEvent, POLLIN, 0}, {m_listener, POLLIN, 0}};
    const int ready = ::poll(p, 2, 1000);
    // A signal only restarts the loop; any other poll failure ends serving.
    if (ready < 0 && errno != EINTR) break;
    if (p[0].revents & POLLIN) break;
    if (!(p[1].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Over the cap a new connection is closed unserved.
    if (m_connections.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    m_connections.push_back(std::make_unique<CControlConnection>(m_device, fd, peer.sin_addr.s_addr));
  }
  // Every connection is told to stop before any is destroyed.
  for (auto& connection : m_connections) connection->Stop();
  m_connections.clear();
}
