// Named events and memory-backed file mappings shared between processes.
#include "named_object.h"
#include <win32/immortal.h>

#include "win32/kernel_object.h"
#include "win32/memoryapi.h"

#include <map>

#include <sys/mman.h>

namespace win32 {
namespace {

// MapViewOfFile requires every offset to be a multiple of this.
constexpr DWORD kAllocationGranularity = 0x10000;

// The state lives in shared memory without a lock, so that a process dying at any point leaves it usable.
// Other processes cannot wake our waiters: waits that include such an event poll it.
class CSharedEvent : public CEventBase {
 public:
  // m_segment holds the event's shared header. Each handle from Create or Open gets its own
  // CSharedEvent over the segment.
  explicit CSharedEvent(std::unique_ptr<CSharedSegment> segment) : m_segment(std::move(segment)) {}
  bool IsWaitable() const override { return true; }
  bool NeedsPolling() const override { return true; }
  // A manual-reset event is only read, so every waiter sees it set. An auto-reset signal is
  // claimed by atomically swapping 1 for 0, so only one waiter in any process takes it. After a
  // claim, later checks on this object return true until ConsumeLocked or UnclaimLocked runs.
  bool IsSignaledLocked() override {
    SharedHeader* h = m_segment->Header();
    if (h->manualReset) return h->signaled.load() != 0;
    if (m_claimed) return true;
    uint32_t expected = 1;
    m_claimed = h->signaled.compare_exchange_strong(expected, 0);
    return m_claimed;
  }
  void ConsumeLocked() override { m_claimed = false; }
  // Puts a claimed but untaken signal back into shared memory, so another waiter in any process
  // can take it.
  void UnclaimLocked() override {
    if (m_claimed) m_segment->Header()->signaled.store(1);
    m_claimed = false;
  }
  // The store is made under WaitLock, so local waiters that check under that lock cannot miss it;
  // other processes only see it by polling.
  void Set() override {
    std::lock_guard<CSpinningMutex> lock(WaitLock());
    m_segment->Header()->signaled.store(1);
    NotifyWaitersLocked(this);
  }
  // Clears only the shared flag; a signal this object has already claimed stays in m_claimed.
  void Reset() override {
    std::lock_guard<CSpinningMutex> lock(WaitLock());
    m_segment->Header()->signaled.store(0);
  }

 private:
  std::unique_ptr<CSharedSegment> m_segment;
  bool m_claimed = false;   // an auto-reset signal taken by a wait of this process; guarded by WaitLock()
};

class CFileMapping : public CKernelObject {
 public:
  // writable is fixed when the object is made: from the protection in CreateFileMapping, or from
  // the requested access in OpenFileMapping. MapViewOfFile checks write views against it.
  CFileMapping(std::unique_ptr<CSharedSegment> segment, bool writable)
      : m_segment(std::move(segment)), m_writable(writable) {}
  const std::unique_ptr<CSharedSegment> m_segment;
  const bool m_writable;   // the mapping's protection and the handle's access both allow writing
};

struct View {
  size_t bytes;
  CFileMapping* mapping;   // a view keeps its mapping alive, as on Windows
};

// Guards the Views map, which is keyed by the exact address each MapViewOfFile returned.
std::mutex& ViewLock() {
  static auto* lock = win32::Immortal(new std::mutex);
  return *lock;
}

std::map<const void*, View>& Views() {
  static auto* views = win32::Immortal(new std::map<const void*, View>);
  return *views;
}

// Sets the last error and returns null, the failure value of the handle and view functions here.
HANDLE Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// Windows limits object names to MAX_PATH characters.
bool NameTooLong(const std::string& name) { return Utf8ToWide(name).size() > MAX_PATH; }

}  // namespace

HANDLE CreateSharedEvent(BOOL manualReset, BOOL initialState, const std::string& name) {
  if (NameTooLong(name)) return Fail(ERROR_FILENAME_EXCED_RANGE);
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto segment = CSharedSegment::Open(name, NamedType::Event, true, 0, &existed, &error);
  if (!segment) return Fail(error);
  // Only a new segment takes the mode and initial state; an existing one keeps its own, and
  // success then reports ERROR_ALREADY_EXISTS.
  if (!existed) {
    segment->Header()->manualReset = manualReset ? 1 : 0;
    segment->Header()->signaled.store(initialState ? 1 : 0);
  }
  HANDLE handle = RegisterHandle(new CSharedEvent(std::move(segment)));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenSharedEvent(const std::string& name) {
  if (NameTooLong(name)) return Fail(ERROR_FILENAME_EXCED_RANGE);
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto segment = CSharedSegment::Open(name, NamedType::Event, false, 0, &existed, &error);
  if (!segment) return Fail(error);
  return RegisterHandle(new CSharedEvent(std::move(segment)));
}

}  // namespace win32

using namespace win32;

// Access and inheritance are ignored. An empty name fails as not found, because only named events
// can be opened.
HANDLE OpenEventA(DWORD, BOOL, LPCSTR lpName) {
  if (!lpName) return Fail(ERROR_INVALID_PARAMETER);
  if (!*lpName) return Fail(ERROR_FILE_NOT_FOUND);
  return OpenSharedEvent(lpName);
}

HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
  if (!lpName) return Fail(ERROR_INVALID_PARAMETER);
  // The wide name is converted to UTF-8, so both entry points look up the same UTF-8 name.
  return OpenEventA(dwDesiredAccess, bInheritHandle, WideToUtf8(lpName).c_str());
}

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR lpName) {
  // Only memory-backed mappings are supported, so any file handle is refused.
  if (hFile != INVALID_HANDLE_VALUE) return Fail(ERROR_NOT_SUPPORTED);
  // SEC_COMMIT is accepted and ignored. What remains must be exactly read-only or read-write.
  const DWORD protect = flProtect & ~SEC_COMMIT;
  if (protect != PAGE_READONLY && protect != PAGE_READWRITE) return Fail(ERROR_INVALID_PARAMETER);
  // The size combines both halves: high 1 and low 0 give 0x100000000 bytes.
  const uint64_t bytes = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (bytes == 0) return Fail(ERROR_INVALID_PARAMETER);   // memory-backed mappings need a size
  const bool writable = protect == PAGE_READWRITE;
  DWORD error = ERROR_SUCCESS;
  // A null or empty name gives an unnamed segment that no Open call can find.
  if (!lpName || !*lpName) {
    auto segment = CSharedSegment::CreateUnnamed(NamedType::Mapping, bytes, &error);
    if (!segment) return Fail(error);
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(new CFileMapping(std::move(segment), writable));
  }
  if (NameTooLong(lpName)) return Fail(ERROR_FILENAME_EXCED_RANGE);
  bool existed = false;
  // An existing mapping keeps its size.
  auto segment = CSharedSegment::Open(lpName, NamedType::Mapping, true, bytes, &existed, &error);
  if (!segment) return Fail(error);
  HANDLE handle = RegisterHandle(new CFileMapping(std::move(segment), writable));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES sa, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCWSTR lpName) {
  // The converted name lives until the end of this full expression, which covers the call.
  return CreateFileMappingA(hFile, sa, flProtect, dwMaximumSizeHigh, dwMaximumSizeLow,
                            lpName ? WideToUtf8(lpName).c_str() : nullptr);
}

HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) {
  if (!lpName) return Fail(ERROR_INVALID_PARAMETER);
  if (!*lpName) return Fail(ERROR_FILE_NOT_FOUND);
  if (NameTooLong(lpName)) return Fail(ERROR_FILENAME_EXCED_RANGE);
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto segment = CSharedSegment::Open(lpName, NamedType::Mapping, false, 0, &existed, &error);
  if (!segment) return Fail(error);
  // Only FILE_MAP_WRITE in the requested access decides whether views may be written; the segment
  // is opened the same way either way.
  const bool writable = dwDesiredAccess & FILE_MAP_WRITE;
  return RegisterHandle(new CFileMapping(std::move(segment), writable));
}

HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
  if (!lpName) return Fail(ERROR_INVALID_PARAMETER);
  return OpenFileMappingA(dwDesiredAccess, bInheritHandle, WideToUtf8(lpName).c_str());
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  CObjectRef<CFileMapping> mapping(ReferenceHandleAs<CFileMapping>(hFileMappingObject));
  if (!mapping) return Fail(ERROR_INVALID_HANDLE);
  const bool write = dwDesiredAccess & FILE_MAP_WRITE;
  // FILE_MAP_ALL_ACCESS carries the copy bit too but means a shared read-write view.
  const bool copy = (dwDesiredAccess & FILE_MAP_COPY) && !write;
  // At least one of read, write or copy must be requested.
  if (!(dwDesiredAccess & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY))) return Fail(ERROR_INVALID_PARAMETER);
  if (write && !mapping->m_writable) return Fail(ERROR_ACCESS_DENIED);
  const uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  // 0x20000 passes; 0x1000 fails with ERROR_MAPPED_ALIGNMENT.
  if (offset % kAllocationGranularity != 0) return Fail(ERROR_MAPPED_ALIGNMENT);
  const uint64_t total = mapping->m_segment->DataBytes();
  // An offset at or past the end fails even with a zero length. A zero length maps from the offset
  // to the end: a 0x30000-byte segment at offset 0x10000 maps 0x20000 bytes.
  if (offset >= total) return Fail(ERROR_ACCESS_DENIED);
  const uint64_t bytes = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : total - offset;
  if (bytes > total - offset) return Fail(ERROR_ACCESS_DENIED);
  // A copy view is writable but mapped MAP_PRIVATE, so its writes stay in this process.
  const int prot = PROT_READ | ((write || copy) ? PROT_WRITE : 0);
  void* view = mmap(nullptr, bytes, prot, copy ? MAP_PRIVATE : MAP_SHARED, mapping->m_segment->Fd(),
                    static_cast<off_t>(kHeaderBytes + offset));
  // Any mmap failure is reported as ERROR_NOT_ENOUGH_MEMORY, whatever errno says.
  if (view == MAP_FAILED) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // The view's own reference keeps the mapping alive after its handle is closed; UnmapViewOfFile
  // releases it.
  mapping->AddRef();
  std::lock_guard<std::mutex> lock(ViewLock());
  // Only the exact base address is recorded, so an address inside a view is not found on unmap.
  Views()[view] = View{bytes, mapping.get()};
  return view;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  // The entry is removed under the lock, then unmapped and released outside it, so a second unmap
  // of the same address fails with ERROR_INVALID_ADDRESS.
  View view;
  {
    std::lock_guard<std::mutex> lock(ViewLock());
    auto it = Views().find(lpBaseAddress);
    if (it == Views().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = it->second;
    Views().erase(it);
  }
  munmap(const_cast<void*>(lpBaseAddress), view.bytes);
  view.mapping->Release();
  return TRUE;
}
