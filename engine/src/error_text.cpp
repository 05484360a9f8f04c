#include "error_text.h"

#include "com_ref.h"

#include <dshow/errors.h>

#include <cstdio>
#include <iterator>

namespace engine {
namespace {

constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);
// The capture subsystems' code for a ring that overran: the disk wrote slower than the device sent.
constexpr HRESULT kCaptureDiskTooSlow = static_cast<HRESULT>(0x80042222);

// The codes a user meets in the engine's lines: the files, the memory, the registry and the pins that refuse a
// format. Another code keeps its number alone.
const struct {
  HRESULT code;
  const char* words;
} kErrorWords[] = {
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no such file"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "no such folder"},
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "permission denied"},
    {HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES), "too many open files"},
    {HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), "out of memory"},
    {E_OUTOFMEMORY, "out of memory"},
    {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "the data is damaged or cut short"},
    {HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT), "the file system is read-only"},
    {HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), "the name is too long"},
    {HRESULT_FROM_WIN32(ERROR_DISK_FULL), "the disk is full"},
    {HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL), "the disk is full"},
    {kCaptureDiskTooSlow, "the disk did not keep up with the stream's bit rate"},
    {kClassNotRegistered, "its class is not registered"},
    {VFW_E_NO_ACCEPTABLE_TYPES, "it takes no video of this format"},
    {VFW_E_TYPE_NOT_ACCEPTED, "it takes no video of this format"},
    {VFW_E_INVALIDMEDIATYPE, "it takes no video of this format"},
};

}  // namespace

std::string HrText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return code;
}

std::string HexBytes(const BYTE* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[p[i] >> 4];
    text += kDigits[p[i] & 15];
  }
  return text;
}

std::string ErrorWords(HRESULT hr) {
  for (const auto& row : kErrorWords)
    if (row.code == hr) return row.words;
  return {};
}

std::string ErrorWithCode(HRESULT hr) {
  const std::string words = ErrorWords(hr);
  return words.empty() ? "error " + HrText(hr) : words + " (" + HrText(hr) + ")";
}

}  // namespace engine
