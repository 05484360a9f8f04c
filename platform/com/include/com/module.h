// The exports of an in-process server module, from a description of the classes it serves.
//
//   static const com::ServedClass kClasses[] = {{&CLSID_Foo, com::CreateInstance<CFoo>, &kFooRegistration}};
//   static const com::ModuleDescription kModule = {kClasses, &kFooTypeLib};
//   ZARN_COM_MODULE_EXPORTS(kModule)
//
// Build the module with zarn_add_com_module (platform/com/cmake/ZarnComModule.cmake), which exports these four
// functions and keeps everything else, this layer's state included, inside the module.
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

// The four exports of a module whose classes are all described by `module`.
#define ZARN_COM_MODULE_EXPORTS(module)                                                  \
  STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {                  \
    return com::ModuleGetClassObject(module, rclsid, riid, ppv);                         \
  }                                                                                      \
  STDAPI DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }                         \
  STDAPI DllRegisterServer() { return com::ModuleRegisterServer(module); }               \
  STDAPI DllUnregisterServer() { return com::ModuleUnregisterServer(module); }
