#include "socket_table.h"
#include <win32/immortal.h>

#include "posix_bridge.h"

namespace winsock {

CSocket::~CSocket() {
  posix::CloseDescriptor(m_fd);
}

CSocketTable& CSocketTable::Instance() {
  // Never destroyed: threads may still close sockets while the process exits.
  static CSocketTable* table = win32::Immortal(new CSocketTable);
  return *table;
}

CSocketTable::CSocketTable() : m_slots(kHandleLimit - kFirstHandle) {
  for (SOCKET s = kFirstHandle; s < kHandleLimit; ++s) m_free.push_back(s);
}

SOCKET CSocketTable::Add(SocketPtr socket) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_free.empty()) return INVALID_SOCKET;
  const SOCKET s = m_free.front();
  m_free.pop_front();
  m_slots[s - kFirstHandle] = std::move(socket);
  return s;
}

SocketPtr CSocketTable::Find(SOCKET s) {
  if (s < kFirstHandle || s >= kHandleLimit) return nullptr;
  std::lock_guard<std::mutex> hold(m_lock);
  return m_slots[s - kFirstHandle];
}

SocketPtr CSocketTable::Remove(SOCKET s) {
  if (s < kFirstHandle || s >= kHandleLimit) return nullptr;
  std::lock_guard<std::mutex> hold(m_lock);
  SocketPtr socket = std::move(m_slots[s - kFirstHandle]);
  if (socket) m_free.push_back(s);
  return socket;
}

std::vector<SocketPtr> CSocketTable::RemoveAll() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<SocketPtr> removed;
  for (SOCKET s = kFirstHandle; s < kHandleLimit; ++s) {
    if (SocketPtr& slot = m_slots[s - kFirstHandle]) {
      removed.push_back(std::move(slot));
      m_free.push_back(s);
    }
  }
  return removed;
}

void CSocketTable::Close(SocketPtr socket) {
  socket->m_closed = true;
  // After Remove nobody can take a new reference, so more than ours means a call is inside (or about to
  // enter, and then finds the socket shut down). Shutting down wakes it; with no call inside the plain
  // close keeps Windows' close semantics (graceful, or abortive under a zero linger).
  if (socket.use_count() > 1) {
    int ignored;
    posix::Shutdown(socket->m_fd, SD_BOTH, &ignored);
  }
}

}  // namespace winsock
