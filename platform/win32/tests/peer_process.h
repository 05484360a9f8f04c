// Runs the win32_peer program with pipes to its stdin and stdout.
#pragma once

#include "testsupport/ChildProcess.h"

#include <string>
#include <utility>
#include <vector>

class CPeerProcess : public zarn::test::CChildProcess {
 public:
  explicit CPeerProcess(std::vector<std::string> args) : CChildProcess(ZARN_WIN32_PEER, std::move(args)) {}
};
