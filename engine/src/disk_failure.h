// The one line every command gives for a file it could not write: the file, then the disk's cause in words.
#pragma once

#include <windows.h>

#include <string>

namespace engine {

// "FILE: cannot write: the disk is full" for a full disk, "FILE: cannot write: the disk did not keep up with the
// stream" for a capture whose disk fell behind, else "FILE: cannot write (0x%08X)".
std::string DiskFailureLine(const std::string& file, HRESULT hr);

}  // namespace engine
