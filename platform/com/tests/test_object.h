// A small COM class for the tests: a custom interface, a dual interface dispatched from a table, and the
// registration of the module that serves it.
#pragma once

#include <objbase.h>
#include <oleauto.h>

#include "com/dispatch.h"
#include "com/module.h"
#include "com/object.h"

// {5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F10}
DEFINE_GUID(CLSID_TestCounter, 0x5D3A1E26, 0x8C41, 0x4F0B, 0x9A, 0x57, 0x2B, 0x6E, 0x0C, 0x7D, 0x9F, 0x10);
// {5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F11}
DEFINE_GUID(IID_ITestCounter, 0x5D3A1E26, 0x8C41, 0x4F0B, 0x9A, 0x57, 0x2B, 0x6E, 0x0C, 0x7D, 0x9F, 0x11);
// {5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F12}
DEFINE_GUID(IID_ITestDual, 0x5D3A1E26, 0x8C41, 0x4F0B, 0x9A, 0x57, 0x2B, 0x6E, 0x0C, 0x7D, 0x9F, 0x12);
// {5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F13}
DEFINE_GUID(LIBID_TestLib, 0x5D3A1E26, 0x8C41, 0x4F0B, 0x9A, 0x57, 0x2B, 0x6E, 0x0C, 0x7D, 0x9F, 0x13);

struct ITestCounter : IUnknown {
  STDMETHOD(Increment)(LONG by, LONG* total) PURE;
};

struct ITestDual : IDispatch {
  STDMETHOD(SetName)(BSTR name) PURE;
  STDMETHOD(get_Name)(BSTR* name) PURE;
  STDMETHOD(Add)(LONG a, SHORT b, LONG* sum) PURE;
  STDMETHOD(Fail)() PURE;
  STDMETHOD(get_Scale)(DOUBLE* scale) PURE;
  STDMETHOD(put_Scale)(DOUBLE scale) PURE;
  // Fails with E_TEST_FAILURE and still answers kTestCheckValue, as a status query may answer a value with
  // its failure.
  STDMETHOD(Check)(LONG* value) PURE;
};

// The failure that ITestDual::Fail and ITestDual::Check return, and the value Check answers with it.
#define E_TEST_FAILURE _HRESULT_TYPEDEF_(0x80042222L)
constexpr LONG kTestCheckValue = 42;

extern const com::DispatchMember kTestDualMembers[7];

class CTestCounter : public com::CObjectRoot<CTestCounter, com::CDispatchImpl<ITestDual, kTestDualMembers>,
                                             ITestCounter> {
 public:
  static std::span<const com::InterfaceEntry> InterfaceTable();

  STDMETHODIMP Increment(LONG by, LONG* total) override;
  STDMETHODIMP SetName(BSTR name) override;
  STDMETHODIMP get_Name(BSTR* name) override;
  STDMETHODIMP Add(LONG a, SHORT b, LONG* sum) override;
  STDMETHODIMP Fail() override;
  STDMETHODIMP get_Scale(DOUBLE* scale) override;
  STDMETHODIMP put_Scale(DOUBLE scale) override;
  STDMETHODIMP Check(LONG* value) override;

 private:
  ~CTestCounter() override;
  LONG volatile m_total = 0;
  BSTR m_name = nullptr;
  DOUBLE m_scale = 1.0;
};

// {5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F15}: the same class served by the test server program.
DEFINE_GUID(CLSID_TestServerCounter, 0x5D3A1E26, 0x8C41, 0x4F0B, 0x9A, 0x57, 0x2B, 0x6E, 0x0C, 0x7D, 0x9F, 0x15);

extern const com::ClassRegistration kTestCounterRegistration;
extern const com::ClassRegistration kTestServerCounterRegistration;
extern const com::ModuleDescription kTestModule;
