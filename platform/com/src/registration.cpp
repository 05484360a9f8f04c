// Registry entries of classes and type libraries.
#include "com/registration.h"

#include <windows.h>

#include <cstdio>

namespace com {
namespace {

// The automation marshaler, the proxy-stub class of interfaces described by a type library.
constexpr char kAutomationMarshaler[] = "{00020424-0000-0000-C000-000000000046}";

HRESULT FromRegistry(LONG rc) {
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<unsigned long>(rc));
}

LONG SetString(HKEY key, const char* name, const std::string& value) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
}

bool KeyExists(HKEY root, const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::string VersionText(WORD major, WORD minor) {
  char text[16];
  snprintf(text, sizeof text, "%x.%x", major, minor);
  return text;
}

}  // namespace

CRegistryScript& CRegistryScript::Key(std::string path, unsigned flags, std::optional<std::string> defaultValue) {
  m_entries.push_back({std::move(path), flags, std::move(defaultValue), {}});
  return *this;
}

CRegistryScript& CRegistryScript::Value(std::string name, std::string value) {
  if (!m_entries.empty()) m_entries.back().values.emplace_back(std::move(name), std::move(value));
  return *this;
}

HRESULT CRegistryScript::Register() const {
  for (const CEntry& e : m_entries) {
    if ((e.flags & kForceRemove) && KeyExists(m_root, e.path)) {
      LONG rc = RegDeleteTreeA(m_root, e.path.c_str());
      if (rc != ERROR_SUCCESS) return FromRegistry(rc);
    }
    HKEY key;
    LONG rc = RegCreateKeyExA(m_root, e.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return FromRegistry(rc);
    if (e.defaultValue) rc = SetString(key, nullptr, *e.defaultValue);
    for (size_t i = 0; rc == ERROR_SUCCESS && i < e.values.size(); i++)
      rc = SetString(key, e.values[i].first.c_str(), e.values[i].second);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return FromRegistry(rc);
  }
  return S_OK;
}

HRESULT CRegistryScript::Unregister() const {
  HRESULT result = S_OK;
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
    if ((it->flags & kNoRemove) || !KeyExists(m_root, it->path)) continue;
    LONG rc = RegDeleteTreeA(m_root, it->path.c_str());
    if (rc != ERROR_SUCCESS && SUCCEEDED(result)) result = FromRegistry(rc);
  }
  return result;
}

HRESULT ClassScript(const ClassRegistration& reg, const std::string& serverPath, CRegistryScript* script) {
  if (!reg.clsid || !reg.description || !GuidFromString(reg.clsid, nullptr)) return E_INVALIDARG;
  const std::string clsid = reg.clsid;
  CRegistryScript& s = *script;
  if (reg.progId) {
    s.Key(reg.progId, CRegistryScript::kNone, reg.description);
    s.Key(std::string(reg.progId) + "\\CLSID", CRegistryScript::kNone, clsid);
  }
  if (reg.versionIndependentProgId) {
    s.Key(reg.versionIndependentProgId, CRegistryScript::kNone, reg.description);
    s.Key(std::string(reg.versionIndependentProgId) + "\\CLSID", CRegistryScript::kNone, clsid);
    if (reg.progId) s.Key(std::string(reg.versionIndependentProgId) + "\\CurVer", CRegistryScript::kNone, reg.progId);
  }
  s.Key("CLSID", CRegistryScript::kNoRemove);
  const std::string classKey = "CLSID\\" + clsid;
  s.Key(classKey, CRegistryScript::kForceRemove, reg.description);
  if (reg.appId) s.Value("AppID", reg.appId);
  if (reg.progId) s.Key(classKey + "\\ProgID", CRegistryScript::kNone, reg.progId);
  if (reg.versionIndependentProgId)
    s.Key(classKey + "\\VersionIndependentProgID", CRegistryScript::kNone, reg.versionIndependentProgId);
  if (reg.programmable) s.Key(classKey + "\\Programmable", CRegistryScript::kForceRemove);
  s.Key(classKey + (reg.localServer ? "\\LocalServer32" : "\\InprocServer32"), CRegistryScript::kNone, serverPath);
  if (reg.threadingModel) s.Value("ThreadingModel", reg.threadingModel);
  if (reg.typeLib) s.Key(classKey + "\\TypeLib", CRegistryScript::kNone, reg.typeLib);
  return S_OK;
}

HRESULT RegisterClassKeys(const ClassRegistration& reg, const std::string& serverPath) {
  CRegistryScript script;
  HRESULT hr = ClassScript(reg, serverPath, &script);
  return FAILED(hr) ? hr : script.Register();
}

HRESULT UnregisterClassKeys(const ClassRegistration& reg) {
  CRegistryScript script;
  HRESULT hr = ClassScript(reg, std::string(), &script);
  return FAILED(hr) ? hr : script.Unregister();
}

HRESULT RegisterTypeLibrary(const TypeLibRegistration& lib, const std::string& modulePath) {
  if (!lib.libid) return E_INVALIDARG;
  const std::string libid = GuidToString(*lib.libid);
  const std::string versionKey = "TypeLib\\" + libid + "\\" + VersionText(lib.majorVersion, lib.minorVersion);
  std::string helpDir = modulePath;
  const size_t slash = helpDir.find_last_of('/');
  helpDir = slash == std::string::npos ? std::string() : helpDir.substr(0, slash);

  CRegistryScript s;
  s.Key(versionKey, CRegistryScript::kForceRemove, lib.helpText ? lib.helpText : "");
  s.Key(versionKey + "\\0\\win32", CRegistryScript::kNone, modulePath);
  s.Key(versionKey + "\\FLAGS", CRegistryScript::kNone, "0");
  s.Key(versionKey + "\\HELPDIR", CRegistryScript::kNone, helpDir);
  for (const InterfaceRegistration& i : lib.interfaces) {
    const std::string key = "Interface\\" + GuidToString(*i.iid);
    s.Key(key, CRegistryScript::kForceRemove, i.name);
    s.Key(key + "\\ProxyStubClsid32", CRegistryScript::kNone, kAutomationMarshaler);
    s.Key(key + "\\TypeLib", CRegistryScript::kNone, libid)
        .Value("Version", VersionText(lib.majorVersion, lib.minorVersion));
  }
  HRESULT hr = s.Register();
  return FAILED(hr) ? TYPE_E_REGISTRYACCESS : S_OK;
}

HRESULT UnregisterTypeLibrary(const TypeLibRegistration& lib) {
  if (!lib.libid) return E_INVALIDARG;
  const std::string libKey = "TypeLib\\" + GuidToString(*lib.libid);
  CRegistryScript s;
  s.Key(libKey + "\\" + VersionText(lib.majorVersion, lib.minorVersion));
  for (const InterfaceRegistration& i : lib.interfaces) s.Key("Interface\\" + GuidToString(*i.iid));
  HRESULT hr = s.Unregister();
  // The library's key goes once no other version is left under it.
  RegDeleteKeyA(HKEY_CLASSES_ROOT, libKey.c_str());
  return FAILED(hr) ? TYPE_E_REGISTRYACCESS : S_OK;
}

}  // namespace com
