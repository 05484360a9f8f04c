/*
 * Runs every case twice, chosen by the bool parameter. With false, a CTestCounter is created
 * directly in this process. With true, the test server executable registers itself and is
 * activated as a local server, so each call travels through its proxy. The cases cover case-blind
 * name lookup, argument coercion and order, property put and get, failure codes, and exception
 * information. A dual interface with no members of its own is also checked to know no names.
 */
#include "registry_fixture.h"
#include "test_object.h"

#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each case runs on the object in this process and on the same class in a local server, through its proxy:
// a call must not tell them apart.
class Dispatch : public CTestRegistry, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // The in-process case skips the registry fixture entirely; TearDown mirrors this.
    if (!GetParam()) {
      ASSERT_EQ(com::CreateInstance<CTestCounter>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&m_dispatch)),
                S_OK);
      return;
    }
    CTestRegistry::SetUp();
    // Set before activation so the launched server inherits them; TearDown removes them.
    setenv("ZARN_COM_SERVER_IDLE_MS", "100", 1);
    setenv("ZARN_COM_SERVER_EXIT_PAUSE_MS", "0", 1);
    const zarn::test::CommandRun reg = zarn::test::RunCommand(std::string(ZARN_TEST_SERVER) + " -RegServer");
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&m_dispatch)),
              S_OK);
  }
  void TearDown() override {
    if (m_dispatch) m_dispatch->Release();
    if (GetParam()) {
      unsetenv("ZARN_COM_SERVER_IDLE_MS");
      unsetenv("ZARN_COM_SERVER_EXIT_PAUSE_MS");
      CTestRegistry::TearDown();
    }
  }

  DISPID IdOf(const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    // Starts non-zero so that a call that writes nothing shows up.
    DISPID id = 12345;
    EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, names, 1, 1033, &id), S_OK) << win32::WideToUtf8(name);
    return id;
  }
  // Invokes with the arguments in declaration order (they are passed last first, as Automation does).
  HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr,
               EXCEPINFO* excep = nullptr, UINT* argErr = nullptr, bool namedPut = false) {
    // rgvarg takes the last argument first: Call(3, {a, b}) passes rgvarg[0] = b and rgvarg[1] =
    // a.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    // namedPut passes the single named DISPID, DISPID_PROPERTYPUT, that a property put takes.
    DISPPARAMS params = {reversed.data(), namedPut ? &put : nullptr, static_cast<UINT>(reversed.size()),
                         namedPut ? 1u : 0u};
    return m_dispatch->Invoke(id, IID_NULL, 1033, flags, &params, result, excep, argErr);
  }
  static VARIANT Long(LONG x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = x;
    return v;
  }
  static VARIANT Text(const char16_t* s, std::vector<BSTR>* keep) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    // VARIANT copies are bitwise, so Call owns no strings; the test frees the BSTRs kept here at
    // its end.
    keep->push_back(v.bstrVal);
    return v;
  }

  IDispatch* m_dispatch = nullptr;
};

TEST_P(Dispatch, NamesResolveWithoutRegardToCase) {
  // 1 is SetName, 3 is Add and 5 is Scale.
  EXPECT_EQ(IdOf(u"SetName"), 1);
  EXPECT_EQ(IdOf(u"setname"), 1);
  EXPECT_EQ(IdOf(u"ADD"), 3);
  EXPECT_EQ(IdOf(u"Scale"), 5);

  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Subtract")};
  DISPID id = 0;
  EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, unknown, 1, 1033, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // Parameter names are not known; the member still resolves.
  LPOLESTR withParam[] = {const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"a")};
  DISPID ids[2] = {0, 0};
  // The second name is a parameter name. It fails the call, yet ids[0] still holds Add's DISPID
  // and ids[1] is marked unknown.
  EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, withParam, 2, 1033, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_IUnknown, withParam, 1, 1033, ids), DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, nullptr, 1, 1033, ids), E_INVALIDARG);

  // Starts at 7 to show that the call writes 0: no type information is offered.
  UINT count = 7;
  EXPECT_EQ(m_dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(m_dispatch->GetTypeInfo(0, 1033, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
}

TEST_P(Dispatch, InvokeCoercesArgumentsAndReturnsTheRetval) {
  std::vector<BSTR> keep;
  VARIANT result;
  VariantInit(&result);
  // Add(LONG a, SHORT b, [out, retval] LONG*): "40" coerced to VT_I4, 2.0 to VT_I2.
  VARIANT two;
  VariantInit(&two);
  two.vt = VT_R8;
  two.dblVal = 2.0;
  ASSERT_EQ(Call(3, DISPATCH_METHOD, {Text(u"40", &keep), two}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  // 40 + 2 = 42.
  EXPECT_EQ(result.lVal, 42);
  // The order matters: a = 1, b = 100000 does not fit a SHORT, and is the argument at index 0 of rgvarg.
  UINT argErr = 99;
  EXPECT_EQ(Call(3, DISPATCH_METHOD, {Long(1), Long(100000)}, &result, nullptr, &argErr), DISP_E_OVERFLOW);
  // b is rgvarg[0], so the overflowing value is reported at index 0.
  EXPECT_EQ(argErr, 0u);
  EXPECT_EQ(Call(3, DISPATCH_METHOD, {Text(u"x", &keep), Long(1)}, &result, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  // a is rgvarg[1], so the text that cannot be coerced is reported at index 1.
  EXPECT_EQ(argErr, 1u);

  ASSERT_EQ(Call(1, DISPATCH_METHOD, {Text(u"counter", &keep)}), S_OK);
  ASSERT_EQ(Call(2, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal), u"counter");
  VariantClear(&result);
  // A caller that does not want the result does not leak it.
  EXPECT_EQ(Call(2, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}), S_OK);

  // A by-reference argument is read through.
  LONG a = 5;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &a;
  ASSERT_EQ(Call(3, DISPATCH_METHOD, {ref, Long(6)}, &result), S_OK);
  // The pointee 5 is read through the reference: 5 + 6 = 11.
  EXPECT_EQ(result.lVal, 11);
  for (BSTR b : keep) SysFreeString(b);
}

TEST_P(Dispatch, PropertyPutAndGetShareTheirDispid) {
  VARIANT half;
  VariantInit(&half);
  half.vt = VT_R4;
  half.fltVal = 0.5f;
  VARIANT result;
  VariantInit(&result);
  // Preset so the check below shows that a put leaves the result untouched.
  result.vt = VT_I4;
  result.lVal = 99;
  ASSERT_EQ(Call(5, DISPATCH_PROPERTYPUT, {half}, &result, nullptr, nullptr, /*namedPut=*/true), S_OK);
  EXPECT_EQ(result.vt, VT_I4);   // a put leaves the result alone
  EXPECT_EQ(result.lVal, 99);
  ASSERT_EQ(Call(5, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  // Stored from a VT_R4 and returned as a VT_R8, still 0.5.
  EXPECT_EQ(result.vt, VT_R8);
  EXPECT_EQ(result.dblVal, 0.5);
}

TEST_P(Dispatch, InvokeFailures) {
  VARIANT result;
  VariantInit(&result);
  struct {
    DISPID id;
    WORD flags;
    std::vector<VARIANT> args;
    bool named;
    HRESULT expected;
  } cases[] = {
      {99, DISPATCH_METHOD, {}, false, DISP_E_MEMBERNOTFOUND},
      {3, DISPATCH_PROPERTYGET, {Long(1), Long(2)}, false, DISP_E_MEMBERNOTFOUND},   // a method, not a property
      {2, DISPATCH_PROPERTYPUT, {Long(1)}, true, DISP_E_MEMBERNOTFOUND},             // Name has no put
      {3, DISPATCH_METHOD, {Long(1)}, false, DISP_E_BADPARAMCOUNT},
      {3, DISPATCH_METHOD, {Long(1), Long(2), Long(3)}, false, DISP_E_BADPARAMCOUNT},
      {3, DISPATCH_METHOD, {Long(1), Long(2)}, true, DISP_E_NONAMEDARGS},
  };
  for (auto& c : cases) EXPECT_EQ(Call(c.id, c.flags, c.args, &result, nullptr, nullptr, c.named), c.expected);
  // No failing call touched the result.
  EXPECT_EQ(result.vt, VT_EMPTY);

  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // DISPID 4 is the method that fails; a non-null riid is refused before it runs.
  EXPECT_EQ(m_dispatch->Invoke(4, IID_IUnknown, 1033, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(m_dispatch->Invoke(4, IID_NULL, 1033, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  // Two arguments claimed with no array to hold them.
  DISPPARAMS missing = {nullptr, nullptr, 2, 0};
  EXPECT_EQ(m_dispatch->Invoke(3, IID_NULL, 1033, DISPATCH_METHOD, &missing, nullptr, nullptr, nullptr),
            E_INVALIDARG);

  // A failing method: DISP_E_EXCEPTION, its HRESULT in the exception information.
  EXCEPINFO excep;
  // Filled with a non-zero pattern, so fields the call must write are visible.
  memset(&excep, 0xCC, sizeof excep);
  EXPECT_EQ(Call(4, DISPATCH_METHOD, {}, &result, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_TEST_FAILURE);
  EXPECT_EQ(excep.bstrDescription, nullptr);
  // Without exception information, the method's own HRESULT comes back.
  EXPECT_EQ(Call(4, DISPATCH_METHOD, {}, &result), E_TEST_FAILURE);   // no exception information asked for
}

TEST_P(Dispatch, AFailingMethodStillAnswersItsValue) {
  VARIANT result;
  VariantInit(&result);
  // DISPID 6 fails and still sets its result, whether or not exception information is asked for.
  EXPECT_EQ(Call(6, DISPATCH_METHOD, {}, &result), E_TEST_FAILURE);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, kTestCheckValue);
  EXCEPINFO excep;
  memset(&excep, 0, sizeof excep);
  VariantInit(&result);
  EXPECT_EQ(Call(6, DISPATCH_METHOD, {}, &result, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_TEST_FAILURE);
  EXPECT_EQ(result.lVal, kTestCheckValue);
}

INSTANTIATE_TEST_SUITE_P(InProcessAndLocalServer, Dispatch, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "LocalServer" : "InProcess";
                         });

// {5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F14}
DEFINE_GUID(IID_IEmptyDual, 0x5D3A1E26, 0x8C41, 0x4F0B, 0x9A, 0x57, 0x2B, 0x6E, 0x0C, 0x7D, 0x9F, 0x14);
struct IEmptyDual : IDispatch {};

// A dual interface with no members of its own, as the compressor objects have.
class CEmptyDual : public com::CObjectRoot<CEmptyDual, com::CDispatchImpl<IEmptyDual, com::kNoDispatchMembers>> {
 public:
  // Both IEmptyDual and IDispatch map to the same base, so either query returns the one pointer.
  static std::span<const com::InterfaceEntry> InterfaceTable() {
    static const com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(CEmptyDual, IEmptyDual),
                                                COM_INTERFACE_ENTRY_IID(IID_IDispatch, CEmptyDual, IEmptyDual)};
    return table;
  }
};

TEST(EmptyDispatch, KnowsNoMembers) {
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(com::CreateInstance<CEmptyDual>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Anything")};
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 1033, &id), DISP_E_UNKNOWNNAME);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // With no members, even DISPID_VALUE is not found.
  EXPECT_EQ(dispatch->Invoke(DISPID_VALUE, IID_NULL, 1033, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  IEmptyDual* dual = nullptr;
  ASSERT_EQ(dispatch->QueryInterface(IID_IEmptyDual, reinterpret_cast<void**>(&dual)), S_OK);
  EXPECT_EQ(static_cast<IDispatch*>(dual), dispatch);
  dual->Release();
  dispatch->Release();
}

}  // namespace
