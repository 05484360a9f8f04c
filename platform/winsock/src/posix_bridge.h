// The POSIX side of the Winsock layer. The system's socket headers and winsock2.h cannot meet in one
// translation unit (both declare sockaddr, socket, ...), so the layer's calls reach the system through these
// functions, which take plain numbers and return Windows error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winsock::posix {

// An IPv4 address and port, both in network byte order.
struct Inet4 {
  uint32_t address = 0;
  uint16_t port = 0;
};

// Socket options the layer knows, whatever their numbers on either side.
enum class Option {
  Debug,
  AcceptConnection,
  ReuseAddress,
  KeepAlive,
  DontRoute,
  Broadcast,
  SendBuffer,
  ReceiveBuffer,
  SendTimeout,      // milliseconds, 0 = none
  ReceiveTimeout,   // milliseconds, 0 = none
  Error,            // a Windows error code
  Type,
  NoDelay,
};

// What a descriptor is waited for and what it turned out to be.
struct PollEntry {
  int fd = -1;
  bool read = false, write = false, except = false;
  bool readable = false, writable = false, exceptional = false;
};

// Each call returns -1 on failure with the Windows error code in *pError.
int CreateSocket(int type, int protocol, int* pError);
void CloseDescriptor(int fd);
int Shutdown(int fd, int how, int* pError);
int Bind(int fd, Inet4 address, int* pError);
int Connect(int fd, Inet4 address, int* pError);
int Listen(int fd, int backlog, int* pError);
int Accept(int fd, Inet4* pPeer, int* pError);
// The socket's own address, or its peer's.
int Address(int fd, bool peer, Inet4* pAddress, int* pError);
// flags are Windows MSG_ values. A blocking call that times out fails with WSAETIMEDOUT.
long Receive(int fd, void* buffer, size_t length, int flags, int* pError);
// Sends everything unless the connection fails or the send time-out passes first; returns the bytes sent
// when some went out before that.
long Send(int fd, const void* data, size_t length, int flags, int* pError);
int SetOption(int fd, Option option, int value, int* pError);
// The time-outs are not read back here: the system rounds them, and Windows reports them as given.
int GetOption(int fd, Option option, int* pValue, int* pError);
int SetLinger(int fd, bool on, int seconds, int* pError);
int GetLinger(int fd, bool* pOn, int* pSeconds, int* pError);
// Waits up to timeoutMs (-1: no limit) for any entry, restarting after signals; returns how many are ready.
int Poll(std::vector<PollEntry>& entries, int timeoutMs, int* pError);

// The IPv4 addresses of a host name, in the resolver's order, and its canonical name. Safe on any number
// of threads at once. pError gets a WSAHOST_NOT_FOUND-style code.
int ResolveIPv4(const char* name, std::vector<uint32_t>* pAddresses, std::string* pCanonicalName, int* pError);
std::string LocalHostName();

}  // namespace winsock::posix
