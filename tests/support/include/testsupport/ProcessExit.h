// Waiting for another process to end, whether it is a child of the test or not (a server that a client
// started, say), through a pidfd; a child is reaped once it has ended.
#pragma once

#include <cerrno>
#include <chrono>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn::test {

// Waits up to timeoutMs for the process to end, reaping nothing: a child's exit code stays for its waitpid.
inline bool ProcessEndsWithin(pid_t pid, int timeoutMs) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;   // no such process: it has ended and been reaped
  pollfd p{fd, POLLIN, 0};
  int n;
  do n = poll(&p, 1, timeoutMs);
  while (n < 0 && errno == EINTR);
  close(fd);
  return n > 0;
}

// Waits up to timeoutMs for the process to end; the milliseconds it took, or -1 when it still runs.
inline long WaitForProcessExit(pid_t pid, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  if (!ProcessEndsWithin(pid, timeoutMs)) return -1;
  waitpid(pid, nullptr, WNOHANG);
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// True while the process runs (a zombie that has not been reaped has ended).
inline bool ProcessRuns(pid_t pid) { return WaitForProcessExit(pid, 0) < 0; }

}  // namespace zarn::test
