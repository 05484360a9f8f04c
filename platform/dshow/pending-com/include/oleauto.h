// Stand-in for the COM layer's OLE Automation header until it is on main (see objbase.h here).
#pragma once

#include <objbase.h>

typedef OLECHAR* BSTR;
typedef LONG DISPID;
// VARIANT, DISPPARAMS, EXCEPINFO and ITypeInfo are only declared, so they can appear as pointers
// in IDispatch signatures but cannot be created or read.
struct tagVARIANT;
typedef tagVARIANT VARIANT;
struct tagDISPPARAMS;
typedef tagDISPPARAMS DISPPARAMS;
struct tagEXCEPINFO;
typedef tagEXCEPINFO EXCEPINFO;
struct ITypeInfo;

DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// IDispatch's four methods take the vtable slots after IUnknown's three, in this order.
struct IDispatch : public IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
  STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                    VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
};
