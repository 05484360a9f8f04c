// Korbpack's settings values under "Software\Ombrevia\Zarn Server\Settings" (HKEY_LOCAL_MACHINE).
#pragma once

#include <windows.h>

// A REG_DWORD value; false when it is missing or of another type.
bool ReadKorbpackSetting(LPCSTR name, DWORD* value);

// Encoder threads: half the load control, 4 without a readable non-zero one, at least 1 and at most 64.
DWORD ReadKorbpackEncoderCount();

// Threads of each codec object: the low 16 bits of "korbpack.threads", 4 without one.
LONG ReadKorbpackCodecThreads();
