#include "PeerConnection.h"

#include "winsock/descriptors.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;

int Left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? (int)left : 0;
}

sockaddr_in Loopback(const std::string& address, uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &in.sin_addr);
  return in;
}

int Listen(const std::string& address, uint16_t* pPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in = Loopback(address, 0);
  socklen_t length = sizeof in;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *pPort = ntohs(in.sin_port);
  return fd;
}

// Polls a condition every millisecond until it holds or 5 s have passed.
template <typename Condition>
bool WaitUntil(Condition condition) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

CPeerEnd::~CPeerEnd() {
  Close();
}

CPeerEnd& CPeerEnd::operator=(CPeerEnd&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

bool CPeerEnd::Send(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= (size_t)n;
  }
  return true;
}

std::string CPeerEnd::ReadRequest(int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t end = m_pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string request = m_pending.substr(0, end + 4);
      m_pending.erase(0, end + 4);
      return request;
    }
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, Left(deadline)) <= 0) return "";
    char buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) return "";
    m_pending.append(buffer, (size_t)n);
  }
}

bool CPeerEnd::Quiet(int timeoutMs) {
  pollfd p{m_fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 0;
}

void CPeerEnd::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void CPeerEnd::Reset() {
  if (m_fd < 0) return;
  const linger abortive{1, 0};
  ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  Close();
}

CPeerConnection::CPeerConnection(const std::string& address) : m_socket((uintptr_t)-1) {
  uint16_t port = 0;
  const int listener = Listen(address, &port);
  if (listener < 0) return;
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in = Loopback(address, port);
  if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) {
    m_fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Each piece leaves at once, as a segment of its own.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &on, sizeof on);
    m_watch = ::dup(client);
    m_socket = winsock::AdoptDescriptor(client);
  } else if (client >= 0) {
    ::close(client);
  }
  ::close(listener);
}

CPeerConnection::~CPeerConnection() {
  if (m_watch >= 0) ::close(m_watch);
  winsock::ReleaseDescriptor(m_socket);
}

bool CPeerConnection::SendTaken(const void* data, size_t size) {
  if (!Send(data, size)) return false;
  m_sent += size;
  // Every byte sent so far has reached the client's end, and none of it is left there unread.
  return WaitUntil([&] {
    tcp_info info{};
    socklen_t length = sizeof info;
    int unread = 0;
    return ::getsockopt(m_watch, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_bytes_received >= m_sent &&
           ::ioctl(m_watch, FIONREAD, &unread) == 0 && unread == 0;
  });
}

CPeerListener::CPeerListener(const std::string& address) {
  m_fd = Listen(address, &m_port);
}

CPeerListener::~CPeerListener() {
  if (m_fd >= 0) ::close(m_fd);
}

CPeerEnd CPeerListener::Accept(int timeoutMs, uint16_t* pPeerPort) {
  pollfd p{m_fd, POLLIN, 0};
  if (m_fd < 0 || ::poll(&p, 1, timeoutMs) != 1) return CPeerEnd();
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (pPeerPort) *pPeerPort = ntohs(peer.sin_port);
  return CPeerEnd(fd);
}

std::vector<uint8_t> ChunkStream(const std::vector<std::vector<uint8_t>>& payloads, bool lowerCase) {
  std::vector<uint8_t> stream;
  for (const auto& payload : payloads) {
    char line[16];
    const int n = std::snprintf(line, sizeof line, lowerCase ? "%zx\r\n" : "%zX\r\n", payload.size());
    stream.insert(stream.end(), line, line + n);
    stream.insert(stream.end(), payload.begin(), payload.end());
    stream.push_back('\r');
    stream.push_back('\n');
  }
  return stream;
}

}  // namespace zarn::test
