// Runs the win32_peer program with pipes to its stdin and stdout.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class CPeerProcess {
 public:
  explicit CPeerProcess(std::vector<std::string> args) {
    args.insert(args.begin(), ZARN_WIN32_PEER);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~CPeerProcess() {
    if (m_in >= 0) close(m_in);
    if (m_out >= 0) close(m_out);
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  // The next line the peer writes, or "" after 10 s or at its end.
  std::string ReadLine() {
    std::string line;
    while (true) {
      pollfd p{m_out, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return "";
      char c;
      if (read(m_out, &c, 1) != 1) return "";
      if (c == '\n') return line;
      line += c;
    }
  }
  void WriteLine(const std::string& word) {
    const std::string line = word + "\n";
    if (write(m_in, line.data(), line.size()) < 0) {
    }
  }
  // Ends the peer as a crash would: no handle is closed.
  void Kill() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }
  // Closes its stdin and waits for its exit code.
  int Wait() {
    close(m_in);
    m_in = -1;
    int status = 0;
    if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid) return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
};
