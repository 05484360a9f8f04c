/*
 * Tests in-process activation of the test module from start to end. Its exports write and remove
 * the registry keys. CoCreateInstance loads the module, and CoFreeUnusedLibraries unloads it only
 * once no object, class object or server lock is left. Each bad registration gives its own failure
 * code. Classes registered inside the program are found before the registry. The tests call the
 * module's exports directly through dlopen and ask the loader, without loading anything, whether
 * the module is in memory.
 */
#include "registry_fixture.h"
#include "test_object.h"

#include <dlfcn.h>

#include <fstream>

#ifndef ZARN_TEST_MODULE
#error ZARN_TEST_MODULE names the test module
#endif

namespace {

const std::string kModule = ZARN_TEST_MODULE;
const std::string kClassKey = "CLSID\\{5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F10}";
// {7A0C6B55-1D2E-4F3A-8B9C-0D1E2F3A4B5C}: a class no module serves.
DEFINE_GUID(CLSID_Unserved, 0x7A0C6B55, 0x1D2E, 0x4F3A, 0x8B, 0x9C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C);
const std::string kUnserved = "{7A0C6B55-1D2E-4F3A-8B9C-0D1E2F3A4B5C}";

bool ModuleLoaded() {
  // RTLD_NOLOAD returns a handle only if the module is already in memory. The dlclose undoes the
  // reference that the handle added.
  void* h = dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Calls one export of the test module, loading it for the call.
HRESULT CallExport(const char* name) {
  // Loading shares any instance already in memory, so DllCanUnloadNow sees the live object count.
  // The dlclose returns the reference count to where it was.
  void* h = dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return E_FAIL;
  auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(h, name));
  HRESULT hr = fn ? fn() : E_FAIL;
  dlclose(h);
  return hr;
}

class Activation : public CTestRegistry {};

TEST_F(Activation, RegisteredModuleServesItsClassUntilUnregistered) {
  ASSERT_FALSE(ModuleLoaded());
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  // Calling the export through its own handle does not leave the module loaded.
  ASSERT_FALSE(ModuleLoaded());

  // What registration wrote.
  const std::string path = std::filesystem::canonical(kModule).string();
  EXPECT_EQ(Value(kClassKey), "TestCounter Class");
  EXPECT_EQ(Value(kClassKey + "\\InprocServer32"), path);
  EXPECT_EQ(Value(kClassKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(Value(kClassKey + "\\ProgID"), "ZarnTest.Counter.1");
  EXPECT_EQ(Value(kClassKey + "\\VersionIndependentProgID"), "ZarnTest.Counter");
  // Values are compared exactly. The strings written as values use lower-case hex in the third
  // group, while key names use upper case.
  EXPECT_EQ(Value(kClassKey + "\\TypeLib"), "{5D3A1E26-8C41-4f0b-9A57-2B6E0C7D9F13}");
  EXPECT_TRUE(KeyExists(kClassKey + "\\Programmable"));
  EXPECT_EQ(Value("ZarnTest.Counter.1\\CLSID"), "{5D3A1E26-8C41-4f0b-9A57-2B6E0C7D9F10}");
  EXPECT_EQ(Value("ZarnTest.Counter\\CurVer"), "ZarnTest.Counter.1");
  EXPECT_EQ(Value("TypeLib\\{5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F13}\\1.0"), "ZarnTest 1.0 Type Library");
  EXPECT_EQ(Value("TypeLib\\{5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F13}\\1.0\\0\\win32"), path);
  EXPECT_EQ(Value("Interface\\{5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F12}"), "ITestDual");

  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  ASSERT_TRUE(ModuleLoaded());
  LONG total = 0;
  EXPECT_EQ(counter->Increment(5, &total), S_OK);
  EXPECT_EQ(total, 5);
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  ITestDual* dual = nullptr;
  ASSERT_EQ(dispatch->QueryInterface(IID_ITestDual, reinterpret_cast<void**>(&dual)), S_OK);
  // The dispatch interface reached from the counter is the same pointer as ITestDual.
  EXPECT_EQ(static_cast<IDispatch*>(dual), dispatch);
  void* none = nullptr;
  // An object does not answer for its class factory's interface.
  EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);

  // The module stays while an object lives, whatever CoFreeUnusedLibraries is asked.
  EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleLoaded());
  dual->Release();
  dispatch->Release();
  EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
  counter->Release();
  EXPECT_EQ(CallExport("DllCanUnloadNow"), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());

  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_FALSE(KeyExists("ZarnTest.Counter.1"));
  EXPECT_FALSE(KeyExists("ZarnTest.Counter"));
  EXPECT_FALSE(KeyExists("TypeLib\\{5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F13}"));
  EXPECT_FALSE(KeyExists("Interface\\{5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F12}"));
  // Unregistering removes the class's own keys but leaves the shared CLSID parent key.
  EXPECT_TRUE(KeyExists("CLSID"));
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, RegisteringTwiceReplacesTheClassKey) {
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  // Corrupts the registration: a wrong server path and an extra subkey.
  SetServer("{5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F10}", "/stale/path.so");
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (kClassKey + "\\Leftover").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Registering again replaces the whole class key, restoring the path and dropping Leftover.
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  EXPECT_EQ(Value(kClassKey + "\\InprocServer32"), std::filesystem::canonical(kModule).string());
  EXPECT_FALSE(KeyExists(kClassKey + "\\Leftover"));
  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);   // nothing left to remove is not an error
}

TEST_F(Activation, ClassObjectWithServerLockKeepsTheModule) {
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // A server lock with no objects alive still keeps the module loaded.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleLoaded());
  ITestCounter* counter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCounter, reinterpret_cast<void**>(&counter)), S_OK);
  counter->Release();
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());
}

TEST_F(Activation, FailuresSayWhatIsWrong) {
  // Non-null to start, so the test sees that a failure clears the out pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_Unserved, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  // A null out pointer gives E_POINTER, even for a class nothing serves.
  EXPECT_EQ(CoCreateInstance(CLSID_Unserved, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);

  // A class key without a server for this context.
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + kUnserved).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(CoCreateInstance(CLSID_Unserved, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);

  struct {
    std::string server;
    HRESULT expected;
  } cases[] = {
      {(m_dir / "missing.so").string(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {(m_dir / "not-a-module.so").string(), CO_E_ERRORINDLL},
      {"libm.so.6", CO_E_ERRORINDLL},   // loads, but exports no DllGetClassObject
      {kModule, CLASS_E_CLASSNOTAVAILABLE},   // the module serves another class
  };
  // Writes the plain-text file that the second case names as its server.
  std::ofstream(m_dir / "not-a-module.so") << "text";
  for (const auto& c : cases) {
    SetServer(kUnserved, c.server);
    EXPECT_EQ(CoCreateInstance(CLSID_Unserved, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.expected)
        << c.server;
    EXPECT_EQ(p, nullptr);
  }
  // An in-process server is not a local server.
  EXPECT_EQ(CoCreateInstance(CLSID_Unserved, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  // The last case loaded the test module; with nothing holding it, it unloads.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());
}

// {7A0C6B55-1D2E-4F3A-8B9C-0D1E2F3A4B5D}
DEFINE_GUID(CLSID_BuiltinCounter, 0x7A0C6B55, 0x1D2E, 0x4F3A, 0x8B, 0x9C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B, 0x5D);
// Registers at static initialisation, before any test runs.
const com::CBuiltinClassRegistrar g_builtinCounter(CLSID_BuiltinCounter, com::CreateInstance<CTestCounter>);

TEST_F(Activation, BuiltinClassesAnswerBeforeTheRegistry) {
  // The registry names a module that does not exist; the built-in class is found first.
  SetServer("{7A0C6B55-1D2E-4F3A-8B9C-0D1E2F3A4B5D}", (m_dir / "missing.so").string());
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_BuiltinCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  LONG total = 0;
  EXPECT_EQ(counter->Increment(2, &total), S_OK);
  EXPECT_EQ(total, 2);
  counter->Release();
  // The instance is asked for an interface it lacks, not for its factory.
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltinCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                             reinterpret_cast<void**>(&counter)),
            E_NOINTERFACE);

  // Once revoked, the lookup falls through to the registry and its missing module.
  com::RevokeBuiltinClass(CLSID_BuiltinCounter);
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltinCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  // Restores the registration for any test that runs after this one.
  com::RegisterBuiltinClass(CLSID_BuiltinCounter, com::CreateInstance<CTestCounter>);
}

}  // namespace
