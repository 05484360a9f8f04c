// What the layer's translation units share: the start-up count and the failure path of every call.
#pragma once

#include <atomic>

namespace winsock {

extern std::atomic<int> g_startups;

// Sets the thread's last error and returns SOCKET_ERROR.
int Fail(int error);

// False, with WSANOTINITIALISED in *pError, before WSAStartup.
bool Started(int* pError);

}  // namespace winsock
