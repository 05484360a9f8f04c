// QuickTime memory handles: a handle points to a master pointer that points to the block.
#pragma once

#include "quicktime/qt_types.h"

Handle NewHandle(Size byteCount);
Handle NewHandleClear(Size byteCount);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
