#include "posix_bridge.h"

#include "winsock/wsaerror.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace winsock::posix {
namespace {

// Windows MSG_ flags (winsock2.h) as the system spells them.
constexpr int kWindowsMsgOob = 0x1, kWindowsMsgPeek = 0x2, kWindowsMsgDontRoute = 0x4, kWindowsMsgWaitAll = 0x8;

int WsaErrorFromErrno(int error) {
  switch (error) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

int Fail(int* pError) {
  *pError = WsaErrorFromErrno(errno);
  return -1;
}

sockaddr_in ToSockaddr(Inet4 address) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = address.port;
  in.sin_addr.s_addr = address.address;
  return in;
}

int SystemFlags(int windowsFlags) {
  int flags = MSG_NOSIGNAL;   // a send to a closed connection fails as on Windows, without a signal
  if (windowsFlags & kWindowsMsgOob) flags |= MSG_OOB;
  if (windowsFlags & kWindowsMsgPeek) flags |= MSG_PEEK;
  if (windowsFlags & kWindowsMsgDontRoute) flags |= MSG_DONTROUTE;
  if (windowsFlags & kWindowsMsgWaitAll) flags |= MSG_WAITALL;
  return flags;
}

struct SystemOption {
  int level;
  int name;
};

bool SystemOptionOf(Option option, SystemOption* pOut) {
  switch (option) {
    case Option::Debug: *pOut = {SOL_SOCKET, SO_DEBUG}; return true;
    case Option::AcceptConnection: *pOut = {SOL_SOCKET, SO_ACCEPTCONN}; return true;
    case Option::ReuseAddress: *pOut = {SOL_SOCKET, SO_REUSEADDR}; return true;
    case Option::KeepAlive: *pOut = {SOL_SOCKET, SO_KEEPALIVE}; return true;
    case Option::DontRoute: *pOut = {SOL_SOCKET, SO_DONTROUTE}; return true;
    case Option::Broadcast: *pOut = {SOL_SOCKET, SO_BROADCAST}; return true;
    case Option::SendBuffer: *pOut = {SOL_SOCKET, SO_SNDBUF}; return true;
    case Option::ReceiveBuffer: *pOut = {SOL_SOCKET, SO_RCVBUF}; return true;
    case Option::SendTimeout: *pOut = {SOL_SOCKET, SO_SNDTIMEO}; return true;
    case Option::ReceiveTimeout: *pOut = {SOL_SOCKET, SO_RCVTIMEO}; return true;
    case Option::Error: *pOut = {SOL_SOCKET, SO_ERROR}; return true;
    case Option::Type: *pOut = {SOL_SOCKET, SO_TYPE}; return true;
    case Option::NoDelay: *pOut = {IPPROTO_TCP, TCP_NODELAY}; return true;
  }
  return false;
}

bool IsTimeout(Option option) { return option == Option::SendTimeout || option == Option::ReceiveTimeout; }

}  // namespace

int CreateSocket(int type, int protocol, int* pError) {
  int fd = ::socket(AF_INET, (type == 1 ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, protocol);
  return fd < 0 ? Fail(pError) : fd;
}

void CloseDescriptor(int fd) {
  ::close(fd);
}

int Shutdown(int fd, int how, int* pError) {
  // SD_RECEIVE, SD_SEND and SD_BOTH are SHUT_RD, SHUT_WR and SHUT_RDWR.
  return ::shutdown(fd, how) == 0 ? 0 : Fail(pError);
}

int Bind(int fd, Inet4 address, int* pError) {
  sockaddr_in in = ToSockaddr(address);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 ? 0 : Fail(pError);
}

int Connect(int fd, Inet4 address, int* pError) {
  sockaddr_in in = ToSockaddr(address);
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : Fail(pError);
}

int Listen(int fd, int backlog, int* pError) {
  return ::listen(fd, backlog) == 0 ? 0 : Fail(pError);
}

int Accept(int fd, Inet4* pPeer, int* pError) {
  sockaddr_in in{};
  socklen_t length = sizeof in;
  int accepted;
  do {
    accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&in), &length, SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  if (accepted < 0) return Fail(pError);
  pPeer->address = in.sin_addr.s_addr;
  pPeer->port = in.sin_port;
  return accepted;
}

int Address(int fd, bool peer, Inet4* pAddress, int* pError) {
  sockaddr_in in{};
  socklen_t length = sizeof in;
  const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&in), &length)
                          : ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
  if (result != 0) return Fail(pError);
  pAddress->address = in.sin_addr.s_addr;
  pAddress->port = in.sin_port;
  return 0;
}

long Receive(int fd, void* buffer, size_t length, int flags, int* pError) {
  ssize_t received;
  do {
    received = ::recv(fd, buffer, length, SystemFlags(flags));
  } while (received < 0 && errno == EINTR);
  if (received >= 0) return received;
  // The layer has no non-blocking mode, so "would block" is the receive time-out passing.
  *pError = (errno == EAGAIN || errno == EWOULDBLOCK) ? WSAETIMEDOUT : WsaErrorFromErrno(errno);
  return -1;
}

long Send(int fd, const void* data, size_t length, int flags, int* pError) {
  const char* p = static_cast<const char*>(data);
  size_t sent = 0;
  do {
    ssize_t n = ::send(fd, p + sent, length - sent, SystemFlags(flags));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (sent > 0) return (long)sent;
      *pError = (errno == EAGAIN || errno == EWOULDBLOCK) ? WSAETIMEDOUT
                : errno == EPIPE                          ? WSAECONNRESET
                                                          : WsaErrorFromErrno(errno);
      return -1;
    }
    sent += (size_t)n;
  } while (sent < length);
  return (long)sent;
}

int SetOption(int fd, Option option, int value, int* pError) {
  SystemOption system;
  if (!SystemOptionOf(option, &system)) {
    *pError = WSAENOPROTOOPT;
    return -1;
  }
  if (IsTimeout(option)) {
    timeval tv{value / 1000, (value % 1000) * 1000};
    return ::setsockopt(fd, system.level, system.name, &tv, sizeof tv) == 0 ? 0 : Fail(pError);
  }
  // Windows grants the receive buffer a caller asks for; Linux caps it at rmem_max unless the process
  // may force it.
  if (option == Option::ReceiveBuffer && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof value) == 0)
    return 0;
  return ::setsockopt(fd, system.level, system.name, &value, sizeof value) == 0 ? 0 : Fail(pError);
}

int GetOption(int fd, Option option, int* pValue, int* pError) {
  SystemOption system;
  if (!SystemOptionOf(option, &system)) {
    *pError = WSAENOPROTOOPT;
    return -1;
  }
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, system.level, system.name, &value, &length) != 0) return Fail(pError);
  if (option == Option::Error && value != 0) value = WsaErrorFromErrno(value);
  // Linux reports twice the buffer size it was given (the rest is its bookkeeping).
  if (option == Option::ReceiveBuffer || option == Option::SendBuffer) value /= 2;
  *pValue = value;
  return 0;
}

int SetLinger(int fd, bool on, int seconds, int* pError) {
  ::linger value{on ? 1 : 0, seconds};
  return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 0 : Fail(pError);
}

int GetLinger(int fd, bool* pOn, int* pSeconds, int* pError) {
  ::linger value{};
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &length) != 0) return Fail(pError);
  *pOn = value.l_onoff != 0;
  *pSeconds = value.l_linger;
  return 0;
}

int Poll(std::vector<PollEntry>& entries, int timeoutMs, int* pError) {
  std::vector<pollfd> fds(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    fds[i].fd = entries[i].fd;
    fds[i].events = (short)((entries[i].read ? POLLIN : 0) | (entries[i].write ? POLLOUT : 0) |
                            (entries[i].except ? POLLPRI : 0));
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  int ready;
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs > 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? (int)left : 0;
    }
    ready = ::poll(fds.data(), fds.size(), wait);
    if (ready >= 0 || errno != EINTR) break;
  }
  if (ready < 0) return Fail(pError);
  int count = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const short got = fds[i].revents;
    // A closed or failed connection reads as readable, as on Windows: the receive then reports it.
    entries[i].readable = entries[i].read && (got & (POLLIN | POLLHUP | POLLERR));
    entries[i].writable = entries[i].write && (got & (POLLOUT | POLLERR));
    entries[i].exceptional = entries[i].except && (got & POLLPRI);
    count += entries[i].readable + entries[i].writable + entries[i].exceptional;
  }
  return count;
}

int ResolveIPv4(const char* name, std::vector<uint32_t>* pAddresses, std::string* pCanonicalName, int* pError) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;   // one entry per address
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  const int result = ::getaddrinfo(name, nullptr, &hints, &list);
  if (result != 0) {
    switch (result) {
      case EAI_NONAME: *pError = WSAHOST_NOT_FOUND; break;
      case EAI_AGAIN: *pError = WSATRY_AGAIN; break;
      case EAI_NODATA:
      case EAI_ADDRFAMILY: *pError = WSANO_DATA; break;
      default: *pError = WSANO_RECOVERY; break;
    }
    return -1;
  }
  pAddresses->clear();
  pCanonicalName->assign(list->ai_canonname ? list->ai_canonname : name);
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    pAddresses->push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
  }
  ::freeaddrinfo(list);
  if (pAddresses->empty()) {
    *pError = WSANO_DATA;
    return -1;
  }
  return 0;
}

std::string LocalHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace winsock::posix
