#include "disk_failure.h"

#include "com_ref.h"
#include "error_text.h"

#include <cerrno>

namespace engine {
namespace {

// QuickTime's "disk full" result, as the movie layer reports it.
constexpr HRESULT kQuickTimeDiskFull = -34;

}  // namespace

bool IsDiskFull(HRESULT hr) {
  // ENOSPC made into an HRESULT as if it were a Win32 code (its Win32 meaning, a printer out of paper, is met
  // nowhere here).
  for (const unsigned long code : {static_cast<unsigned long>(ERROR_DISK_FULL),
                                   static_cast<unsigned long>(ERROR_HANDLE_DISK_FULL), static_cast<unsigned long>(ENOSPC)})
    if (hr == HRESULT_FROM_WIN32(code)) return true;
  return hr == static_cast<HRESULT>(ERROR_DISK_FULL) || hr == static_cast<HRESULT>(ERROR_HANDLE_DISK_FULL) ||
         hr == kQuickTimeDiskFull;
}

std::string DiskFailureWords(const std::string& file, HRESULT hr) {
  std::string cause;
  if (IsDiskFull(hr)) {
    cause = "the disk is full";
  } else {
    cause = ErrorWords(hr);
    if (cause.empty()) cause = "the write failed";
  }
  return "cannot write " + file + ": " + cause;
}

std::string DiskFailureLine(const std::string& file, HRESULT hr) {
  // A small negative number is no HRESULT but an outside product's own code.
  const std::string code = hr < 0 && hr > -32768 ? "error " + std::to_string(hr) : HrText(hr);
  return DiskFailureWords(file, hr) + " (" + code + ")";
}

}  // namespace engine
