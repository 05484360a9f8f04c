// IDispatch over a table of members.
#include "com/dispatch.h"

#include <cstring>
#include <vector>

namespace com {
namespace {

bool NamesEqual(const char16_t* a, const char16_t* b) {
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; };
  for (; *a && *b; a++, b++)
    if (fold(*a) != fold(*b)) return false;
  return *a == *b;
}

// The member with this DISPID that answers the call's flags.
const DispatchMember* FindMember(std::span<const DispatchMember> members, DISPID id, WORD flags, bool* known) {
  *known = false;
  for (const DispatchMember& m : members) {
    if (m.dispid != id) continue;
    *known = true;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (m.kind == DISPATCH_PROPERTYPUT) return &m;
    } else if (flags & m.kind) {
      return &m;
    }
  }
  return nullptr;
}

}  // namespace

HRESULT DispatchTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_INVALIDARG;
  *pctinfo = 0;
  return S_OK;
}

HRESULT DispatchTypeInfo(ITypeInfo** ppTInfo) {
  if (ppTInfo) *ppTInfo = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT DispatchGetIDsOfNames(std::span<const DispatchMember> members, REFIID riid, LPOLESTR* rgszNames,
                              UINT cNames, DISPID* rgDispId) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!rgszNames || !rgDispId || cNames == 0) return E_INVALIDARG;
  for (UINT i = 0; i < cNames; i++) rgDispId[i] = DISPID_UNKNOWN;
  if (!rgszNames[0]) return DISP_E_UNKNOWNNAME;
  for (const DispatchMember& m : members) {
    if (NamesEqual(m.name, rgszNames[0])) {
      rgDispId[0] = m.dispid;
      return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchInvoke(std::span<const DispatchMember> members, void* iface, DISPID dispIdMember, REFIID riid,
                       WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                       UINT* puArgErr) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  bool known = false;
  const DispatchMember* member = FindMember(members, dispIdMember, wFlags, &known);
  if (!member) return DISP_E_MEMBERNOTFOUND;
  if (!pDispParams) return E_INVALIDARG;
  const DISPPARAMS& params = *pDispParams;
  if (params.cNamedArgs > 0) {
    // The only named argument understood is the value of a property put.
    const bool putValue = member->kind == DISPATCH_PROPERTYPUT && params.cNamedArgs == 1 &&
                          params.rgdispidNamedArgs && params.rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
    if (!putValue) return DISP_E_NONAMEDARGS;
  }
  if (params.cArgs != member->paramCount) return DISP_E_BADPARAMCOUNT;
  if (params.cArgs > 0 && !params.rgvarg) return E_INVALIDARG;

  // Arguments arrive last first.
  std::vector<VARIANT> args(params.cArgs);
  for (VARIANT& a : args) VariantInit(&a);
  auto clearArgs = [&] {
    for (VARIANT& a : args) VariantClear(&a);
  };
  for (UINT i = 0; i < params.cArgs; i++) {
    const UINT source = params.cArgs - 1 - i;
    HRESULT hr = VariantChangeType(&args[i], &params.rgvarg[source], 0, member->params[i]);
    if (FAILED(hr)) {
      if (puArgErr) *puArgErr = source;
      clearArgs();
      return hr;
    }
  }
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = member->call(iface, args.data(), &result);
  clearArgs();
  // Only a member with a value writes pVarResult; a property put ignores it.
  if (pVarResult && member->result != VT_EMPTY)
    *pVarResult = result;
  else
    VariantClear(&result);
  if (FAILED(hr)) {
    // The method's error is raised as an exception to a caller that takes exception information, and
    // returned as it is to one that does not.
    if (!pExcepInfo) return hr;
    std::memset(pExcepInfo, 0, sizeof *pExcepInfo);
    pExcepInfo->scode = hr;
    return DISP_E_EXCEPTION;
  }
  return hr;
}

}  // namespace com
