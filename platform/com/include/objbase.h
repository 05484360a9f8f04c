// The COM interfaces the components call, as a layer of our own.
#pragma once

#include <windows.h>

#include "com/comapi.h"
#include "com/comerror.h"
#include "com/guid.h"
#include "com/oleauto.h"
#include "com/unknown.h"
