// Registry entries of COM classes and type libraries, written by DllRegisterServer and removed by
// DllUnregisterServer.
#pragma once

#include "com/comapi.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace com {

// A list of keys under one root, applied in order when registering and removed in reverse order when
// unregistering, as a registration script does. A key marked NoRemove (a shared container such as CLSID) is
// never removed; ForceRemove deletes the key with its subkeys before it is written. Other keys are removed
// with their subkeys.
class CRegistryScript {
 public:
  enum Flags : unsigned { kNone = 0, kNoRemove = 1, kForceRemove = 2 };

  explicit CRegistryScript(HKEY root = HKEY_CLASSES_ROOT) : m_root(root) {}
  // Adds a key (its path relative to the root); Value then adds named string values to it.
  CRegistryScript& Key(std::string path, unsigned flags = kNone, std::optional<std::string> defaultValue = {});
  CRegistryScript& Value(std::string name, std::string value);

  HRESULT Register() const;
  HRESULT Unregister() const;

 private:
  struct CEntry {
    std::string path;
    unsigned flags;
    std::optional<std::string> defaultValue;
    std::vector<std::pair<std::string, std::string>> values;
  };
  HKEY m_root;
  std::vector<CEntry> m_entries;
};

// The entries of one class under HKEY_CLASSES_ROOT. Texts are written as given, so GUIDs keep the spelling
// of the class's registration data; the CLSID text must be a braced GUID.
struct ClassRegistration {
  const char* clsid;                      // "{4A70674B-47EB-4e4e-825E-59099614CD8F}"
  const char* description;                // default value of the class and ProgID keys
  const char* progId = nullptr;           // versioned ProgID, or none
  const char* versionIndependentProgId = nullptr;
  const char* threadingModel = nullptr;   // InprocServer32's ThreadingModel value, or none
  const char* typeLib = nullptr;          // LIBID text of the class's TypeLib key, or none
  const char* appId = nullptr;            // AppID value of the class key, or none
  bool programmable = false;              // an empty Programmable key
  bool localServer = false;               // LocalServer32 (a program) instead of InprocServer32
};

// ProgID keys with CLSID (and CurVer), the CLSID container (never removed) and the class key (replaced
// whole) with ProgID, VersionIndependentProgID, Programmable, the server key holding serverPath, and TypeLib.
// E_INVALIDARG when the CLSID text is not a GUID.
HRESULT ClassScript(const ClassRegistration& reg, const std::string& serverPath, CRegistryScript* script);
HRESULT RegisterClassKeys(const ClassRegistration& reg, const std::string& serverPath);
HRESULT UnregisterClassKeys(const ClassRegistration& reg);

// A type library's registration: TypeLib\{LIBID}\major.minor with the help text, the module path under
// 0\win32, FLAGS and HELPDIR; and for each interface it describes, Interface\{IID} with the interface name,
// the automation marshaler as proxy-stub class and TypeLib.
struct InterfaceRegistration {
  const IID* iid;
  const char* name;
};
struct TypeLibRegistration {
  const GUID* libid;
  WORD majorVersion;
  WORD minorVersion;
  const char* helpText;
  std::span<const InterfaceRegistration> interfaces;
};
HRESULT RegisterTypeLibrary(const TypeLibRegistration& lib, const std::string& modulePath);
HRESULT UnregisterTypeLibrary(const TypeLibRegistration& lib);

}  // namespace com
