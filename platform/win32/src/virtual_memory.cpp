// VirtualAlloc and VirtualFree over anonymous mappings.
#include <windows.h>
#include <win32/immortal.h>

#include <mutex>
#include <unordered_map>

#include <sys/mman.h>

namespace {

// A transparent huge page; the kernel aligns larger anonymous mappings to it.
constexpr SIZE_T kLargePage = SIZE_T{2} << 20;

// Block sizes by address: VirtualFree gets no size.
std::mutex g_lock;
std::unordered_map<void*, SIZE_T>& Blocks() {
  static auto* blocks = win32::Immortal(new std::unordered_map<void*, SIZE_T>);
  return *blocks;
}

}  // namespace

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
  if (lpAddress || dwSize == 0 || flAllocationType != (MEM_COMMIT | MEM_RESERVE) || flProtect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* p = mmap(nullptr, dwSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Best effort: a system without transparent huge pages keeps small ones.
  if (dwSize >= kLargePage) madvise(p, dwSize, MADV_HUGEPAGE);
  try {
    std::lock_guard<std::mutex> lock(g_lock);
    Blocks().emplace(p, dwSize);
  } catch (...) {
    munmap(p, dwSize);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return p;
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
  if (!lpAddress || dwSize != 0 || dwFreeType != MEM_RELEASE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SIZE_T size = 0;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = Blocks().find(lpAddress);
    if (it == Blocks().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    size = it->second;
    Blocks().erase(it);
  }
  munmap(lpAddress, size);
  return TRUE;
}

namespace win32 {

VirtualBytes AllocateVirtualBytes(size_t size) {
  return VirtualBytes(static_cast<BYTE*>(VirtualAlloc(nullptr, size ? size : 1, MEM_COMMIT | MEM_RESERVE,
                                                      PAGE_READWRITE)));
}

}  // namespace win32
