// The one line every command ends with when a file it writes cannot be written: the file and the true cause.
#pragma once

#include <windows.h>

#include <string>

namespace engine {

// "FILE: cannot write: the disk is full" for a full disk, "FILE: cannot write: the disk did not keep up with the
// stream" for a capture whose disk fell behind, else "FILE: cannot write (0xHR)".
std::string DiskFailureLine(const std::string& file, HRESULT hr);

}  // namespace engine
