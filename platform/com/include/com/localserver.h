// Local servers seen from outside the COM calls, for tests and diagnostics.
#pragma once

#include "com/unknown.h"

#include <sys/types.h>

namespace com {

// The process of the local server behind an object that CoCreateInstance gave from a LocalServer32
// registration; 0 for any other object.
pid_t LocalServerProcessId(IUnknown* object);

}  // namespace com
