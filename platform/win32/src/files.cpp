// File handles over file descriptors: share modes across processes and unbuffered I/O.
#include "files_internal.h"
#include "win32/kernel_object.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {

DWORD ErrorFromErrno(int error, const std::string& path) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: {
      if (path.empty()) return ERROR_FILE_NOT_FOUND;
      const size_t slash = path.find_last_of('/');
      if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
      struct stat st;
      const std::string folder = path.substr(0, slash);
      return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

BOOL FailErrno(const std::string& path) { return Fail(ErrorFromErrno(errno, path)); }

namespace {

// Each handle with data access holds read locks (open-file-description locks, released by the kernel when
// the last descriptor closes, also when the process dies) on the bytes that say what it reads, writes and
// denies to others. An open takes flock() on the file while it checks and places its bytes, so that two
// opens cannot pass each other; flock and record locks do not interact on Linux.
constexpr off_t kShareBase = 0x7FFFFFFF00000000LL;
enum : off_t { kHasRead = 0, kHasWrite, kDeniesRead, kDeniesWrite, kDeniesDelete };

struct flock ShareLock(short type, off_t byte) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + byte;
  fl.l_len = 1;
  return fl;
}

// Whether another open file description holds a lock on the byte; false where locks are not supported.
bool HeldElsewhere(int fd, off_t byte) {
  struct flock fl = ShareLock(F_WRLCK, byte);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool PlaceShareLock(int fd, off_t byte) {
  struct flock fl = ShareLock(F_RDLCK, byte);
  int rc;
  while ((rc = fcntl(fd, F_OFD_SETLK, &fl)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// Holds the file's open guard for a scope; does nothing where flock is not supported.
class CShareGuard {
 public:
  explicit CShareGuard(int fd) : m_fd(fd) {
    int rc;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    m_held = rc == 0;
  }
  ~CShareGuard() {
    if (m_held) flock(m_fd, LOCK_UN);
  }
  CShareGuard(const CShareGuard&) = delete;
  CShareGuard& operator=(const CShareGuard&) = delete;

 private:
  int m_fd;
  bool m_held;
};

std::atomic<bool> g_forceBufferedFallback{false};

class CFile : public CKernelObject {
 public:
  CFile(int fd, bool read, bool write, bool unbuffered, bool direct)
      : m_fd(fd), m_canRead(read), m_canWrite(write), m_unbuffered(unbuffered), m_direct(direct) {}
  ~CFile() override { close(m_fd); }

  const int m_fd;
  const bool m_canRead;
  const bool m_canWrite;
  const bool m_unbuffered;
  std::atomic<bool> m_direct;

  // Windows' rule for unbuffered handles: sector-multiple position, size and buffer address.
  bool AlignedForUnbuffered(const void* buffer, DWORD bytes) const {
    if (!m_unbuffered) return true;
    // A pipe has no position; its reads and writes still come in whole sectors from aligned buffers.
    const off_t position = lseek(m_fd, 0, SEEK_CUR);
    if (position < 0 && errno != ESPIPE) return false;
    return (position < 0 || position % kSectorSize == 0) && bytes % kSectorSize == 0 &&
           reinterpret_cast<uintptr_t>(buffer) % kSectorSize == 0;
  }

  // The position a move would reach; sets the last error when there is none.
  bool Target(LONGLONG distance, DWORD method, off_t* target) const {
    off_t base;
    struct stat st;
    switch (method) {
      case FILE_BEGIN: base = 0; break;
      case FILE_CURRENT: base = lseek(m_fd, 0, SEEK_CUR); break;
      case FILE_END: base = fstat(m_fd, &st) == 0 ? st.st_size : -1; break;
      default: return Fail(ERROR_INVALID_PARAMETER);
    }
    if (base < 0) return FailErrno();
    if (__builtin_add_overflow(base, distance, target)) return Fail(ERROR_INVALID_PARAMETER);
    if (*target < 0) return Fail(ERROR_NEGATIVE_SEEK);
    return true;
  }

  // A file system that refuses direct I/O (EINVAL for an aligned call) gets buffered I/O in the same pattern.
  bool FallBackToBuffered() {
    if (!m_direct) return false;
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags < 0 || fcntl(m_fd, F_SETFL, flags & ~O_DIRECT) != 0) return false;
    m_direct = false;
    return true;
  }
};

CFile* FileFromHandle(HANDLE h) { return ReferenceHandleAs<CFile>(h); }

// Opens path with the given flags, telling whether it created the file.
int OpenTracked(const std::string& path, int flags, DWORD disposition, bool* created) {
  *created = false;
  if (disposition == CREATE_NEW) {
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    *created = fd >= 0;
    return fd;
  }
  if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return open(path.c_str(), flags);
  // CREATE_ALWAYS, OPEN_ALWAYS: the caller learns whether the file was there.
  for (int attempt = 0; attempt < 100; attempt++) {
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(path.c_str(), flags);
    if (fd >= 0 || errno != ENOENT) return fd;   // removed in between: try to create it again
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

DWORD RunIfDeleteShared(const std::string& path, const std::function<bool()>& op) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return op() ? ERROR_SUCCESS : ErrorFromErrno(errno, path);
  DWORD result;
  {
    CShareGuard guard(fd);
    if (HeldElsewhere(fd, kDeniesDelete))
      result = ERROR_SHARING_VIOLATION;
    else
      result = op() ? ERROR_SUCCESS : ErrorFromErrno(errno, path);
  }
  close(fd);
  return result;
}

void* AllocSectorAligned(SIZE_T bytes) {
  const SIZE_T rounded = bytes == 0 ? kSectorSize : (bytes + kSectorSize - 1) / kSectorSize * kSectorSize;
  if (rounded < bytes) return nullptr;
  void* p = std::aligned_alloc(kSectorSize, rounded);
  if (p) std::memset(p, 0, rounded);
  return p;
}

void FreeSectorAligned(void* p) { std::free(p); }

void ForceBufferedFallbackForTests(bool force) { g_forceBufferedFallback = force; }

bool IsDirectIo(HANDLE hFile) {
  CObjectRef<CFile> file(FileFromHandle(hFile));
  return file && file->m_direct;
}

}  // namespace win32

using namespace win32;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING ||
      (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool read = dwDesiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  const bool write = dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  const bool truncate = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING;
  if (dwCreationDisposition == TRUNCATE_EXISTING && !write) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string path = LinuxPath(lpFileName);
  const bool unbuffered = dwFlagsAndAttributes & FILE_FLAG_NO_BUFFERING;

  // Share locks need a readable descriptor, so writers open read-write where the file's permissions allow;
  // what the handle may do is still decided by the access it asked for.
  const int flags = O_CLOEXEC | O_NOCTTY;
  bool created = false;
  int fd = OpenTracked(path, flags | ((write || truncate) ? O_RDWR : O_RDONLY), dwCreationDisposition, &created);
  if (fd < 0 && errno == EACCES && write) fd = OpenTracked(path, flags | O_WRONLY, dwCreationDisposition, &created);
  if (fd < 0) {
    SetLastError(dwCreationDisposition == CREATE_NEW && errno == EEXIST ? ERROR_FILE_EXISTS
                                                                        : ErrorFromErrno(errno, path));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {   // folders open only with backup semantics on Windows
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }

  // Opens that touch no data neither check nor hold share modes.
  if (read || write) {
    CShareGuard guard(fd);
    const bool conflict = (!(dwShareMode & FILE_SHARE_READ) && HeldElsewhere(fd, kHasRead)) ||
                          (!(dwShareMode & FILE_SHARE_WRITE) && HeldElsewhere(fd, kHasWrite)) ||
                          (read && HeldElsewhere(fd, kDeniesRead)) || (write && HeldElsewhere(fd, kDeniesWrite));
    if (conflict) {
      close(fd);
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    if (read) PlaceShareLock(fd, kHasRead);
    if (write) PlaceShareLock(fd, kHasWrite);
    if (!(dwShareMode & FILE_SHARE_READ)) PlaceShareLock(fd, kDeniesRead);
    if (!(dwShareMode & FILE_SHARE_WRITE)) PlaceShareLock(fd, kDeniesWrite);
    if (!(dwShareMode & FILE_SHARE_DELETE)) PlaceShareLock(fd, kDeniesDelete);
  }
  // Truncation waits for the share check: a refused open leaves the file as it was.
  if (truncate && !created && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    const DWORD error = ErrorFromErrno(errno, path);
    close(fd);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // O_DIRECT goes on after the open, so that a file system that refuses it (EINVAL) cannot leave a half-made
  // open behind; such files get buffered I/O in the same pattern.
  bool direct = false;
  if (unbuffered && !g_forceBufferedFallback) {
    const int current = fcntl(fd, F_GETFL);
    direct = current >= 0 && fcntl(fd, F_SETFL, current | O_DIRECT) == 0;
  }
  if (dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (dwFlagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);

  const bool existed = !created && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  HANDLE handle = RegisterHandle(new CFile(fd, read, write, unbuffered, direct));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES sa,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (!lpFileName) return CreateFileA(nullptr, dwDesiredAccess, dwShareMode, sa, dwCreationDisposition,
                                      dwFlagsAndAttributes, hTemplateFile);
  return CreateFileA(WideToUtf8(lpFileName).c_str(), dwDesiredAccess, dwShareMode, sa, dwCreationDisposition,
                     dwFlagsAndAttributes, hTemplateFile);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  CObjectRef<CFile> file(FileFromHandle(hFile));
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (lpOverlapped) return Fail(ERROR_INVALID_PARAMETER);
  if (!lpBuffer && nNumberOfBytesToRead) return Fail(ERROR_NOACCESS);
  if (!file->m_canRead) return Fail(ERROR_ACCESS_DENIED);
  if (!file->AlignedForUnbuffered(lpBuffer, nNumberOfBytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  while (total < nNumberOfBytesToRead) {
    const ssize_t n = read(file->m_fd, static_cast<BYTE*>(lpBuffer) + total, nNumberOfBytesToRead - total);
    if (n < 0 && errno == EINTR) continue;
    // After a short read the end of an unbuffered file that is not whole sectors refuses the next one.
    if (n < 0 && total > 0) break;
    if (n < 0 && errno == EINVAL && file->FallBackToBuffered()) continue;
    if (n < 0) return FailErrno();
    if (n == 0) break;   // the end, which may move while another process appends
    total += static_cast<DWORD>(n);
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = total;
  }
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  CObjectRef<CFile> file(FileFromHandle(hFile));
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (lpOverlapped) return Fail(ERROR_INVALID_PARAMETER);
  if (!lpBuffer && nNumberOfBytesToWrite) return Fail(ERROR_NOACCESS);
  if (!file->m_canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (!file->AlignedForUnbuffered(lpBuffer, nNumberOfBytesToWrite)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  while (total < nNumberOfBytesToWrite) {
    const ssize_t n =
        write(file->m_fd, static_cast<const BYTE*>(lpBuffer) + total, nNumberOfBytesToWrite - total);
    if (n < 0) {
      if (errno == EINTR || (errno == EINVAL && file->FallBackToBuffered())) continue;
      return FailErrno();
    }
    if (n == 0) return Fail(ERROR_DISK_FULL);
    total += static_cast<DWORD>(n);
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = total;
  }
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  CObjectRef<CFile> file(FileFromHandle(hFile));
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  off_t target = 0;
  if (!file->Target(liDistanceToMove.QuadPart, dwMoveMethod, &target)) return FALSE;
  if (lseek(file->m_fd, target, SEEK_SET) < 0) return FailErrno();
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = target;
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  CObjectRef<CFile> file(FileFromHandle(hFile));
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  const LONGLONG distance =
      lpDistanceToMoveHigh
          ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                  static_cast<DWORD>(lDistanceToMove))
          : lDistanceToMove;
  off_t target = 0;
  if (!file->Target(distance, dwMoveMethod, &target)) return INVALID_SET_FILE_POINTER;
  // Without a high part the position must fit 32 bits; the pointer then stays where it was.
  if (!lpDistanceToMoveHigh && target > 0xFFFFFFFFLL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(file->m_fd, target, SEEK_SET) < 0) {
    FailErrno();
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<ULONGLONG>(target) >> 32);
  SetLastError(ERROR_SUCCESS);   // tells a position of 0xFFFFFFFF from a failure
  return static_cast<DWORD>(target);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  CObjectRef<CFile> file(FileFromHandle(hFile));
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!lpFileSize) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (fstat(file->m_fd, &st) != 0) return FailErrno();
  lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.u.HighPart);
  SetLastError(ERROR_SUCCESS);
  return size.u.LowPart;
}

BOOL SetEndOfFile(HANDLE hFile) {
  CObjectRef<CFile> file(FileFromHandle(hFile));
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!file->m_canWrite) return Fail(ERROR_ACCESS_DENIED);
  const off_t position = lseek(file->m_fd, 0, SEEK_CUR);
  struct stat st;
  if (position < 0 || fstat(file->m_fd, &st) != 0) return FailErrno();
  // Growing reserves the disk space, as Windows does, so that a preallocated file cannot run out later.
  if (position > st.st_size) {
    if (fallocate(file->m_fd, 0, st.st_size, position - st.st_size) == 0) return TRUE;
    if (errno != EOPNOTSUPP && errno != EINVAL) return FailErrno();
  }
  if (ftruncate(file->m_fd, position) != 0) return FailErrno();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  CObjectRef<CFile> file(FileFromHandle(hFile));
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!file->m_canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (fsync(file->m_fd) != 0) return FailErrno();
  return TRUE;
}
