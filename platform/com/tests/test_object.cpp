#include "test_object.h"

const com::DispatchMember kTestDualMembers[7] = {
    com::DispMethod<&ITestDual::SetName>(u"SetName", 1),
    com::DispPropertyGet<&ITestDual::get_Name>(u"Name", 2),
    com::DispMethod<&ITestDual::Add>(u"Add", 3),
    com::DispMethod<&ITestDual::Fail>(u"Fail", 4),
    com::DispPropertyGet<&ITestDual::get_Scale>(u"Scale", 5),
    com::DispPropertyPut<&ITestDual::put_Scale>(u"Scale", 5),
    com::DispMethod<&ITestDual::Check>(u"Check", 6),
};

std::span<const com::InterfaceEntry> CTestCounter::InterfaceTable() {
  static const com::InterfaceEntry table[] = {
      COM_INTERFACE_ENTRY(CTestCounter, ITestDual),
      COM_INTERFACE_ENTRY_IID(IID_IDispatch, CTestCounter, ITestDual),
      COM_INTERFACE_ENTRY(CTestCounter, ITestCounter),
  };
  return table;
}

CTestCounter::~CTestCounter() { SysFreeString(m_name); }

STDMETHODIMP CTestCounter::Increment(LONG by, LONG* total) {
  if (!total) return E_POINTER;
  *total = InterlockedExchangeAdd(&m_total, by) + by;
  return S_OK;
}

STDMETHODIMP CTestCounter::SetName(BSTR name) {
  return SysReAllocString(&m_name, name) ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CTestCounter::get_Name(BSTR* name) {
  if (!name) return E_POINTER;
  *name = SysAllocString(m_name ? m_name : u"");
  return *name ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CTestCounter::Add(LONG a, SHORT b, LONG* sum) {
  if (!sum) return E_POINTER;
  *sum = a + b;
  return S_OK;
}

STDMETHODIMP CTestCounter::Fail() { return E_TEST_FAILURE; }

STDMETHODIMP CTestCounter::get_Scale(DOUBLE* scale) {
  if (!scale) return E_POINTER;
  *scale = m_scale;
  return S_OK;
}

STDMETHODIMP CTestCounter::put_Scale(DOUBLE scale) {
  m_scale = scale;
  return S_OK;
}

STDMETHODIMP CTestCounter::Check(LONG* value) {
  if (!value) return E_POINTER;
  *value = kTestCheckValue;
  return E_TEST_FAILURE;
}

const com::ClassRegistration kTestCounterRegistration = {
    .clsid = "{5D3A1E26-8C41-4f0b-9A57-2B6E0C7D9F10}",
    .description = "TestCounter Class",
    .progId = "ZarnTest.Counter.1",
    .versionIndependentProgId = "ZarnTest.Counter",
    .threadingModel = "Both",
    .typeLib = "{5D3A1E26-8C41-4f0b-9A57-2B6E0C7D9F13}",
    .programmable = true,
};

const com::ClassRegistration kTestServerCounterRegistration = {
    .clsid = "{5D3A1E26-8C41-4f0b-9A57-2B6E0C7D9F15}",
    .description = "TestServerCounter Class",
    .progId = "ZarnTest.ServerCounter.1",
    .versionIndependentProgId = "ZarnTest.ServerCounter",
    .programmable = true,
    .localServer = true,
};

namespace {
const com::InterfaceRegistration kTestInterfaces[] = {{&IID_ITestDual, "ITestDual"}};
const com::TypeLibRegistration kTestTypeLib = {&LIBID_TestLib, 1, 0, "ZarnTest 1.0 Type Library", kTestInterfaces};
const com::ServedClass kTestClasses[] = {
    {&CLSID_TestCounter, com::CreateInstance<CTestCounter>, &kTestCounterRegistration}};
}  // namespace

const com::ModuleDescription kTestModule = {kTestClasses, &kTestTypeLib};
