// What the client and server sides of local servers share inside the layer.
#pragma once

#include "com/comapi.h"

#include <string>

namespace com {

// The server program finds its end of the connection as this descriptor, named in this variable.
inline constexpr char kServerFdVariable[] = "ZARN_COM_SERVER_FD";
inline constexpr int kServerFd = 3;

// How long a started program has to register the class and create the object.
inline constexpr DWORD kServerStartTimeoutMs = 30000;

// The concurrency model the calling thread chose with CoInitializeEx, if it did.
enum class ThreadApartment { None, Single, Multi };
ThreadApartment CurrentThreadApartment();

// Starts the program and asks it for an object of the class (client side).
HRESULT ActivateLocalServer(const std::string& program, REFCLSID rclsid, REFIID riid, void** ppv);

}  // namespace com
