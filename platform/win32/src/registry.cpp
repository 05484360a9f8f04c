// The registry functions over the registry file. Handles name a key by its path, so that a handle stays
// usable while other processes change the file; a key deleted meanwhile answers ERROR_KEY_DELETED.
#include "win32/winreg.h"

#include "registry_store.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

using namespace win32;
using namespace win32::registry;

namespace {

std::mutex g_lock;   // in-process; the store's file lock serialises processes
// The store caches the parsed file and rereads it when it changes on disk.
CRegistryStore g_store;

// An HKEY for an opened key is a pointer to one of these; it holds a path, not a node, so it
// survives rereads of the file.
struct COpenKey {
  std::vector<std::string> path;   // from the root of the file
};
// Every open handle is here, so BasePath and RegCloseKey can check a handle before using it;
// g_lock guards it.
std::unordered_set<COpenKey*> g_open;

bool IsPredefined(HKEY key) {
  return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_USERS || key == HKEY_CLASSES_ROOT;
}

// Returns the key's path from the file root, or nothing for an unknown handle; the cast pointer is
// only used for the lookup until it is found in g_open. g_lock held.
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
  // A null subKey adds nothing, so the result is the base path.
  if (subKey)
    for (auto& p : SplitPath(subKey)) base->push_back(p);
  return base;
}

// Ownership passes to g_open until RegCloseKey deletes it; g_lock held.
HKEY AddOpenKey(std::vector<std::string> path) {
  auto* open = new COpenKey{std::move(path)};
  g_open.insert(open);
  return reinterpret_cast<HKEY>(open);
}

// The key that hKey and subKey name in the current contents, null when the file holds no such key (a
// predefined root not yet written, or a key deleted); its path, when asked for. g_lock held.
LONG FindKey(HKEY hKey, const char* subKey, CRegKey*& key, std::vector<std::string>* pPath = nullptr) {
  auto path = FullPath(hKey, subKey);
  if (!path) return ERROR_INVALID_HANDLE;
  CRegKey* root;
  // Current may reparse the file first, so the key is looked up in the latest contents.
  if (LONG rc = g_store.Current(root); rc != ERROR_SUCCESS) return rc;
  key = Walk(*root, *path);
  if (pPath) *pPath = std::move(*path);
  return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// String data handed to the A functions is ANSI (UTF-8); the W functions hand UTF-16.
std::vector<BYTE> FromCaller(DWORD type, const BYTE* data, DWORD size, bool wide) {
  std::vector<BYTE> bytes(data, data + (data ? size : 0));
  if (wide || !IsStringType(type)) return bytes;
  std::u16string text = Utf8ToWide(std::string(bytes.begin(), bytes.end()));
  if (text.empty() || text.back() != 0) text.push_back(0);
  return Utf16ToBytes(text);
}

// The reverse of FromCaller: string values are stored as UTF-16 and handed to A callers as UTF-8
// with a terminating zero.
std::vector<BYTE> ToCaller(const CRegValue& v, bool wide) {
  if (wide || !IsStringType(v.type)) return v.data;
  std::string text = WideToUtf8(Utf16FromBytes(v.data));
  if (text.empty() || text.back() != '\0') text.push_back('\0');
  return std::vector<BYTE>(text.begin(), text.end());
}

// Copies bytes to data as the query functions do: the size needed always, ERROR_MORE_DATA when data is too
// small for them.
LONG CopyData(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD size) {
  // A null size copies nothing and still succeeds.
  if (!size) return ERROR_SUCCESS;
  const DWORD room = *size;
  *size = static_cast<DWORD>(bytes.size());
  if (!data) return ERROR_SUCCESS;
  // Example: 10 stored bytes, *size 4 and a buffer give *size 10 and ERROR_MORE_DATA, with nothing
  // copied.
  if (room < bytes.size()) return ERROR_MORE_DATA;
  std::copy(bytes.begin(), bytes.end(), data);
  return ERROR_SUCCESS;
}

LONG OpenKey(HKEY hKey, const char* subKey, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_lock);
  CRegKey* key;
  std::vector<std::string> path;
  if (LONG rc = FindKey(hKey, subKey, key, &path); rc != ERROR_SUCCESS) return rc;
  // The predefined roots always exist.
  if (!(IsPredefined(hKey) && (!subKey || !*subKey)) && !key) return ERROR_FILE_NOT_FOUND;
  *result = AddOpenKey(std::move(path));
  return ERROR_SUCCESS;
}

LONG CreateKey(HKEY hKey, const char* subKey, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_lock);
  auto path = FullPath(hKey, subKey);
  if (!path) return ERROR_INVALID_HANDLE;
  bool created = false;
  // Modify rereads the file under its file lock and writes it back only when dirty is set.
  LONG rc = g_store.Modify([&](CRegKey& root, bool& dirty) {
    CRegKey* key = &root;
    // FindOrAdd adds each missing part, so one call makes the whole chain.
    for (auto& p : *path) key = key->FindOrAdd(p, &created);
    // The file is rewritten only when created is set, so opening an existing key leaves it alone.
    dirty = created;
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  *result = AddOpenKey(std::move(*path));
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG QueryValue(HKEY hKey, const char* name, LPDWORD type, LPBYTE data, LPDWORD size, bool wide) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_lock);
  CRegKey* key;
  if (LONG rc = FindKey(hKey, nullptr, key); rc != ERROR_SUCCESS) return rc;
  CRegValue* v = key ? key->FindValue(name ? name : "") : nullptr;
  // A missing value gives FILE_NOT_FOUND; a handle whose key is no longer in the file gives
  // KEY_DELETED.
  if (!v) return key || IsPredefined(hKey) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  if (type) *type = v->type;
  return CopyData(ToCaller(*v, wide), data, size);
}

LONG SetValue(HKEY hKey, const char* name, DWORD type, const BYTE* data, DWORD size, bool wide) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  // Fixed-size types need exactly their size, 4 bytes for the DWORD types and 8 for REG_QWORD.
  if ((type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) && size != 4) return ERROR_INVALID_PARAMETER;
  if (type == REG_QWORD && size != 8) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_lock);
  auto path = BasePath(hKey);
  if (!path) return ERROR_INVALID_HANDLE;
  CRegValue v;
  v.name = name ? name : "";
  v.type = type;
  v.data = FromCaller(type, data, size, wide);
  return g_store.Modify([&](CRegKey& root, bool& dirty) {
    // A predefined root creates its chain, so HKCR makes HKLM\SOFTWARE\Classes; an open handle
    // only walks, failing with KEY_DELETED when gone.
    CRegKey* key = IsPredefined(hKey) ? &root : Walk(root, *path);
    if (IsPredefined(hKey))
      for (auto& p : *path) key = key->FindOrAdd(p);
    if (!key) return ERROR_KEY_DELETED;
    // An existing value is updated in place and keeps its position in enumeration; a new one is
    // appended.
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
  return g_store.Modify([&](CRegKey& root, bool& dirty) {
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
  // RegDeleteKey needs a subkey, but RegDeleteTree may use the handle's own key.
  if (!tree && (!subKey || !*subKey)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_lock);
  auto path = FullPath(hKey, subKey);
  if (!path) return ERROR_INVALID_HANDLE;
  const bool removeKey = subKey && *subKey;
  return g_store.Modify([&](CRegKey& root, bool& dirty) {
    CRegKey* key = Walk(root, *path);
    if (!key) return ERROR_FILE_NOT_FOUND;
    // Without tree a key with subkeys is refused; values do not block deletion.
    if (!tree && !key->subkeys.empty()) return ERROR_ACCESS_DENIED;
    dirty = true;
    // RegDeleteTree with no subkey empties the key but keeps it.
    if (!removeKey) {
      key->subkeys.clear();
      key->values.clear();
      return ERROR_SUCCESS;
    }
    std::vector<std::string> parentPath(path->begin(), path->end() - 1);
    // The key was found at path, so walking one part shorter finds its parent, and the erase below
    // finds the entry by pointer.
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
  // *cch counts room including the terminator and is changed only on success, to the length
  // without it. Example: "Run" needs *cch 4, and leaves 3.
  if (*cch <= s.size()) return ERROR_MORE_DATA;
  std::copy(s.begin(), s.end(), out);
  out[s.size()] = 0;
  *cch = static_cast<DWORD>(s.size());
  return ERROR_SUCCESS;
}

template <class Char>
LONG EnumKey(HKEY hKey, DWORD index, Char* name, LPDWORD cch) {
  std::lock_guard<std::mutex> lock(g_lock);
  CRegKey* key;
  if (LONG rc = FindKey(hKey, nullptr, key); rc != ERROR_SUCCESS) return rc;
  if (!key) return IsPredefined(hKey) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  // Indexes refer to the contents at the time of each call, since each call may reread the file.
  if (index >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  return CopyName(key->subkeys[index]->name, name, cch);
}

template <class Char>
LONG EnumValue(HKEY hKey, DWORD index, Char* name, LPDWORD cch, LPDWORD type, LPBYTE data, LPDWORD size) {
  std::lock_guard<std::mutex> lock(g_lock);
  CRegKey* key;
  if (LONG rc = FindKey(hKey, nullptr, key); rc != ERROR_SUCCESS) return rc;
  if (!key) return IsPredefined(hKey) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  if (index >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  const CRegValue& v = key->values[index];
  // When the name does not fit, type and data are left untouched.
  if (LONG rc = CopyName(v.name, name, cch); rc != ERROR_SUCCESS) return rc;
  if (type) *type = v.type;
  // The character type of the name decides whether string data goes out as UTF-16 or UTF-8.
  return CopyData(ToCaller(v, sizeof(Char) == 2), data, size);
}

// A UTF-16 name handed to a W function, in the UTF-8 the functions above take; null stays null.
class CNarrowName {
 public:
  explicit CNarrowName(LPCWSTR name) : m_null(!name), m_text(WideToUtf8(name)) {}
  const char* get() const { return m_null ? nullptr : m_text.c_str(); }

 private:
  bool m_null;
  std::string m_text;
};

}  // namespace

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  return OpenKey(hKey, lpSubKey, phkResult);
}
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  // The temporary lives to the end of the full statement, so get()'s pointer stays valid during
  // OpenKey.
  return OpenKey(hKey, CNarrowName(lpSubKey).get(), phkResult);
}
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  return CreateKey(hKey, lpSubKey, phkResult, lpdwDisposition);
}
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  return CreateKey(hKey, CNarrowName(lpSubKey).get(), phkResult, lpdwDisposition);
}
// Predefined roots need no closing; an unknown or already closed handle is not in g_open and gives
// INVALID_HANDLE.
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
  return QueryValue(hKey, CNarrowName(lpValueName).get(), lpType, lpData, lpcbData, true);
}
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return SetValue(hKey, lpValueName, dwType, lpData, cbData, false);
}
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return SetValue(hKey, CNarrowName(lpValueName).get(), dwType, lpData, cbData, true);
}
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return DeleteValue(hKey, lpValueName); }
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return DeleteValue(hKey, CNarrowName(lpValueName).get());
}
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, false); }
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, CNarrowName(lpSubKey).get(), false); }
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, true); }
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, CNarrowName(lpSubKey).get(), true); }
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
