#include "quicktime/qt_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The master pointer comes first, so a handle is the block's own address.
struct HandleBlock {
  Ptr master;
  Size size;
};

thread_local OSErr t_lastError = noErr;

OSErr Result(OSErr error) {
  t_lastError = error;
  return error;
}

Handle AllocateHandle(Size byteCount, bool clear) {
  if (byteCount < 0) {
    Result(paramErr);
    return nullptr;
  }
  auto* block = new (std::nothrow) HandleBlock{nullptr, byteCount};
  if (!block) {
    Result(memFullErr);
    return nullptr;
  }
  // At least one byte, so that an empty handle still has a master pointer to a block.
  const size_t bytes = static_cast<size_t>(byteCount) + 1;
  block->master = static_cast<Ptr>(clear ? std::calloc(1, bytes) : std::malloc(bytes));
  if (!block->master) {
    delete block;
    Result(memFullErr);
    return nullptr;
  }
  Result(noErr);
  return &block->master;
}

}  // namespace

Handle NewHandle(Size byteCount) { return AllocateHandle(byteCount, false); }

Handle NewHandleClear(Size byteCount) { return AllocateHandle(byteCount, true); }

void DisposeHandle(Handle h) {
  if (!h) return;
  auto* block = reinterpret_cast<HandleBlock*>(h);
  std::free(block->master);
  delete block;
}

Size GetHandleSize(Handle h) { return h ? reinterpret_cast<HandleBlock*>(h)->size : 0; }

OSErr SetHandleSize(Handle h, Size newSize) {
  if (!h) return Result(nilHandleErr);
  if (newSize < 0) return Result(paramErr);
  auto* block = reinterpret_cast<HandleBlock*>(h);
  auto* grown = static_cast<Ptr>(std::realloc(block->master, static_cast<size_t>(newSize) + 1));
  if (!grown) return Result(memFullErr);
  if (newSize > block->size) std::memset(grown + block->size, 0, static_cast<size_t>(newSize - block->size));
  block->master = grown;
  block->size = newSize;
  return Result(noErr);
}

void HLock(Handle) {}

void HUnlock(Handle) {}

OSErr PtrToHand(const void* srcPtr, Handle* dstHndl, Size size) {
  if (!dstHndl || (!srcPtr && size > 0)) return Result(paramErr);
  *dstHndl = NewHandle(size);
  if (!*dstHndl) return MemError();
  if (size > 0) std::memcpy(**dstHndl, srcPtr, static_cast<size_t>(size));
  return Result(noErr);
}

OSErr MemError() { return t_lastError; }
