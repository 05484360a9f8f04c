// The registry's contents in memory: keys with their values and subkeys, names compared without case as on
// Windows, string values kept as the UTF-16LE bytes Windows stores.
#pragma once

#include "win32/winreg.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace win32::registry {

bool EqualNoCase(std::string_view a, std::string_view b);

struct CRegValue {
  std::string name;   // "" is the default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;   // string types as UTF-16LE with their terminator, as Windows stores them
};

struct CRegKey {
  std::string name;
  std::vector<CRegValue> values;
  std::vector<std::unique_ptr<CRegKey>> subkeys;

  CRegKey* Find(std::string_view child);
  // created, when given, is set (never cleared) when the child had to be added.
  CRegKey* FindOrAdd(std::string_view child, bool* created = nullptr);
  CRegValue* FindValue(std::string_view value);
};

// The names of a backslash-separated path; empty names (doubled or outer backslashes) are skipped.
std::vector<std::string> SplitPath(std::string_view path);
// The key at parts below root, or null.
CRegKey* Walk(CRegKey& root, const std::vector<std::string>& parts);

// UTF-16LE bytes and UTF-16 text; an odd last byte is dropped.
std::u16string Utf16FromBytes(const std::vector<BYTE>& data);
std::vector<BYTE> Utf16ToBytes(std::u16string_view text);

}  // namespace win32::registry
