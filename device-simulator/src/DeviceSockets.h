// POSIX socket helpers of the simulator.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// A listening TCP socket on address:port (port 0: any free one); -1 with a reason on failure.
int ListenOn(const std::string& address, uint16_t port, int backlog, std::string* pError);
uint16_t LocalPort(int fd);

// Sends everything (blocking); false when the connection fails.
bool SendAll(int fd, const void* data, size_t length);

// Ends a connection with a reset, without closing the descriptor that another thread may be using.
void AbortConnection(int fd);

// Waits until fd is readable or stopEvent is signalled, up to timeout (negative: no limit). Returns 1 for
// fd, 0 on time-out, -1 when stopped.
int WaitReadable(int fd, int stopEvent, std::chrono::milliseconds timeout);

// An eventfd that Signal makes readable for good.
int NewStopEvent();
void Signal(int event);
