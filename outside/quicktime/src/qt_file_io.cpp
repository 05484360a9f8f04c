#include "qt_file_io.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

OSErr OsErrFromErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dskFulErr;
    case ENOENT:
    case ENOTDIR:
      return fnfErr;
    case EACCES:
    case EPERM:
    case EROFS:
      return permErr;
    case ENAMETOOLONG:
      return bdNamErr;
    default:
      return ioErr;
  }
}

OSErr WriteFileAt(int fd, const void* data, size_t size, uint64_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return OsErrFromErrno(errno);
    }
    if (written == 0) return ioErr;
    bytes += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return noErr;
}

OSErr ReadFileAt(int fd, void* data, size_t size, uint64_t offset) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return OsErrFromErrno(errno);
    }
    if (got == 0) return eofErr;
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return noErr;
}

OSErr FileSize(int fd, uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return OsErrFromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return noErr;
}

OSErr TruncateFile(int fd, uint64_t size) {
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return OsErrFromErrno(errno);
  return noErr;
}

std::string NormalPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  return absolute.lexically_normal().string();
}
