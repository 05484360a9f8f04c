// The Win32 interfaces the components call, as a layer over POSIX.
#pragma once

#include "win32/wintypes.h"
#include "win32/winerror.h"
#include "win32/winbase.h"
#include "win32/winreg.h"
#include "win32/fileapi.h"
#include "win32/memoryapi.h"
#include "win32/winuser.h"
