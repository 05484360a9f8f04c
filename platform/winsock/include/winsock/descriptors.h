// For the other platform layers: a descriptor of their own made selectable as a SOCKET, as the DNS-SD
// client's connection is a Winsock socket on Windows.
#pragma once

#include <windows.h>

namespace winsock {

// Takes over fd and returns a handle that select, closesocket and getsockopt accept; INVALID_SOCKET (~0)
// with the descriptor closed when no handle is left. Works before WSAStartup.
UINT_PTR AdoptDescriptor(int fd);

// Closes an adopted handle as closesocket does, without asking for WSAStartup.
void ReleaseDescriptor(UINT_PTR socket);

}  // namespace winsock
