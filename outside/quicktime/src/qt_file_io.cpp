#include "qt_file_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <sys/uio.h>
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

OSErr WriteFileGatherAt(int fd, const iovec* pieces, size_t count, uint64_t offset) {
  while (count > 0) {
    const int batch = static_cast<int>(std::min<size_t>(count, IOV_MAX));
    const ssize_t written = pwritev(fd, pieces, batch, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return OsErrFromErrno(errno);
    }
    size_t left = static_cast<size_t>(written);
    if (left == 0 && batch > 0) {
      // Nothing written: fine only when the batch held no bytes.
      bool empty = true;
      for (int i = 0; i < batch; ++i) empty = empty && pieces[i].iov_len == 0;
      if (!empty) return ioErr;
    }
    offset += left;
    while (count > 0 && left >= pieces[0].iov_len) {
      left -= pieces[0].iov_len;
      ++pieces;
      --count;
    }
    // A short write ends inside a piece: its rest is written on its own.
    if (left > 0) {
      const size_t rest = pieces[0].iov_len - left;
      if (const OSErr error = WriteFileAt(fd, static_cast<const char*>(pieces[0].iov_base) + left, rest, offset))
        return error;
      offset += rest;
      ++pieces;
      --count;
    }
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
