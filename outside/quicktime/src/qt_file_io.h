// Whole reads and writes at 64-bit offsets, with the operating system's errors as QuickTime results.
#pragma once

#include "quicktime/qt_types.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct iovec;

// dskFulErr for a full file system or quota, fnfErr, permErr, else ioErr.
OSErr OsErrFromErrno(int error);
// Writes every byte or fails; a write that makes no progress is ioErr.
OSErr WriteFileAt(int fd, const void* data, size_t size, uint64_t offset);
// The same for pieces laid one after another from offset: one system call for up to IOV_MAX pieces. The
// pieces' descriptors are left as they were.
OSErr WriteFileGatherAt(int fd, const struct iovec* pieces, size_t count, uint64_t offset);
// Reads every byte; eofErr when the file ends first.
OSErr ReadFileAt(int fd, void* data, size_t size, uint64_t offset);
OSErr FileSize(int fd, uint64_t* size);
OSErr TruncateFile(int fd, uint64_t size);
// The absolute, lexically normal form of a path: how data references name files.
std::string NormalPath(const std::string& path);
