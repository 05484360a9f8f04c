// Named kernel objects shared between processes, kept in POSIX shared memory.
#pragma once

#include "win32/winbase.h"

#include <atomic>
#include <memory>
#include <string>

namespace win32 {

enum class NamedType : uint32_t { Event = 1, Mapping = 2 };

// The first page of every object: what it is and, for events, their state. A mapping's data follows it.
struct SharedHeader {
  std::atomic<uint32_t> magic;
  uint32_t type;
  uint64_t dataBytes;
  uint32_t nameBytes;
  char name[1024];   // the full object name (UTF-8), to tell names that share a hashed POSIX name
  // Events.
  std::atomic<uint32_t> signaled;
  uint32_t manualReset;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared state must not hide a process-local lock");

constexpr size_t kHeaderBytes = 4096;
static_assert(sizeof(SharedHeader) <= kHeaderBytes);

// One process's hold on a shared object. The object lives while any process holds it (a process that dies
// lets go with it); the last holder to let go removes its name.
class CSharedSegment {
 public:
  // Opens name (UTF-8, as Windows spells it), creating it with dataBytes after the header when create is set
  // and it does not exist. *existed tells which happened. Null with the Win32 error in *error.
  static std::unique_ptr<CSharedSegment> Open(const std::string& name, NamedType type, bool create,
                                              uint64_t dataBytes, bool* existed, DWORD* error);
  // An object without a name, for this process alone.
  static std::unique_ptr<CSharedSegment> CreateUnnamed(NamedType type, uint64_t dataBytes, DWORD* error);
  ~CSharedSegment();
  CSharedSegment(const CSharedSegment&) = delete;
  CSharedSegment& operator=(const CSharedSegment&) = delete;

  SharedHeader* Header() const { return m_header; }
  uint64_t DataBytes() const { return m_dataBytes; }
  int Fd() const { return m_fd; }

 private:
  CSharedSegment() = default;
  int m_fd = -1;
  SharedHeader* m_header = nullptr;
  uint64_t m_dataBytes = 0;
  std::string m_posixName;   // empty for an unnamed object
};

// Named events (the name as the caller spelt it, UTF-8), for CreateEvent and OpenEvent.
HANDLE CreateSharedEvent(BOOL manualReset, BOOL initialState, const std::string& name);
HANDLE OpenSharedEvent(const std::string& name);

// The POSIX shared-memory name for a Windows object name ("Local\" is the default namespace).
std::string PosixObjectName(const std::string& name);

}  // namespace win32
