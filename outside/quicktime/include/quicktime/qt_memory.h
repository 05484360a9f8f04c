// QuickTime memory handles: a handle points to a master pointer that points to the block. Resizing a handle
// may move the block; the handle itself stays valid, so code holds handles, not master pointers.
#pragma once

#include "quicktime/qt_types.h"

Handle NewHandle(Size byteCount);
Handle NewHandleClear(Size byteCount);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);

// Grows or shrinks the block, keeping its first bytes; new bytes are zero. memFullErr leaves it as it was.
OSErr SetHandleSize(Handle h, Size newSize);
// Blocks never move while their handle is not resized: locking only says so.
void HLock(Handle h);
void HUnlock(Handle h);
// A new handle holding a copy of size bytes; *dstHndl is null on memFullErr.
OSErr PtrToHand(const void* srcPtr, Handle* dstHndl, Size size);
// The result of this thread's last handle call.
OSErr MemError();
