// A test program run as a second process, talked to over its stdin and stdout one line at a time. It is
// started with posix_spawn, so it shares no file locks with the test (a fork without exec would).
#pragma once

#include "testsupport/ProcessExit.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zarn::test {

class CChildProcess {
 public:
  CChildProcess(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    m_stdin = toChild[1];
    m_stdout = fromChild[0];
  }
  ~CChildProcess() {
    CloseStdin();
    if (m_stdout >= 0) close(m_stdout);
    Kill();
  }
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  // The next line, or "" when the program has ended or said nothing for 10 s.
  std::string ReadLine() {
    std::string line;
    for (;;) {
      pollfd p{m_stdout, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return "";
      char c;
      if (read(m_stdout, &c, 1) != 1) return "";
      if (c == '\n') return line;
      line += c;
    }
  }
  void WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    if (write(m_stdin, text.data(), text.size()) < 0) {
    }
  }
  // Sends a line and returns the answer.
  std::string Ask(const std::string& line) {
    WriteLine(line);
    return ReadLine();
  }
  void CloseStdin() {
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
  }
  pid_t Pid() const { return m_pid; }

  // Sends the running program a signal (SIGTERM asks it to stop; Wait then gives its exit code).
  void Signal(int signal) {
    if (m_pid > 0) kill(m_pid, signal);
  }
  // Ends the program as a crash would: none of its handles is closed.
  void Kill() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }
  // Waits up to timeoutMs for the program to end, leaving its exit code to Wait; false while it still runs.
  bool EndsWithin(int timeoutMs) const { return m_pid <= 0 || ProcessEndsWithin(m_pid, timeoutMs); }
  // Closes stdin and waits for the exit code; -1 when the program did not exit normally.
  int Wait() {
    CloseStdin();
    int status = 0;
    if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid) return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;
};

}  // namespace zarn::test
