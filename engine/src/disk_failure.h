// The one line every command ends with when a file it writes cannot be written: a movie, a capture's spool, a
// record's target, an extract's files.
#pragma once

#include <objbase.h>

#include <string>

namespace engine {

// A failure that a full disk (or a full quota) caused: ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL as HRESULTs or
// plain, an HRESULT made from ENOSPC, and QuickTime's dskFulErr (-34).
bool IsDiskFull(HRESULT hr);

// "cannot write FILE: the disk is full (0x80070070)", or for another failure "cannot write FILE: " and the cause
// in words with its code. file is the name the user gave, not a temporary one.
std::string DiskFailureLine(const std::string& file, HRESULT hr);
// The same without the code, for a filter's error text, to which the job adds the code itself.
std::string DiskFailureWords(const std::string& file, HRESULT hr);

}  // namespace engine
