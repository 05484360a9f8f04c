#include <objbase.h>
#include <oleauto.h>

#include "com/module.h"
#include "com/object.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace {

DEFINE_GUID(IID_IFirst, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01);
DEFINE_GUID(IID_ISecond, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02);
DEFINE_GUID(IID_IMissing, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03);

struct IFirst : IUnknown {
  STDMETHOD_(int, First)() PURE;
};
struct ISecond : IUnknown {
  STDMETHOD_(int, Second)() PURE;
};

int g_destroyed = 0;

class CTwoFaced : public com::CObjectRoot<CTwoFaced, IFirst, ISecond> {
 public:
  static std::span<const com::InterfaceEntry> InterfaceTable() {
    static const com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(CTwoFaced, IFirst),
                                                COM_INTERFACE_ENTRY(CTwoFaced, ISecond)};
    return table;
  }
  STDMETHODIMP_(int) First() override { return 1; }
  STDMETHODIMP_(int) Second() override { return 2 + m_state; }
  int m_state = 0;

 protected:
  ~CTwoFaced() override { g_destroyed++; }
};

class CRefusesConstruction : public com::CObjectRoot<CRefusesConstruction, IFirst> {
 public:
  static std::span<const com::InterfaceEntry> InterfaceTable() {
    static const com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(CRefusesConstruction, IFirst)};
    return table;
  }
  HRESULT FinalConstruct() { return E_OUTOFMEMORY; }
  STDMETHODIMP_(int) First() override { return 1; }
};

TEST(Object, QueryInterfaceKeepsIdentityAndCounts) {
  const LONG locks = com::ModuleLockCount();
  g_destroyed = 0;
  IFirst* first = nullptr;
  ASSERT_EQ(com::CreateInstance<CTwoFaced>(nullptr, IID_IFirst, reinterpret_cast<void**>(&first)), S_OK);
  EXPECT_EQ(com::ModuleLockCount(), locks + 1);
  EXPECT_EQ(com::ModuleCanUnloadNow(), S_FALSE);
  EXPECT_EQ(first->First(), 1);

  ISecond* second = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_ISecond, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(second->Second(), 2);
  // Both interfaces give the same IUnknown, the object's identity.
  IUnknown *u1 = nullptr, *u2 = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1)), S_OK);
  ASSERT_EQ(second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2)), S_OK);
  EXPECT_EQ(u1, u2);
  EXPECT_EQ(static_cast<void*>(u1), static_cast<void*>(first));

  void* missing = reinterpret_cast<void*>(1);
  EXPECT_EQ(first->QueryInterface(IID_IMissing, &missing), E_NOINTERFACE);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(first->QueryInterface(IID_IFirst, nullptr), E_POINTER);

  u1->Release();
  u2->Release();
  second->Release();
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(com::ModuleLockCount(), locks);
}

TEST(Object, CreationFailuresLeaveNothing) {
  const LONG locks = com::ModuleLockCount();
  g_destroyed = 0;
  CTwoFaced* outer = nullptr;
  {
    IFirst* first = nullptr;
    ASSERT_EQ(com::CreateInstance<CTwoFaced>(nullptr, IID_IFirst, reinterpret_cast<void**>(&first)), S_OK);
    outer = static_cast<CTwoFaced*>(first);
  }
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(com::CreateInstance<CTwoFaced>(static_cast<IFirst*>(outer), IID_IFirst, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(com::CreateInstance<CTwoFaced>(nullptr, IID_IMissing, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(com::CreateInstance<CRefusesConstruction>(nullptr, IID_IFirst, &p), E_OUTOFMEMORY);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_destroyed, 1);   // the object refused by QueryInterface
  static_cast<IFirst*>(outer)->Release();
  EXPECT_EQ(com::ModuleLockCount(), locks);
}

TEST(Object, ClassFactoryCreatesAndLocksTheModule) {
  const LONG locks = com::ModuleLockCount();
  IClassFactory* factory = nullptr;
  ASSERT_EQ(com::CClassFactory::Create(com::CreateInstance<CTwoFaced>, IID_IClassFactory,
                                       reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(com::ModuleLockCount(), locks);   // a factory alone does not hold the module
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(com::ModuleLockCount(), locks + 1);
  ISecond* second = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ISecond, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(second->Second(), 2);
  EXPECT_EQ(com::ModuleLockCount(), locks + 2);
  second->Release();
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);   // unbalanced unlocks do not go below zero
  EXPECT_EQ(com::ModuleLockCount(), 0);
  EXPECT_EQ(com::ModuleCanUnloadNow(), S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IFirst, nullptr), E_POINTER);
  EXPECT_EQ(factory->Release(), 0u);
}

DWORD WINAPI WaitForGate(LPVOID gate) { return WaitForSingleObject(static_cast<HANDLE>(gate), 10000); }

TEST(Object, AModuleWithAThreadStillRunningCannotUnload) {
  // The object that started the thread may be gone while the thread still runs the module's code.
  ASSERT_EQ(com::ModuleCanUnloadNow(), S_OK);
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitForGate, gate, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(com::ModuleLockCount(), 0);
  EXPECT_EQ(com::ModuleCanUnloadNow(), S_FALSE);
  SetEvent(gate);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(com::ModuleCanUnloadNow(), S_OK);
  CloseHandle(thread);
  CloseHandle(gate);
}

TEST(Object, ReferenceCountsAreThreadSafe) {
  IFirst* first = nullptr;
  ASSERT_EQ(com::CreateInstance<CTwoFaced>(nullptr, IID_IFirst, reinterpret_cast<void**>(&first)), S_OK);
  g_destroyed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([first] {
      for (int i = 0; i < 10000; i++) {
        first->AddRef();
        first->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(Runtime, ModulePathOfTheProgramItself) {
  EXPECT_EQ(com::ModulePath(), std::filesystem::canonical("/proc/self/exe").string());
}

TEST(Runtime, TaskMemory) {
  void* p = CoTaskMemAlloc(0);
  ASSERT_NE(p, nullptr);
  p = CoTaskMemRealloc(p, 64);
  ASSERT_NE(p, nullptr);
  memset(p, 0xAB, 64);
  EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);   // frees
  p = CoTaskMemRealloc(nullptr, 8);
  ASSERT_NE(p, nullptr);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
}

TEST(Runtime, InitialisationIsCountedPerThread) {
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);   // a fresh start may choose the other model
    EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_APARTMENTTHREADED), E_INVALIDARG);
    CoUninitialize();
    CoUninitialize();   // one too many does no harm
  }).join();
  std::thread([] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);   // another thread starts from nothing
    CoUninitialize();
  }).join();
}

}  // namespace
