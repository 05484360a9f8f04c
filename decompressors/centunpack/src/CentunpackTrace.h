// The decompressors' trace function: printf-style arguments, discarded.
#pragma once

#include <windows.h>

void DebugPrint(LPCSTR format, ...);
