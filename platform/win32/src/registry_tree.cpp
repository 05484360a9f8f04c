/*
 * Implements lookups in the in-memory key tree and the UTF-16LE byte conversions for string
 * values. Names match through EqualNoCase, which folds only ASCII A–Z, so other letters must match
 * exactly. Find and FindValue scan linearly and return the first match.
 */
#include "registry_tree.h"

namespace win32::registry {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

CRegKey* CRegKey::Find(std::string_view child) {
  for (auto& k : subkeys)
    if (EqualNoCase(k->name, child)) return k.get();
  return nullptr;
}

// An existing child is returned without touching created. A new child is appended last, so
// FormatRegistry keeps insertion order.
CRegKey* CRegKey::FindOrAdd(std::string_view child, bool* created) {
  if (CRegKey* k = Find(child)) return k;
  subkeys.push_back(std::make_unique<CRegKey>());
  subkeys.back()->name = std::string(child);
  if (created) *created = true;
  return subkeys.back().get();
}

CRegValue* CRegKey::FindValue(std::string_view value) {
  for (auto& v : values)
    if (EqualNoCase(v.name, value)) return &v;
  return nullptr;
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= allows one more pass after the last backslash, so the final name is taken; empty runs
  // between backslashes are skipped.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

CRegKey* Walk(CRegKey& root, const std::vector<std::string>& parts) {
  CRegKey* key = &root;
  for (auto& p : parts)
    if (!(key = key->Find(p))) return nullptr;
  return key;
}

// Little-endian: bytes 41 00 give u'A'. size/2 truncates, so an odd last byte is ignored.
std::u16string Utf16FromBytes(const std::vector<BYTE>& data) {
  std::u16string text(data.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); i++)
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return text;
}

std::vector<BYTE> Utf16ToBytes(std::u16string_view text) {
  std::vector<BYTE> out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

}  // namespace win32::registry
