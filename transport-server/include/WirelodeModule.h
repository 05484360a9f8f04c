// What the Wirelode program registers: the application (AppID) and the Transport class with its type
// library, under HKEY_CLASSES_ROOT, the program's own path as its local server.
#pragma once

#include "com/module.h"

#include <span>

// The class objects the server registers, single use.
std::span<const com::ServedClass> WirelodeClasses();

// The application's keys, then the class and the type library; the result of the class and type library.
HRESULT RegisterWirelode();
HRESULT UnregisterWirelode();
