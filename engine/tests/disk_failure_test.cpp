// The line of a file that cannot be written: the full disk said in words whatever layer reported it, other
// causes in words with their code, and never a class or function name.
#include "disk_failure.h"
#include "error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using engine::DiskFailureLine;
using engine::IsDiskFull;

// Every layer's way of saying the disk is full (a Win32 HRESULT, a bare Win32 code, errno ENOSPC
// wrapped as an HRESULT, QuickTime's -34) must give the same words; only the code in parentheses
// differs.
TEST(DiskFailureLine, NamesTheFileAndTheCause) {
  const struct {
    const char* name;
    HRESULT hr;
    std::string line;
  } cases[] = {
      {"Win32 disk full", HRESULT_FROM_WIN32(ERROR_DISK_FULL), "cannot write /m/x.mov: the disk is full (0x80070070)"},
      {"handle disk full", HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL),
       "cannot write /m/x.mov: the disk is full (0x80070027)"},
      {"plain Win32 code", static_cast<HRESULT>(ERROR_DISK_FULL), "cannot write /m/x.mov: the disk is full (0x00000070)"},
      {"ENOSPC as an HRESULT", HRESULT_FROM_WIN32(ENOSPC), "cannot write /m/x.mov: the disk is full (0x8007001C)"},
      {"QuickTime dskFulErr", -34, "cannot write /m/x.mov: the disk is full (error -34)"},
      {"permission", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "cannot write /m/x.mov: permission denied (0x80070005)"},
      {"read-only", HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT),
       "cannot write /m/x.mov: the file system is read-only (0x80070013)"},
      {"no words of its own", E_FAIL, "cannot write /m/x.mov: the write failed (0x80004005)"},
      {"QuickTime I/O error", -36, "cannot write /m/x.mov: the write failed (error -36)"},
  };
  // SCOPED_TRACE names the failing case, since all cases share one test body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DiskFailureLine("/m/x.mov", c.hr), c.line);
  }
}

TEST(DiskFailureLine, OnlyAFullDiskIsCalledFull) {
  // Other failures, success, and the QuickTime I/O error must not count as a full disk; the
  // streamed hex value identifies a failing code.
  for (const HRESULT hr : {E_FAIL, E_OUTOFMEMORY, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), S_OK, HRESULT(-36),
                           HRESULT_FROM_WIN32(122)})
    EXPECT_FALSE(IsDiskFull(hr)) << std::hex << hr;
}

TEST(ErrorText, CodesWithoutWordsKeepTheirNumber) {
  // A code with words of its own prints as the words followed by its code.
  EXPECT_EQ(engine::ErrorWithCode(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), "no such file (0x80070002)");
  // A code without words prints as "error" and its eight-digit hex value alone.
  EXPECT_EQ(engine::ErrorWithCode(static_cast<HRESULT>(0x8004DEAD)), "error 0x8004DEAD");
}

}  // namespace
