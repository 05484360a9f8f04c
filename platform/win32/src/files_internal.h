// Helpers shared by the file sources of the layer.
#pragma once

#include "win32/fileapi.h"
#include "win32/winbase.h"

#include <functional>
#include <string>

namespace win32 {

// A Win32 path as a Linux one: '\' becomes '/'.
std::string LinuxPath(LPCSTR path);
std::string LinuxPath(LPCWSTR path);

// The Win32 error for an errno of a call on path (ENOENT tells a missing file from a missing folder).
DWORD ErrorFromErrno(int error, const std::string& path = {});
// Sets the last error from errno and returns FALSE.
BOOL FailErrno(const std::string& path = {});
inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Runs op (a removal or rename of path that sets errno on failure) unless a handle open on path lacks
// FILE_SHARE_DELETE. Returns ERROR_SUCCESS, ERROR_SHARING_VIOLATION or the error of the operation.
DWORD RunIfDeleteShared(const std::string& path, const std::function<bool()>& op);

}  // namespace win32
