// Named objects in POSIX shared memory, with Windows lifetimes: an object ends with the last handle to it in
// any process.
#include "named_object.h"

#include "win32/winbase.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {
namespace {

constexpr uint32_t kMagic = 0x5A4E4F42;   // "ZNOB"
constexpr size_t kMaxPosixName = 250;

std::string UserPrefix() { return "/zarn-" + std::to_string(getuid()) + "-"; }

uint64_t Fnv1a(const std::string& s, uint64_t hash) {
  for (unsigned char c : s) hash = (hash ^ c) * 0x100000001B3ULL;
  return hash;
}

struct flock ByteLock(short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  return fl;
}

bool LockWait(int fd, short type) {
  struct flock fl = ByteLock(type);
  int rc;
  while ((rc = fcntl(fd, F_OFD_SETLKW, &fl)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// Whether another open file description (another handle, here or in another process) holds the object.
bool HeldElsewhere(int fd) {
  struct flock fl = ByteLock(F_WRLCK);
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// Creating, opening and letting go of names are serialised per user, so that an object cannot be removed
// while another process opens it. The lock dies with its holder.
class CNamespaceLock {
 public:
  CNamespaceLock() {
    m_fd = shm_open((UserPrefix() + "namespace").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0 && !LockWait(m_fd, F_WRLCK)) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~CNamespaceLock() {
    if (m_fd >= 0) close(m_fd);   // closing the only descriptor releases the lock
  }
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd;
};

DWORD ShmError(int error) {
  switch (error) {
    case EACCES: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case ENOMEM:
    case EFBIG: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

std::string PosixObjectName(const std::string& name) {
  std::string plain = name;
  if (plain.rfind("Local\\", 0) == 0) plain.erase(0, 6);
  std::string escaped;
  for (unsigned char c : plain) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      escaped += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
  }
  std::string result = UserPrefix() + "n" + escaped;
  if (result.size() > kMaxPosixName) {
    char hashed[40];
    std::snprintf(hashed, sizeof hashed, "h%016llx%016llx",
                  static_cast<unsigned long long>(Fnv1a(plain, 0xCBF29CE484222325ULL)),
                  static_cast<unsigned long long>(Fnv1a(plain, 0x84222325CBF29CE4ULL)));
    result = UserPrefix() + hashed;
  }
  return result;
}

std::unique_ptr<CSharedSegment> CSharedSegment::Open(const std::string& name, NamedType type, bool create,
                                                     uint64_t dataBytes, bool* existed, DWORD* error) {
  *existed = false;
  std::string plain = name.rfind("Local\\", 0) == 0 ? name.substr(6) : name;
  if (plain.size() >= sizeof(SharedHeader::name)) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  CNamespaceLock lock;
  if (!lock.Held()) {
    *error = ShmError(errno);
    return nullptr;
  }
  // The segment takes the name only once it holds the object: its destructor must not touch the namespace
  // on the failure paths, which run under the lock.
  std::unique_ptr<CSharedSegment> segment(new CSharedSegment);
  const std::string posixName = PosixObjectName(name);
  const char* posix = posixName.c_str();

  int fd = shm_open(posix, O_RDWR | O_CLOEXEC, 0);
  if (fd >= 0 && !HeldElsewhere(fd)) {
    // Left behind by processes that died holding it: on Windows it would be gone with them.
    shm_unlink(posix);
    close(fd);
    fd = -1;
    errno = ENOENT;
  }
  if (fd >= 0) {
    struct stat st;
    void* mapped = MAP_FAILED;
    if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= kHeaderBytes)
      mapped = mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    auto* header = static_cast<SharedHeader*>(mapped);
    // The header comes from other processes: trust nothing in it that the file does not bear out.
    const bool valid = mapped != MAP_FAILED && header->magic.load() == kMagic &&
                       header->dataBytes <= static_cast<uint64_t>(st.st_size) - kHeaderBytes &&
                       header->nameBytes == plain.size() && std::memcmp(header->name, plain.data(), plain.size()) == 0;
    if (!valid || header->type != static_cast<uint32_t>(type)) {
      if (mapped != MAP_FAILED) munmap(mapped, kHeaderBytes);
      close(fd);
      *error = ERROR_INVALID_HANDLE;   // a name in use by an object of another kind
      return nullptr;
    }
    LockWait(fd, F_RDLCK);
    segment->m_fd = fd;
    segment->m_header = header;
    segment->m_dataBytes = header->dataBytes;
    segment->m_posixName = posixName;
    *existed = true;
    return segment;
  }
  if (errno != ENOENT) {
    *error = ShmError(errno);
    return nullptr;
  }
  if (!create) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  fd = shm_open(posix, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = ShmError(errno);
    return nullptr;
  }
  void* mapped = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(kHeaderBytes + dataBytes)) == 0)
    mapped = mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    *error = ShmError(errno);
    shm_unlink(posix);
    close(fd);
    return nullptr;
  }
  auto* header = static_cast<SharedHeader*>(mapped);
  header->type = static_cast<uint32_t>(type);
  header->dataBytes = dataBytes;
  header->nameBytes = static_cast<uint32_t>(plain.size());
  std::memcpy(header->name, plain.data(), plain.size());
  header->magic.store(kMagic);
  LockWait(fd, F_RDLCK);
  segment->m_fd = fd;
  segment->m_header = header;
  segment->m_dataBytes = dataBytes;
  segment->m_posixName = posixName;
  return segment;
}

std::unique_ptr<CSharedSegment> CSharedSegment::CreateUnnamed(NamedType type, uint64_t dataBytes, DWORD* error) {
  const int fd = memfd_create("zarn-object", MFD_CLOEXEC);
  void* mapped = MAP_FAILED;
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(kHeaderBytes + dataBytes)) == 0)
    mapped = mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    *error = ShmError(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  std::unique_ptr<CSharedSegment> segment(new CSharedSegment);
  segment->m_fd = fd;
  segment->m_header = static_cast<SharedHeader*>(mapped);
  segment->m_header->type = static_cast<uint32_t>(type);
  segment->m_header->dataBytes = dataBytes;
  segment->m_header->magic.store(kMagic);
  segment->m_dataBytes = dataBytes;
  return segment;
}

CSharedSegment::~CSharedSegment() {
  if (m_fd < 0) return;
  munmap(m_header, kHeaderBytes);
  if (!m_posixName.empty()) {
    CNamespaceLock lock;
    if (lock.Held() && !HeldElsewhere(m_fd)) shm_unlink(m_posixName.c_str());
  }
  close(m_fd);
}

}  // namespace win32
