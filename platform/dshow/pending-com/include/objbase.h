// Stand-in for the COM layer until it is on main: only the declarations the DirectShow layer uses, with the
// names and signatures the COM layer gives them. Removed once platform/com joins the build.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <string_view>

// 4 + 2 + 2 + 8 bytes with no padding, so IsEqualGUID's memcmp over 16 bytes sees only field
// bytes.
typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16);
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

// Each GUID becomes an inline constexpr variable, so every translation unit that includes the
// header shares one definition and links without duplicates.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
// With these operators GUIDs compare with == and !=; both go through the same byte comparison as
// IsEqualGUID.
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
DEFINE_GUID(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
#define CLSID_NULL GUID_NULL
// The braced text form is 32 hex digits + 4 hyphens + 2 braces = 38 characters, plus the
// terminating null.
#define CHARS_IN_GUID 39
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

#define CLASS_E_NOAGGREGATION _HRESULT_TYPEDEF_(0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE _HRESULT_TYPEDEF_(0x80040111L)
#define REGDB_E_CLASSNOTREG _HRESULT_TYPEDEF_(0x80040154L)
#define SELFREG_E_CLASS _HRESULT_TYPEDEF_(0x80040201L)

// The macros make interface methods virtual with the COM calling convention, so the declaration
// order here fixes the vtable slots.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : public IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;
};

#define CLSCTX_INPROC_SERVER 0x1
// Memory from CoTaskMemAlloc or CoTaskMemRealloc is released with CoTaskMemFree, as the media type
// format blocks are.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

namespace com {
using ClassCreator = HRESULT (*)(IUnknown* pUnkOuter, REFIID riid, void** ppv);
// A class registered here with its creator is found by CoCreateInstance without registry entries,
// as RegisterMediaClasses does for the layer's classes.
void RegisterBuiltinClass(REFCLSID clsid, ClassCreator create);
std::string GuidToString(REFGUID guid);
bool GuidFromString(std::string_view text, GUID* guid);
LONG ModuleLock();
LONG ModuleUnlock();
}  // namespace com

// The in-process server entry points that a filter module exports.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
STDAPI DllCanUnloadNow();
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
