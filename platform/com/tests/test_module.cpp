// The module that serves CTestCounter, loaded by the activation tests through the registry.
#include "test_object.h"

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return com::ModuleGetClassObject(kTestModule, rclsid, riid, ppv);
}
STDAPI DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }
STDAPI DllRegisterServer() { return com::ModuleRegisterServer(kTestModule); }
STDAPI DllUnregisterServer() { return com::ModuleUnregisterServer(kTestModule); }
