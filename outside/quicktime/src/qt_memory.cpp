#include "quicktime/qt_memory.h"

#include <cstdlib>
#include <new>

namespace {

// The master pointer comes first, so a handle is the block's own address.
struct HandleBlock {
  Ptr master;
  Size size;
};

Handle AllocateHandle(Size byteCount, bool clear) {
  if (byteCount < 0) return nullptr;
  auto* block = new (std::nothrow) HandleBlock{nullptr, byteCount};
  if (!block) return nullptr;
  // At least one byte, so that an empty handle still has a master pointer to a block.
  const size_t bytes = static_cast<size_t>(byteCount) + 1;
  block->master = static_cast<Ptr>(clear ? std::calloc(1, bytes) : std::malloc(bytes));
  if (!block->master) {
    delete block;
    return nullptr;
  }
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
