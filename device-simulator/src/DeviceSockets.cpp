/*
 * Thin POSIX socket helpers for the simulator: an IPv4 listener, a send that retries until all
 * bytes go or the socket fails, an abortive reset, and a wait on a socket that an eventfd stop
 * event can interrupt.
 */
#include "DeviceSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int ListenOn(const std::string& address, uint16_t port, int backlog, std::string* pError) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  // One cleanup path for both a failed socket and an address that is not IPv4.
  if (fd < 0 || inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) {
    if (fd >= 0) ::close(fd);
    *pError = "cannot make a socket for " + address;
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(fd, backlog) != 0) {
    *pError = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t LocalPort(int fd) {
  sockaddr_in in{};
  socklen_t length = sizeof in;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length) != 0) return 0;
  return ntohs(in.sin_port);
}

bool SendAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    // MSG_NOSIGNAL makes a closed peer an error instead of SIGPIPE, and a send of zero bytes
    // counts as failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= (size_t)n;
  }
  return true;
}

void AbortConnection(int fd) {
  // Disconnecting a TCP socket drops the connection with a reset and wakes whoever waits on it.
  // The disconnect goes through a duplicate: the connection is shared, but the descriptor another thread may be
  // reading on is never the one reconnected (a race detector sees a reconnect as a new descriptor).
  const linger abortive{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  sockaddr unspecified{};
  // Connecting to AF_UNSPEC dissolves the association, which with zero linger sends a reset.
  unspecified.sa_family = AF_UNSPEC;
  ::connect(duplicate, &unspecified, sizeof unspecified);
  ::close(duplicate);
}

// Returns -1 when the stop event fires or poll fails, 0 on time-out and 1 when fd is readable. A
// negative timeout waits without limit, and a negative fd waits on the stop event alone.
int WaitReadable(int fd, int stopEvent, std::chrono::milliseconds timeout) {
  pollfd p[2] = {{stopEvent, POLLIN, 0}, {fd, POLLIN, 0}};
  const int count = fd >= 0 ? 2 : 1;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + (timeout.count() < 0 ? std::chrono::milliseconds(0) : timeout);
  for (;;) {
    int wait = -1;
    if (timeout.count() >= 0) {
      // Rounded up so the wait never ends before the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? (int)left : 0;
    }
    const int ready = ::poll(p, (nfds_t)count, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p[0].revents & POLLIN)) return -1;
    if (ready == 0) return 0;
    return 1;
  }
}

int NewStopEvent() {
  return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void Signal(int event) {
  const uint64_t one = 1;
  // Adds one to the eventfd counter, which stays readable, so every later wait on it also returns.
  ssize_t ignored = ::write(event, &one, sizeof one);
  (void)ignored;
}
