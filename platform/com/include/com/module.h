// The exports of an in-process server module, from a description of the classes it serves.
//
//   static const com::ServedClass kClasses[] = {{&CLSID_Foo, com::CreateInstance<CFoo>, &kFooRegistration}};
//   static const com::ModuleDescription kModule = {kClasses, &kFooTypeLib};
//   STDAPI DllGetClassObject(REFCLSID c, REFIID i, LPVOID* p) { return com::ModuleGetClassObject(kModule, c, i, p); }
//   STDAPI DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }
//   STDAPI DllRegisterServer() { return com::ModuleRegisterServer(kModule); }
//   STDAPI DllUnregisterServer() { return com::ModuleUnregisterServer(kModule); }
#pragma once

#include "com/object.h"
#include "com/registration.h"

#include <span>
#include <string>

namespace com {

struct ServedClass {
  const CLSID* clsid;
  ClassCreator create;
  const ClassRegistration* registration;   // null: registered by other means
};

struct ModuleDescription {
  std::span<const ServedClass> classes;
  const TypeLibRegistration* typeLib = nullptr;
};

// A class factory for a served class; CLASS_E_CLASSNOTAVAILABLE for any other CLSID.
HRESULT ModuleGetClassObject(const ModuleDescription& module, REFCLSID rclsid, REFIID riid, void** ppv);
// Writes (removes) the keys of every class and the type library; the first failure is returned.
HRESULT ModuleRegisterServer(const ModuleDescription& module);
HRESULT ModuleUnregisterServer(const ModuleDescription& module);

// The full path of the module (shared library or program) this copy of the layer is linked into.
std::string ModulePath();

}  // namespace com
