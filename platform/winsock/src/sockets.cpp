#include <winsock2.h>

#include "posix_bridge.h"
#include "socket_table.h"
#include "winsock/descriptors.h"
#include "winsock_state.h"

#include <climits>
#include <cstring>
#include <vector>

using winsock::CSocketTable;
using winsock::SocketPtr;
namespace posix = winsock::posix;

namespace winsock {

std::atomic<int> g_startups{0};

int Fail(int error) {
  SetLastError((DWORD)error);
  return SOCKET_ERROR;
}

bool Started(int* pError) {
  if (g_startups.load() > 0) return true;
  *pError = WSANOTINITIALISED;
  return false;
}

}  // namespace winsock

namespace {

using winsock::Fail;

constexpr WORD kHighestVersion = MAKEWORD(2, 2);

// The socket behind a handle, held for the length of one call.
SocketPtr Enter(SOCKET s, int* pError) {
  if (!winsock::Started(pError)) return nullptr;
  SocketPtr socket = CSocketTable::Instance().Find(s);
  if (!socket) *pError = WSAENOTSOCK;
  return socket;
}

// A call that failed on a socket closed by another thread meanwhile was interrupted by that close.
int FailCall(const SocketPtr& socket, int error) {
  return Fail(socket->m_closed ? WSAEINTR : error);
}

bool ReadAddress(const struct sockaddr* name, int namelen, posix::Inet4* pAddress, int* pError) {
  if (!name || namelen < (int)sizeof(sockaddr_in)) {
    *pError = WSAEFAULT;
    return false;
  }
  sockaddr_in in;
  std::memcpy(&in, name, sizeof in);
  if (in.sin_family != AF_INET) {
    *pError = WSAEAFNOSUPPORT;
    return false;
  }
  pAddress->address = in.sin_addr.s_addr;
  pAddress->port = in.sin_port;
  return true;
}

// Writes an address where the caller asked for one; the caller's length must hold a sockaddr_in.
bool WriteAddress(posix::Inet4 address, struct sockaddr* name, int* namelen, int* pError) {
  if (!name) return true;
  if (!namelen || *namelen < (int)sizeof(sockaddr_in)) {
    *pError = WSAEFAULT;
    return false;
  }
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = address.port;
  in.sin_addr.s_addr = address.address;
  std::memcpy(name, &in, sizeof in);
  *namelen = sizeof in;
  return true;
}

// getsockname and getpeername.
int AddressOf(SOCKET s, struct sockaddr* name, int* namelen, bool peer) {
  int error = 0;
  SocketPtr socket = Enter(s, &error);
  if (!socket) return Fail(error);
  if (!name) return Fail(WSAEFAULT);
  posix::Inet4 address;
  if (posix::Address(socket->m_fd, peer, &address, &error) != 0) return FailCall(socket, error);
  return WriteAddress(address, name, namelen, &error) ? 0 : Fail(error);
}

SOCKET AddSocket(int fd, int* pError) {
  const SOCKET s = CSocketTable::Instance().Add(std::make_shared<winsock::CSocket>(fd));
  if (s == INVALID_SOCKET) *pError = WSAEMFILE;   // the descriptor went with the refused socket
  return s;
}

bool OptionOf(int level, int optname, posix::Option* pOption) {
  if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
    *pOption = posix::Option::NoDelay;
    return true;
  }
  if (level != SOL_SOCKET) return false;
  switch (optname) {
    case SO_DEBUG: *pOption = posix::Option::Debug; return true;
    case SO_ACCEPTCONN: *pOption = posix::Option::AcceptConnection; return true;
    case SO_REUSEADDR: *pOption = posix::Option::ReuseAddress; return true;
    case SO_KEEPALIVE: *pOption = posix::Option::KeepAlive; return true;
    case SO_DONTROUTE: *pOption = posix::Option::DontRoute; return true;
    case SO_BROADCAST: *pOption = posix::Option::Broadcast; return true;
    case SO_SNDBUF: *pOption = posix::Option::SendBuffer; return true;
    case SO_RCVBUF: *pOption = posix::Option::ReceiveBuffer; return true;
    case SO_SNDTIMEO: *pOption = posix::Option::SendTimeout; return true;
    case SO_RCVTIMEO: *pOption = posix::Option::ReceiveTimeout; return true;
    case SO_ERROR: *pOption = posix::Option::Error; return true;
    case SO_TYPE: *pOption = posix::Option::Type; return true;
    default: return false;
  }
}

bool ReadOnly(posix::Option option) {
  return option == posix::Option::AcceptConnection || option == posix::Option::Error ||
         option == posix::Option::Type;
}

}  // namespace

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  if (!lpWSAData) return WSAEFAULT;
  // Any version from 1.0 is accepted; the caller is told to use the lower of its own and 2.2.
  if (LOBYTE(wVersionRequested) < 1) return WSAVERNOTSUPPORTED;
  const bool higher = LOBYTE(wVersionRequested) > 2 || (LOBYTE(wVersionRequested) == 2 && HIBYTE(wVersionRequested) > 2);
  std::memset(lpWSAData, 0, sizeof *lpWSAData);
  lpWSAData->wVersion = higher ? kHighestVersion : wVersionRequested;
  lpWSAData->wHighVersion = kHighestVersion;
  std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
  std::strcpy(lpWSAData->szSystemStatus, "Running");
  winsock::g_startups.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int count = winsock::g_startups.load();
  do {
    if (count == 0) return Fail(WSANOTINITIALISED);
  } while (!winsock::g_startups.compare_exchange_weak(count, count - 1));
  // The last clean-up closes what the process left open, as Windows does.
  if (count == 1) {
    for (SocketPtr& socket : CSocketTable::Instance().RemoveAll()) CSocketTable::Close(std::move(socket));
  }
  return 0;
}

int WSAGetLastError() {
  return (int)GetLastError();
}

void WSASetLastError(int iError) {
  SetLastError((DWORD)iError);
}

SOCKET socket(int af, int type, int protocol) {
  int error = 0;
  if (!winsock::Started(&error)) return (SOCKET)Fail(error);
  if (af != AF_INET) return (SOCKET)Fail(WSAEAFNOSUPPORT);
  if (type != SOCK_STREAM && type != SOCK_DGRAM) return (SOCKET)Fail(WSAESOCKTNOSUPPORT);
  if (protocol != 0 && protocol != (type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP))
    return (SOCKET)Fail(WSAEPROTONOSUPPORT);
  const int fd = posix::CreateSocket(type, protocol, &error);
  if (fd < 0) return (SOCKET)Fail(error);
  const SOCKET s = AddSocket(fd, &error);
  return s == INVALID_SOCKET ? (SOCKET)Fail(error) : s;
}

int closesocket(SOCKET s) {
  int error = 0;
  if (!winsock::Started(&error)) return Fail(error);
  SocketPtr socket = CSocketTable::Instance().Remove(s);
  if (!socket) return Fail(WSAENOTSOCK);
  CSocketTable::Close(std::move(socket));
  return 0;
}

int shutdown(SOCKET s, int how) {
  int error = 0;
  SocketPtr socket = Enter(s, &error);
  if (!socket) return Fail(error);
  if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH) return Fail(WSAEINVAL);
  if (posix::Shutdown(socket->m_fd, how, &error) != 0) return FailCall(socket, error);
  if (how != SD_SEND) socket->m_receiveShutdown = true;
  if (how != SD_RECEIVE) socket->m_sendShutdown = true;
  return 0;
}

int bind(SOCKET s, const struct sockaddr* name, int namelen) {
  int error = 0;
  SocketPtr socket = Enter(s, &error);
  if (!socket) return Fail(error);
  posix::Inet4 address;
  if (!ReadAddress(name, namelen, &address, &error)) return Fail(error);
  return posix::Bind(socket->m_fd, address, &error) == 0 ? 0 : FailCall(socket, error);
}

int connect(SOCKET s, const struct sockaddr* name, int namelen) {
  int error = 0;
  SocketPtr socket = Enter(s, &error);
  if (!socket) return Fail(error);
  posix::Inet4 address;
  if (!ReadAddress(name, namelen, &address, &error)) return Fail(error);
  if (posix::Connect(socket->m_fd, address, &error) != 0 || socket->m_closed) return FailCall(socket, error);
  return 0;
}

int listen(SOCKET s, int backlog) {
  int error = 0;
  SocketPtr socket = Enter(s, &error);
  if (!socket) return Fail(error);
  if (backlog < 0) backlog = 0;
  return posix::Listen(socket->m_fd, backlog, &error) == 0 ? 0 : FailCall(socket, error);
}

SOCKET accept(SOCKET s, struct sockaddr* addr, int* addrlen) {
  int error = 0;
  SocketPtr socket = Enter(s, &error);
  if (!socket) return (SOCKET)Fail(error);
  if (addr && (!addrlen || *addrlen < (int)sizeof(sockaddr_in))) return (SOCKET)Fail(WSAEFAULT);
  posix::Inet4 peer;
  const int fd = posix::Accept(socket->m_fd, &peer, &error);
  if (fd < 0) return (SOCKET)FailCall(socket, error);
  if (socket->m_closed) {
    posix::CloseDescriptor(fd);
    return (SOCKET)Fail(WSAEINTR);
  }
  const SOCKET accepted = AddSocket(fd, &error);
  if (accepted == INVALID_SOCKET) return (SOCKET)Fail(error);
  WriteAddress(peer, addr, addrlen, &error);
  return accepted;
}

int getsockname(SOCKET s, struct sockaddr* name, int* namelen) {
  return AddressOf(s, name, namelen, false);
}

int getpeername(SOCKET s, struct sockaddr* name, int* namelen) {
  return AddressOf(s, name, namelen, true);
}

int send(SOCKET s, const char* buf, int len, int flags) {
  int error = 0;
  SocketPtr socket = Enter(s, &error);
  if (!socket) return Fail(error);
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  if (socket->m_sendShutdown) return Fail(WSAESHUTDOWN);
  const long sent = posix::Send(socket->m_fd, buf, (size_t)len, flags, &error);
  if (sent < 0 || socket->m_closed) return FailCall(socket, socket->m_sendShutdown && error == WSAECONNRESET ? WSAESHUTDOWN : error);
  return (int)sent;
}

int recv(SOCKET s, char* buf, int len, int flags) {
  int error = 0;
  SocketPtr socket = Enter(s, &error);
  if (!socket) return Fail(error);
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  if (socket->m_receiveShutdown) return Fail(WSAESHUTDOWN);
  const long received = posix::Receive(socket->m_fd, buf, (size_t)len, flags, &error);
  // Data that arrived before a close by another thread is still the caller's; the end of the stream a
  // close makes is not.
  if (received < 0 || (received == 0 && len > 0 && socket->m_closed)) return FailCall(socket, error);
  return (int)received;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  int error = 0;
  SocketPtr socket = Enter(s, &error);
  if (!socket) return Fail(error);
  if (level == SOL_SOCKET && optname == SO_LINGER) {
    if (!optval || optlen < (int)sizeof(linger)) return Fail(WSAEFAULT);
    linger value;
    std::memcpy(&value, optval, sizeof value);
    return posix::SetLinger(socket->m_fd, value.l_onoff != 0, value.l_linger, &error) == 0 ? 0
                                                                                           : FailCall(socket, error);
  }
  posix::Option option;
  if (!OptionOf(level, optname, &option) || ReadOnly(option)) return Fail(WSAENOPROTOOPT);
  if (!optval || optlen < (int)sizeof(DWORD)) return Fail(WSAEFAULT);
  DWORD raw;
  std::memcpy(&raw, optval, sizeof raw);
  // Time-outs are a DWORD of milliseconds on Windows.
  const int value = raw > (DWORD)INT_MAX ? INT_MAX : (int)raw;
  if (posix::SetOption(socket->m_fd, option, value, &error) != 0) return FailCall(socket, error);
  if (option == posix::Option::ReceiveTimeout) socket->m_receiveTimeoutMs = value;
  if (option == posix::Option::SendTimeout) socket->m_sendTimeoutMs = value;
  return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  int error = 0;
  SocketPtr socket = Enter(s, &error);
  if (!socket) return Fail(error);
  if (!optval || !optlen) return Fail(WSAEFAULT);
  if (level == SOL_SOCKET && optname == SO_LINGER) {
    if (*optlen < (int)sizeof(linger)) return Fail(WSAEFAULT);
    bool on;
    int seconds;
    if (posix::GetLinger(socket->m_fd, &on, &seconds, &error) != 0) return FailCall(socket, error);
    const linger value{(USHORT)(on ? 1 : 0), (USHORT)seconds};
    std::memcpy(optval, &value, sizeof value);
    *optlen = sizeof value;
    return 0;
  }
  posix::Option option;
  if (!OptionOf(level, optname, &option)) return Fail(WSAENOPROTOOPT);
  if (*optlen < (int)sizeof(DWORD)) return Fail(WSAEFAULT);
  int value;
  if (option == posix::Option::ReceiveTimeout) value = socket->m_receiveTimeoutMs;
  else if (option == posix::Option::SendTimeout) value = socket->m_sendTimeoutMs;
  else if (posix::GetOption(socket->m_fd, option, &value, &error) != 0) return FailCall(socket, error);
  std::memcpy(optval, &value, sizeof value);
  *optlen = sizeof value;
  return 0;
}

int WinsockSelect(int /*nfds*/, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const struct timeval* timeout) {
  int error = 0;
  if (!winsock::Started(&error)) return Fail(error);
  struct Watched {
    SOCKET handle;
    SocketPtr socket;
  };
  std::vector<Watched> watched;
  std::vector<posix::PollEntry> entries;
  CSocketTable& table = CSocketTable::Instance();
  for (SOCKET s = CSocketTable::kFirstHandle; s < CSocketTable::kHandleLimit; ++s) {
    const bool read = readfds && FD_ISSET((int)s, readfds);
    const bool write = writefds && FD_ISSET((int)s, writefds);
    const bool except = exceptfds && FD_ISSET((int)s, exceptfds);
    if (!read && !write && !except) continue;
    SocketPtr socket = table.Find(s);
    if (!socket) return Fail(WSAENOTSOCK);
    posix::PollEntry entry;
    entry.fd = socket->m_fd;
    entry.read = read;
    entry.write = write;
    entry.except = except;
    entries.push_back(entry);
    watched.push_back({s, std::move(socket)});
  }
  // Windows refuses a select without any socket (it cannot be used as a sleep).
  if (entries.empty()) return Fail(WSAEINVAL);
  int timeoutMs = -1;
  if (timeout) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
    const long long ms = (long long)timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000;
    timeoutMs = ms > INT_MAX ? INT_MAX : (int)ms;
  }
  if (posix::Poll(entries, timeoutMs, &error) < 0) return Fail(error);
  for (const Watched& w : watched) {
    if (w.socket->m_closed) return Fail(WSAEINTR);
  }
  if (readfds) FD_ZERO(readfds);
  if (writefds) FD_ZERO(writefds);
  if (exceptfds) FD_ZERO(exceptfds);
  int ready = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int handle = (int)watched[i].handle;
    if (entries[i].readable) {
      FD_SET(handle, readfds);
      ++ready;
    }
    if (entries[i].writable) {
      FD_SET(handle, writefds);
      ++ready;
    }
    if (entries[i].exceptional) {
      FD_SET(handle, exceptfds);
      ++ready;
    }
  }
  return ready;
}

namespace winsock {

UINT_PTR AdoptDescriptor(int fd) {
  if (fd < 0) return INVALID_SOCKET;
  int error;
  return AddSocket(fd, &error);
}

void ReleaseDescriptor(UINT_PTR s) {
  if (SocketPtr socket = CSocketTable::Instance().Remove(s)) CSocketTable::Close(std::move(socket));
}

}  // namespace winsock
