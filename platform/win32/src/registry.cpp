// The registry in one text file of the .reg format ("Windows Registry Editor Version 5.00"). Every change
// re-reads the file under an exclusive lock and replaces it atomically, so writers in several processes lose
// nothing; reads use a copy that is refreshed whenever the file changed.
#include "win32/winreg.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {
namespace {

constexpr const char kHeader[] = "Windows Registry Editor Version 5.00";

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

struct CRegValue {
  std::string name;   // "" is the default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;   // string types as UTF-16LE with their terminator, as Windows stores them
};

struct CRegKey {
  std::string name;
  std::vector<CRegValue> values;
  std::vector<std::unique_ptr<CRegKey>> subkeys;

  CRegKey* Find(std::string_view child) {
    for (auto& k : subkeys)
      if (EqualNoCase(k->name, child)) return k.get();
    return nullptr;
  }
  CRegKey* FindOrAdd(std::string_view child, bool* created = nullptr) {
    if (CRegKey* k = Find(child)) return k;
    subkeys.push_back(std::make_unique<CRegKey>());
    subkeys.back()->name = std::string(child);
    if (created) *created = true;
    return subkeys.back().get();
  }
  CRegValue* FindValue(std::string_view value) {
    for (auto& v : values)
      if (EqualNoCase(v.name, value)) return &v;
    return nullptr;
  }
};

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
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

// ---- Text form -------------------------------------------------------------------------------------------

std::string Utf16BytesToUtf8(const std::vector<BYTE>& data) {
  std::u16string w(data.size() / 2, u'\0');
  for (size_t i = 0; i < w.size(); i++) w[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  while (!w.empty() && w.back() == 0) w.pop_back();
  return WideToUtf8(w);
}

std::vector<BYTE> Utf8ToUtf16Bytes(std::string_view text) {
  std::u16string w = Utf8ToWide(text);
  std::vector<BYTE> out;
  out.reserve(w.size() * 2 + 2);
  for (char16_t c : w) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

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
  if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2) return false;
  if (v.data[v.data.size() - 1] || v.data[v.data.size() - 2]) return false;
  text = Utf16BytesToUtf8(v.data);
  if (text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos) return false;
  return Utf8ToUtf16Bytes(text) == v.data;
}

void WriteKey(std::ostringstream& out, const CRegKey& key, const std::string& path) {
  out << '[' << path << "]\r\n";
  for (auto& v : key.values) {
    out << (v.name.empty() ? std::string("@") : Quote(v.name)) << '=';
    std::string text;
    if (PlainString(v, text)) {
      out << Quote(text);
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "dword:%08x", v.data[0] | v.data[1] << 8 | v.data[2] << 16 | unsigned(v.data[3]) << 24);
      out << buf;
    } else {
      if (v.type == REG_BINARY) {
        out << "hex:";
      } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(v.type));
        out << buf;
      }
      for (size_t i = 0; i < v.data.size(); i++) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
        if (i) out << ',';
        if (i && i % 24 == 0) out << "\\\r\n  ";
        out << buf;
      }
    }
    out << "\r\n";
  }
  out << "\r\n";
  for (auto& k : key.subkeys) WriteKey(out, *k, path + '\\' + k->name);
}

std::string Serialise(const CRegKey& root) {
  std::ostringstream out;
  out << kHeader << "\r\n\r\n";
  for (auto& k : root.subkeys) WriteKey(out, *k, k->name);
  return out.str();
}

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
    v.data = Utf8ToUtf16Bytes(text);
    return true;
  }
  if (rhs.substr(0, 6) == "dword:") {
    std::string_view hex = rhs.substr(6);
    if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return false;
    DWORD d = static_cast<DWORD>(std::stoul(std::string(hex), nullptr, 16));
    v.type = REG_DWORD;
    v.data = {BYTE(d), BYTE(d >> 8), BYTE(d >> 16), BYTE(d >> 24)};
    return true;
  }
  if (rhs.substr(0, 4) == "hex:") {
    v.type = REG_BINARY;
    return ParseHexBytes(rhs.substr(4), v.data);
  }
  if (rhs.substr(0, 4) == "hex(") {
    size_t close = rhs.find("):");
    if (close == std::string_view::npos || close == 4) return false;
    std::string_view t = rhs.substr(4, close - 4);
    if (t.size() > 8 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return false;
    v.type = static_cast<DWORD>(std::stoul(std::string(t), nullptr, 16));
    return ParseHexBytes(rhs.substr(close + 2), v.data);
  }
  return false;
}

bool Parse(const std::string& text, CRegKey& root) {
  std::vector<std::string> lines;
  {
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
  }
  size_t n = 0;
  auto trim = [](std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    s = a == std::string::npos ? std::string() : s.substr(a);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  };
  while (n < lines.size()) {
    trim(lines[n]);
    if (!lines[n].empty()) break;
    n++;
  }
  if (n >= lines.size()) return false;
  std::string first = lines[n];
  if (first.rfind("\xEF\xBB\xBF", 0) == 0) first = first.substr(3);
  if (first != kHeader) return false;

  CRegKey* key = nullptr;
  for (n++; n < lines.size(); n++) {
    std::string line = lines[n];
    trim(line);
    if (line.empty() || line[0] == ';') continue;
    // Hex data may continue over lines ending in a backslash.
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos && n + 1 < lines.size()) {
      line.pop_back();
      std::string next = lines[++n];
      trim(next);
      line += next;
    }
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3 || line[1] == '-') return false;
      auto parts = SplitPath(std::string_view(line).substr(1, line.size() - 2));
      if (parts.empty()) return false;
      key = &root;
      for (auto& p : parts) key = key->FindOrAdd(p);
      continue;
    }
    if (!key) return false;
    CRegValue v;
    if (!ParseValue(line, v)) return false;
    if (CRegValue* old = key->FindValue(v.name)) {
      *old = std::move(v);
    } else {
      key->values.push_back(std::move(v));
    }
  }
  return true;
}

// ---- The file ----------------------------------------------------------------------------------------------

std::mutex g_lock;   // in-process; the file lock below serialises processes

struct CCache {
  bool valid = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  std::string path;
  CRegKey root;
};
CCache g_cache;

// Reads the file into root. A missing file is an empty registry; a malformed one is ERROR_BADDB.
LONG ReadFile(const std::string& path, CRegKey& root) {
  root = CRegKey();
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno == ENOENT ? ERROR_SUCCESS : ERROR_CANTREAD;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return ERROR_SUCCESS;
  return Parse(text, root) ? ERROR_SUCCESS : ERROR_BADDB;
}

// The current contents for reading; g_lock held.
LONG Current(CRegKey*& root) {
  std::string path = RegistryFilePath();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    g_cache = CCache();
    g_cache.valid = true;
    g_cache.path = path;
    root = &g_cache.root;
    return ERROR_SUCCESS;
  }
  if (!(g_cache.valid && g_cache.path == path && g_cache.dev == st.st_dev && g_cache.ino == st.st_ino &&
        g_cache.size == st.st_size && g_cache.mtime.tv_sec == st.st_mtim.tv_sec &&
        g_cache.mtime.tv_nsec == st.st_mtim.tv_nsec)) {
    g_cache.valid = false;
    LONG rc = ReadFile(path, g_cache.root);
    if (rc != ERROR_SUCCESS) return rc;
    g_cache.valid = true;
    g_cache.path = path;
    g_cache.dev = st.st_dev;
    g_cache.ino = st.st_ino;
    g_cache.size = st.st_size;
    g_cache.mtime = st.st_mtim;
  }
  root = &g_cache.root;
  return ERROR_SUCCESS;
}

void MakeParents(const std::string& path) {
  for (size_t i = 1; i < path.size(); i++)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// Applies change to the file's current contents under the file lock; change returns a Win32 code and sets
// dirty when it altered anything. g_lock held.
template <class Change>
LONG Modify(Change change) {
  std::string path = RegistryFilePath();
  MakeParents(path);
  std::string lockPath = path + ".lock";
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return ERROR_ACCESS_DENIED;
  while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  CRegKey root;
  LONG rc = ReadFile(path, root);
  bool dirty = false;
  if (rc == ERROR_SUCCESS) rc = change(root, dirty);
  if (rc == ERROR_SUCCESS && dirty) {
    std::string text = Serialise(root);
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    size_t done = 0;
    while (ok && done < text.size()) {
      ssize_t w = write(fd, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += size_t(w);
    }
    if (fd >= 0) ok = (fsync(fd) == 0) && ok, ok = (close(fd) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
      unlink(tmp.c_str());
      rc = ERROR_CANTWRITE;
    }
    g_cache.valid = false;
  }
  flock(lockFd, LOCK_UN);
  close(lockFd);
  return rc;
}

// ---- Keys --------------------------------------------------------------------------------------------------

struct COpenKey {
  std::vector<std::string> path;   // from the root of the file
};
std::unordered_set<COpenKey*> g_open;

std::optional<std::vector<std::string>> BasePath(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return std::vector<std::string>{"HKEY_LOCAL_MACHINE"};
  if (key == HKEY_CURRENT_USER) return std::vector<std::string>{"HKEY_CURRENT_USER"};
  if (key == HKEY_USERS) return std::vector<std::string>{"HKEY_USERS"};
  // As on Windows, classes registered for the machine live under HKLM\SOFTWARE\Classes.
  if (key == HKEY_CLASSES_ROOT) return std::vector<std::string>{"HKEY_LOCAL_MACHINE", "SOFTWARE", "Classes"};
  auto* open = reinterpret_cast<COpenKey*>(key);
  if (g_open.count(open)) return open->path;
  return std::nullopt;
}

std::optional<std::vector<std::string>> FullPath(HKEY key, const char* subKey) {
  auto base = BasePath(key);
  if (!base) return std::nullopt;
  if (subKey)
    for (auto& p : SplitPath(subKey)) base->push_back(p);
  return base;
}

bool IsPredefined(HKEY key) {
  return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_USERS || key == HKEY_CLASSES_ROOT;
}

std::string Narrow(LPCWSTR s) { return WideToUtf8(s); }

// String data handed to the A functions is ANSI (UTF-8); the W functions hand UTF-16.
std::vector<BYTE> FromCaller(DWORD type, const BYTE* data, DWORD size, bool wide) {
  std::vector<BYTE> bytes(data, data + (data ? size : 0));
  if (wide || !(type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) return bytes;
  std::string text(bytes.begin(), bytes.end());
  std::u16string w = Utf8ToWide(text);
  std::vector<BYTE> out;
  for (char16_t c : w) out.push_back(BYTE(c & 0xFF)), out.push_back(BYTE(c >> 8));
  if (w.empty() || w.back() != 0) out.push_back(0), out.push_back(0);
  return out;
}

std::vector<BYTE> ToCaller(const CRegValue& v, bool wide) {
  if (wide || !(v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ)) return v.data;
  std::u16string w(v.data.size() / 2, u'\0');
  for (size_t i = 0; i < w.size(); i++) w[i] = static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
  std::string text = WideToUtf8(w);
  if (text.empty() || text.back() != '\0') text.push_back('\0');
  return std::vector<BYTE>(text.begin(), text.end());
}

LONG OpenKey(HKEY hKey, const char* subKey, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_lock);
  auto path = FullPath(hKey, subKey);
  if (!path) return ERROR_INVALID_HANDLE;
  CRegKey* root;
  if (LONG rc = Current(root); rc != ERROR_SUCCESS) return rc;
  // The predefined roots always exist.
  if (!(IsPredefined(hKey) && (!subKey || !*subKey)) && !Walk(*root, *path)) return ERROR_FILE_NOT_FOUND;
  auto* open = new COpenKey{*path};
  g_open.insert(open);
  *result = reinterpret_cast<HKEY>(open);
  return ERROR_SUCCESS;
}

LONG CreateKey(HKEY hKey, const char* subKey, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_lock);
  auto path = FullPath(hKey, subKey);
  if (!path) return ERROR_INVALID_HANDLE;
  bool created = false;
  LONG rc = Modify([&](CRegKey& root, bool& dirty) {
    CRegKey* key = &root;
    for (auto& p : *path) key = key->FindOrAdd(p, &created);
    dirty = created;
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  auto* open = new COpenKey{*path};
  g_open.insert(open);
  *result = reinterpret_cast<HKEY>(open);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG QueryValue(HKEY hKey, const char* name, LPDWORD type, LPBYTE data, LPDWORD size, bool wide) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_lock);
  auto path = BasePath(hKey);
  if (!path) return ERROR_INVALID_HANDLE;
  CRegKey* root;
  if (LONG rc = Current(root); rc != ERROR_SUCCESS) return rc;
  CRegKey* key = Walk(*root, *path);
  CRegValue* v = key ? key->FindValue(name ? name : "") : nullptr;
  if (!v) return key || IsPredefined(hKey) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  std::vector<BYTE> bytes = ToCaller(*v, wide);
  if (type) *type = v->type;
  if (!size) return ERROR_SUCCESS;
  const DWORD room = *size;
  *size = static_cast<DWORD>(bytes.size());
  if (!data) return ERROR_SUCCESS;
  if (room < bytes.size()) return ERROR_MORE_DATA;
  std::copy(bytes.begin(), bytes.end(), data);
  return ERROR_SUCCESS;
}

LONG SetValue(HKEY hKey, const char* name, DWORD type, const BYTE* data, DWORD size, bool wide) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  if ((type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) && size != 4) return ERROR_INVALID_PARAMETER;
  if (type == REG_QWORD && size != 8) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_lock);
  auto path = BasePath(hKey);
  if (!path) return ERROR_INVALID_HANDLE;
  CRegValue v;
  v.name = name ? name : "";
  v.type = type;
  v.data = FromCaller(type, data, size, wide);
  return Modify([&](CRegKey& root, bool& dirty) {
    CRegKey* key = IsPredefined(hKey) ? &root : Walk(root, *path);
    if (IsPredefined(hKey))
      for (auto& p : *path) key = key->FindOrAdd(p);
    if (!key) return ERROR_KEY_DELETED;
    if (CRegValue* old = key->FindValue(v.name)) {
      old->type = v.type;
      old->data = v.data;
    } else {
      key->values.push_back(v);
    }
    dirty = true;
    return ERROR_SUCCESS;
  });
}

LONG DeleteValue(HKEY hKey, const char* name) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto path = BasePath(hKey);
  if (!path) return ERROR_INVALID_HANDLE;
  return Modify([&](CRegKey& root, bool& dirty) {
    CRegKey* key = Walk(root, *path);
    if (!key) return ERROR_FILE_NOT_FOUND;
    auto it = std::find_if(key->values.begin(), key->values.end(),
                           [&](const CRegValue& v) { return EqualNoCase(v.name, name ? name : ""); });
    if (it == key->values.end()) return ERROR_FILE_NOT_FOUND;
    key->values.erase(it);
    dirty = true;
    return ERROR_SUCCESS;
  });
}

LONG DeleteKey(HKEY hKey, const char* subKey, bool tree) {
  if (!tree && (!subKey || !*subKey)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_lock);
  auto path = FullPath(hKey, subKey);
  if (!path) return ERROR_INVALID_HANDLE;
  const bool removeKey = subKey && *subKey;
  return Modify([&](CRegKey& root, bool& dirty) {
    CRegKey* key = Walk(root, *path);
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (!tree && !key->subkeys.empty()) return ERROR_ACCESS_DENIED;
    dirty = true;
    if (!removeKey) {
      key->subkeys.clear();
      key->values.clear();
      return ERROR_SUCCESS;
    }
    std::vector<std::string> parentPath(path->begin(), path->end() - 1);
    CRegKey* parent = Walk(root, parentPath);
    auto& subs = parent->subkeys;
    subs.erase(std::find_if(subs.begin(), subs.end(), [&](auto& k) { return k.get() == key; }));
    return ERROR_SUCCESS;
  });
}

template <class Char>
LONG CopyName(const std::string& name, Char* out, LPDWORD cch) {
  std::basic_string<Char> s;
  if constexpr (sizeof(Char) == 2) {
    s = Utf8ToWide(name);
  } else {
    s = name;
  }
  if (!out || !cch) return ERROR_INVALID_PARAMETER;
  if (*cch <= s.size()) return ERROR_MORE_DATA;
  std::copy(s.begin(), s.end(), out);
  out[s.size()] = 0;
  *cch = static_cast<DWORD>(s.size());
  return ERROR_SUCCESS;
}

template <class Char>
LONG EnumKey(HKEY hKey, DWORD index, Char* name, LPDWORD cch) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto path = BasePath(hKey);
  if (!path) return ERROR_INVALID_HANDLE;
  CRegKey* root;
  if (LONG rc = Current(root); rc != ERROR_SUCCESS) return rc;
  CRegKey* key = Walk(*root, *path);
  if (!key) return IsPredefined(hKey) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  if (index >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  return CopyName(key->subkeys[index]->name, name, cch);
}

template <class Char>
LONG EnumValue(HKEY hKey, DWORD index, Char* name, LPDWORD cch, LPDWORD type, LPBYTE data, LPDWORD size) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto path = BasePath(hKey);
  if (!path) return ERROR_INVALID_HANDLE;
  CRegKey* root;
  if (LONG rc = Current(root); rc != ERROR_SUCCESS) return rc;
  CRegKey* key = Walk(*root, *path);
  if (!key) return IsPredefined(hKey) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  if (index >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  const CRegValue& v = key->values[index];
  if (LONG rc = CopyName(v.name, name, cch); rc != ERROR_SUCCESS) return rc;
  std::vector<BYTE> bytes = ToCaller(v, sizeof(Char) == 2);
  if (type) *type = v.type;
  if (size) {
    const DWORD room = *size;
    *size = static_cast<DWORD>(bytes.size());
    if (data) {
      if (room < bytes.size()) return ERROR_MORE_DATA;
      std::copy(bytes.begin(), bytes.end(), data);
    }
  }
  return ERROR_SUCCESS;
}

std::string NarrowOrEmpty(LPCWSTR s) { return s ? Narrow(s) : std::string(); }

}  // namespace

std::string RegistryFilePath() {
  if (const char* p = std::getenv("ZARN_REGISTRY"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return base + "/zarn/registry.reg";
}

}  // namespace win32

using namespace win32;

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  return OpenKey(hKey, lpSubKey, phkResult);
}
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  std::string sub = NarrowOrEmpty(lpSubKey);
  return OpenKey(hKey, lpSubKey ? sub.c_str() : nullptr, phkResult);
}
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  return CreateKey(hKey, lpSubKey, phkResult, lpdwDisposition);
}
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  std::string sub = NarrowOrEmpty(lpSubKey);
  return CreateKey(hKey, lpSubKey ? sub.c_str() : nullptr, phkResult, lpdwDisposition);
}
LSTATUS RegCloseKey(HKEY hKey) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  auto* open = reinterpret_cast<COpenKey*>(hKey);
  if (!g_open.erase(open)) return ERROR_INVALID_HANDLE;
  delete open;
  return ERROR_SUCCESS;
}
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return QueryValue(hKey, lpValueName, lpType, lpData, lpcbData, false);
}
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  std::string name = NarrowOrEmpty(lpValueName);
  return QueryValue(hKey, name.c_str(), lpType, lpData, lpcbData, true);
}
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return SetValue(hKey, lpValueName, dwType, lpData, cbData, false);
}
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  std::string name = NarrowOrEmpty(lpValueName);
  return SetValue(hKey, name.c_str(), dwType, lpData, cbData, true);
}
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return DeleteValue(hKey, lpValueName); }
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  std::string name = NarrowOrEmpty(lpValueName);
  return DeleteValue(hKey, name.c_str());
}
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, false); }
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  std::string sub = NarrowOrEmpty(lpSubKey);
  return DeleteKey(hKey, lpSubKey ? sub.c_str() : nullptr, false);
}
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, true); }
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  std::string sub = NarrowOrEmpty(lpSubKey);
  return DeleteKey(hKey, lpSubKey ? sub.c_str() : nullptr, true);
}
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR, LPDWORD,
                      PFILETIME) {
  return EnumKey(hKey, dwIndex, lpName, lpcchName);
}
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR, LPDWORD,
                      PFILETIME) {
  return EnumKey(hKey, dwIndex, lpName, lpcchName);
}
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  return EnumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
}
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return EnumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
}
