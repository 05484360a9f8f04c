/*
 * Converts a CRegKey tree to and from .reg text. FormatRegistry writes the header, then WriteKey
 * recurses depth first: each key gets its bracketed full path, then its values in order, then a
 * blank line, then its subkeys. Each value is written as a quoted string, as dword: or as hex
 * bytes. ParseRegistry splits and trims the lines and checks the header. It joins hex continuation
 * lines and, for each bracketed path, builds the key chain with FindOrAdd. Value lines that follow
 * go into that key through ParseValue.
 */
#include "registry_text.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace win32::registry {
namespace {

constexpr const char kHeader[] = "Windows Registry Editor Version 5.00";

// Every trailing NUL code unit is dropped, not just the terminator, so data ending in two NULs
// reads back as if it had one; PlainString's round-trip check catches that.
std::string StringFromData(const std::vector<BYTE>& data) {
  std::u16string text = Utf16FromBytes(data);
  while (!text.empty() && text.back() == 0) text.pop_back();
  return WideToUtf8(text);
}

// Always appends one NUL code unit, so "ab" becomes the six bytes 61 00 62 00 00 00.
std::vector<BYTE> DataFromString(std::string_view text) {
  std::u16string wide = Utf8ToWide(text);
  wide.push_back(0);
  return Utf16ToBytes(wide);
}

// Only backslashes and double quotes are escaped, so a line break would pass through unchanged;
// that is why PlainString refuses line breaks.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A REG_SZ is written as a quoted string only when it reads back to the same bytes.
bool PlainString(const CRegValue& v, std::string& text) {
  // There must be at least one code unit, an even byte count and a final NUL unit; anything else
  // goes out as hex bytes with its type number.
  if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2) return false;
  if (v.data[v.data.size() - 1] || v.data[v.data.size() - 2]) return false;
  text = StringFromData(v.data);
  // Text with a line break or an inner NUL is written as hex instead.
  if (text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos) return false;
  // Unpaired surrogates become U+FFFD when converted, so the comparison fails for them and the
  // exact bytes are kept as hex.
  return DataFromString(text) == v.data;
}

// path is the full path from the key below root. A parent's header comes before its subkeys,
// though ParseRegistry would create missing parents anyway.
void WriteKey(std::ostringstream& out, const CRegKey& key, const std::string& path) {
  out << '[' << path << "]\r\n";
  for (auto& v : key.values) {
    // The default value, whose name is empty, is written as @.
    out << (v.name.empty() ? std::string("@") : Quote(v.name)) << '=';
    std::string text;
    if (PlainString(v, text)) {
      out << Quote(text);
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
      char buf[16];
      // The four bytes are read little-endian: 78 56 34 12 gives dword:12345678. The top byte is
      // widened to unsigned before its shift.
      std::snprintf(buf, sizeof buf, "dword:%08x", v.data[0] | v.data[1] << 8 | v.data[2] << 16 | unsigned(v.data[3]) << 24);
      out << buf;
    } else {
      if (v.type == REG_BINARY) {
        out << "hex:";
      } else {
        char buf[16];
        // Other types give their number in hex, e.g. hex(2): for REG_EXPAND_SZ.
        std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(v.type));
        out << buf;
      }
      for (size_t i = 0; i < v.data.size(); i++) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
        if (i) out << ',';
        // After every 24 bytes the line ends in a comma and a backslash, and the next line is
        // indented by two spaces; ParseRegistry joins such lines back.
        if (i && i % 24 == 0) out << "\\\r\n  ";
        out << buf;
      }
    }
    out << "\r\n";
  }
  out << "\r\n";
  for (auto& k : key.subkeys) WriteKey(out, *k, path + '\\' + k->name);
}

// On success i is just past the closing quote. A backslash takes the next character literally, and
// characters are appended to out. An unterminated string or a trailing lone backslash returns
// false.
bool ParseQuoted(std::string_view s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  for (i++; i < s.size(); i++) {
    if (s[i] == '\\') {
      if (++i >= s.size()) return false;
      out.push_back(s[i]);
    } else if (s[i] == '"') {
      i++;
      return true;
    } else {
      out.push_back(s[i]);
    }
  }
  return false;
}

// Accepts two-digit hex bytes separated by commas, with spaces or tabs around them. An empty list
// is valid and gives no data, and a trailing comma is accepted because the loop ends once nothing
// follows it. A single digit such as "1" fails.
bool ParseHexBytes(std::string_view s, std::vector<BYTE>& out) {
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    if (i >= s.size()) break;
    if (i + 2 > s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 1])))
      return false;
    out.push_back(static_cast<BYTE>(std::stoul(std::string(s.substr(i, 2)), nullptr, 16)));
    i += 2;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    if (i < s.size()) {
      if (s[i] != ',') return false;
      i++;
    }
  }
  return true;
}

// line is already trimmed and non-empty. No space is allowed before the =, and a quoted right side
// must take up the whole rest of the line.
bool ParseValue(std::string_view line, CRegValue& v) {
  size_t i = 0;
  if (line[0] == '@') {
    i = 1;
  } else if (!ParseQuoted(line, i, v.name)) {
    return false;
  }
  if (i >= line.size() || line[i] != '=') return false;
  std::string_view rhs = line.substr(i + 1);
  if (!rhs.empty() && rhs[0] == '"') {
    size_t j = 0;
    std::string text;
    if (!ParseQuoted(rhs, j, text) || j != rhs.size()) return false;
    v.type = REG_SZ;
    v.data = DataFromString(text);
    return true;
  }
  if (rhs.substr(0, 6) == "dword:") {
    std::string_view hex = rhs.substr(6);
    // Exactly eight hex digits are required, so dword:1 is rejected.
    if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return false;
    DWORD d = static_cast<DWORD>(std::stoul(std::string(hex), nullptr, 16));
    v.type = REG_DWORD;
    // Stored little-endian, the reverse of WriteKey's assembly.
    v.data = {BYTE(d), BYTE(d >> 8), BYTE(d >> 16), BYTE(d >> 24)};
    return true;
  }
  if (rhs.substr(0, 4) == "hex:") {
    v.type = REG_BINARY;
    return ParseHexBytes(rhs.substr(4), v.data);
  }
  if (rhs.substr(0, 4) == "hex(") {
    size_t close = rhs.find("):");
    // close == 4 is the empty hex(): form, which is rejected. The type must have one to eight hex
    // digits.
    if (close == std::string_view::npos || close == 4) return false;
    std::string_view t = rhs.substr(4, close - 4);
    if (t.size() > 8 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return false;
    v.type = static_cast<DWORD>(std::stoul(std::string(t), nullptr, 16));
    return ParseHexBytes(rhs.substr(close + 2), v.data);
  }
  return false;
}

void Trim(std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  s = a == std::string::npos ? std::string() : s.substr(a);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

// Splits on LF and drops one CR before it. Inner empty lines are kept, so "a\r\n\r\nb" gives "a",
// "", "b". A last line without LF is kept unless it is empty.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

}  // namespace

std::string FormatRegistry(const CRegKey& root) {
  std::ostringstream out;
  out << kHeader << "\r\n\r\n";
  // Root's own name and values are never written; each subkey starts a path at its own name.
  for (auto& k : root.subkeys) WriteKey(out, *k, k->name);
  return out.str();
}

bool ParseRegistry(std::string_view text, CRegKey& root) {
  std::vector<std::string> lines = SplitLines(text);
  size_t n = 0;
  // Blank lines before the header are skipped. Text made only of blank lines is not a registry
  // file.
  while (n < lines.size()) {
    Trim(lines[n]);
    if (!lines[n].empty()) break;
    n++;
  }
  if (n >= lines.size()) return false;
  std::string first = lines[n];
  if (first.rfind("\xEF\xBB\xBF", 0) == 0) first = first.substr(3);
  if (first != kHeader) return false;

  // A value line before the first key header has no key, and the parse fails.
  CRegKey* key = nullptr;
  for (n++; n < lines.size(); n++) {
    std::string line = lines[n];
    Trim(line);
    if (line.empty() || line[0] == ';') continue;
    // Hex data may continue over lines ending in a backslash.
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos && n + 1 < lines.size()) {
      line.pop_back();
      std::string next = lines[++n];
      Trim(next);
      line += next;
    }
    if (line[0] == '[') {
      // There must be at least one character between the brackets, and "[-" deletions are refused.
      if (line.back() != ']' || line.size() < 3 || line[1] == '-') return false;
      auto parts = SplitPath(std::string_view(line).substr(1, line.size() - 2));
      if (parts.empty()) return false;
      key = &root;
      // Each header is resolved from root, so [A\B] creates A and B when they are missing, and
      // later values go to B.
      for (auto& p : parts) key = key->FindOrAdd(p);
      continue;
    }
    if (!key) return false;
    CRegValue v;
    if (!ParseValue(line, v)) return false;
    // A repeated value name, in any case, replaces the earlier value in its place and takes the
    // new spelling.
    if (CRegValue* old = key->FindValue(v.name)) {
      *old = std::move(v);
    } else {
      key->values.push_back(std::move(v));
    }
  }
  return true;
}

}  // namespace win32::registry
