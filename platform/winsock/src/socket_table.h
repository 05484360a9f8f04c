// The sockets behind SOCKET handles.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace winsock {

// One socket: its descriptor, closed when the last call that uses the socket has left (closesocket only
// takes the handle away).
class CSocket {
 public:
  explicit CSocket(int fd) : m_fd(fd) {}
  ~CSocket();
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  const int m_fd;
  std::atomic<bool> m_closed{false};            // a call still inside fails with WSAEINTR
  std::atomic<bool> m_receiveShutdown{false};   // shutdown(SD_RECEIVE or SD_BOTH) by the owner
  std::atomic<bool> m_sendShutdown{false};
  // Time-outs as given: Linux rounds them to its clock tick, Windows reports them back unchanged.
  std::atomic<int> m_receiveTimeoutMs{0};
  std::atomic<int> m_sendTimeoutMs{0};
};
using SocketPtr = std::shared_ptr<CSocket>;

// Handles run from kFirstHandle below FD_SETSIZE, so that they fit the C library's fd_set, and a freed
// handle is handed out again only after every other free one.
class CSocketTable {
 public:
  static constexpr SOCKET kFirstHandle = 16;
  static constexpr SOCKET kHandleLimit = FD_SETSIZE;

  static CSocketTable& Instance();

  // INVALID_SOCKET when every handle is in use.
  SOCKET Add(SocketPtr socket);
  SocketPtr Find(SOCKET s);
  SocketPtr Remove(SOCKET s);
  std::vector<SocketPtr> RemoveAll();

  // Takes the handle away: new calls fail with WSAENOTSOCK, calls inside end at once (the descriptor is
  // shut down when a call holds it) and the descriptor goes with the last of them.
  static void Close(SocketPtr socket);

 private:
  CSocketTable();

  std::mutex m_lock;
  std::vector<SocketPtr> m_slots;
  std::deque<SOCKET> m_free;
};

}  // namespace winsock
