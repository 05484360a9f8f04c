/*
 * Builds the error line for a file that could not be written: words for a full or too-slow disk,
 * else the HRESULT in hex.
 */
#include "disk_failure.h"

#include <CaptureErrors.h>

#include <cstdio>

namespace engine {

std::string DiskFailureLine(const std::string& file, HRESULT hr) {
  if (hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL) || hr == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL))
    return file + ": cannot write: the disk is full";
  if (hr == E_CAPTURE_DISK_TOO_SLOW) return file + ": cannot write: the disk did not keep up with the stream";
  char code[32];
  // Eight zero-padded hex digits, so E_FAIL gives " (0x80004005)".
  std::snprintf(code, sizeof code, " (0x%08X)", static_cast<unsigned>(hr));
  return file + ": cannot write" + code;
}

}  // namespace engine
