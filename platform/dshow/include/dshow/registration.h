// Class factory templates of a filter module, its COM entry points, its registration, and the filter mapper
// that keeps filter registrations in the registry.
#pragma once

#include "dshow/base.h"

#include <string>
#include <vector>

typedef void (*LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

// One class of a module: the module defines `CFactoryTemplate g_Templates[]` and `int g_cTemplates`.
class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The factory DllGetClassObject hands out for one template.
class CClassFactory : public CUnknownOf<IClassFactory, &IID_IClassFactory>, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate);

  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL fLock) override;

  static BOOL IsLocked() { return m_cLocked > 0; }

 private:
  const CFactoryTemplate* const m_pTemplate;
  static LONG volatile m_cLocked;
};

// Registers (TRUE) or removes (FALSE) every template of the module: its COM server keys under
// HKEY_CLASSES_ROOT\CLSID and, for a template with setup data, its filter in the DirectShow filter category
// through the filter mapper.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);

// The filter mapper (CLSID_FilterMapper2). Categories are kept under
// HKEY_CLASSES_ROOT\CLSID\{CLSID_ActiveMovieCategories}\Instance\{category} and the filters of a category under
// HKEY_CLASSES_ROOT\CLSID\{category}\Instance\<instance>, where the instance is the name given or the filter's
// CLSID text.
class CFilterMapper2 : public CUnknown, public IFilterMapper2 {
 public:
  CFilterMapper2(LPUNKNOWN pUnk, HRESULT* phr);

  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  // The creation function of the class table that CoCreateInstance consults.
  static HRESULT CreateComObject(IUnknown* pUnkOuter, REFIID riid, void** ppv);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override;
  STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override;
  // No moniker is handed back: ppMoniker must be null (E_NOTIMPL otherwise).
  STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                              LPCOLESTR szInstance, const REGFILTER2* prf2) override;
  // Filter enumeration by monikers is not offered (E_NOTIMPL); EnumCategoryFilters reads a category.
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                   BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                   const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                   BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                   const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) override;
};

// Makes the layer's classes (CLSID_FilterMapper2, CLSID_FilterGraph) creatable through CoCreateInstance without
// the registry; idempotent. Module registration calls it; a program that creates them by CLSID calls it once.
void RegisterMediaClasses();

// What the mapper keeps of one filter in a category ("FilterData" value): merit and pins.
struct RegisteredPinType {
  GUID major;
  GUID minor;
};
struct RegisteredPin {
  DWORD dwFlags;   // REG_PINFLAG_B_*
  UINT cInstances;
  GUID category;
  std::vector<RegisteredPinType> types;
};
struct RegisteredFilter {
  CLSID clsid{};
  std::u16string name;       // FriendlyName
  std::u16string instance;   // the instance key
  DWORD dwMerit = 0;
  std::vector<RegisteredPin> pins;
};

// The binary form of a REGFILTER2 (version 1 or 2) as kept in "FilterData"; E_INVALIDARG for a bad record.
HRESULT EncodeFilterData(const REGFILTER2& rf2, std::vector<BYTE>* data);
// Reads it back; E_INVALIDARG for data that is short, inconsistent or has trailing bytes.
HRESULT DecodeFilterData(const BYTE* data, size_t size, DWORD* pdwMerit, std::vector<RegisteredPin>* pins);

// The filters registered in a category, as the mapper wrote them.
HRESULT EnumCategoryFilters(REFCLSID category, std::vector<RegisteredFilter>* filters);
