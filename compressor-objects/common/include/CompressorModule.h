// The module of one compressor object: its four exports, its class registration and its type library
// registration, from one description.
//
//   const CompressorModuleDescription kModule = {
//       .name = "Silkpack",
//       .clsid = &CLSID_Silkpack,
//       .clsidText = "{D4BC363A-FCEA-440d-97D7-E1E5A32D18FD}",
//       .libid = &LIBID_SilkpackLib,
//       .libidText = "{D00A18DD-4E27-42c3-AB1B-C2B0D980A7AE}",
//       .dualIid = &IID_ISilkpack,
//       .create = &com::CreateInstance<CSilkpack>,
//   };
//   ZARN_COMPRESSOR_MODULE(kModule)
//
// Build it with zarn_add_com_module. Registration writes, under HKEY_CLASSES_ROOT, the ProgIDs "<name>.<name>.1"
// and "<name>.<name>" (with CLSID and CurVer), the class key "<name> Class" (replaced whole) with ProgID,
// VersionIndependentProgID, Programmable, InprocServer32 (the module's path, ThreadingModel "Both") and TypeLib,
// and the type library "<name> 1.0 Type Library" version 1.0 describing the dual interface "I<name>".
// Unregistration removes them and leaves the CLSID container.
#pragma once

#include "com/module.h"

struct CompressorModuleDescription {
  const char* name;
  const CLSID* clsid;
  const char* clsidText;   // the class's GUID as the registration writes it, mixed case kept
  const GUID* libid;
  const char* libidText;   // the TypeLib value of the class key, spelt the same way
  const IID* dualIid;      // the object's empty dual interface
  com::ClassCreator create;
};

HRESULT CompressorModuleGetClassObject(const CompressorModuleDescription& module, REFCLSID rclsid, REFIID riid,
                                       void** ppv);
HRESULT CompressorModuleRegister(const CompressorModuleDescription& module);
HRESULT CompressorModuleUnregister(const CompressorModuleDescription& module);

// The four exports. DllCanUnloadNow answers S_OK once no object and no factory lock is left.
#define ZARN_COMPRESSOR_MODULE(module)                                                   \
  STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {                  \
    return CompressorModuleGetClassObject(module, rclsid, riid, ppv);                    \
  }                                                                                      \
  STDAPI DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }                         \
  STDAPI DllRegisterServer() { return CompressorModuleRegister(module); }                \
  STDAPI DllUnregisterServer() { return CompressorModuleUnregister(module); }
