// The filter mapper: filter categories and the filters registered in them, kept in the registry.
#include "dshow/registration.h"

#include <new>
#include <string>

namespace {

// Category entries sit under the ActiveMovieCategories instance key, named by the category's GUID
// text. CreateCategory writes here, while the filters registered in a category go under
// InstancesKeyPath instead.
std::string CategoryKeyPath(REFCLSID category) {
  return "CLSID\\" + com::GuidToString(CLSID_ActiveMovieCategories) + "\\Instance\\" + com::GuidToString(category);
}

// Filters of a category are subkeys of CLSID\{category}\Instance. RegisterFilter, UnregisterFilter
// and EnumCategoryFilters all build their paths with this function, so they always address the
// same key.
std::string InstancesKeyPath(REFCLSID category) { return "CLSID\\" + com::GuidToString(category) + "\\Instance"; }

// Registry string values here are stored as UTF-16, so the GUID text is converted before SetString
// writes it.
std::u16string WideGuid(REFGUID guid) { return win32::Utf8ToWide(com::GuidToString(guid)); }

// The instance key name: the instance text given, or the filter's CLSID text.
HRESULT InstanceName(LPCOLESTR szInstance, REFCLSID filter, std::string* name) {
  // A null szInstance falls back to the filter's CLSID text, so registering one filter twice
  // without an instance name reaches the same key. An empty instance string is rejected rather
  // than treated as null.
  if (szInstance) {
    *name = win32::WideToUtf8(szInstance);
    // A key name is one path element.
    if (name->empty() || name->find('\\') != std::string::npos) return E_INVALIDARG;
  } else {
    *name = com::GuidToString(filter);
  }
  return S_OK;
}

LSTATUS SetString(HKEY key, const char16_t* name, const std::u16string& value) {
  // The byte count includes the terminating null. For example, "ab" is written as (2 + 1) * 2 = 6
  // bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

bool ReadString(HKEY key, const char16_t* name, std::u16string* value) {
  DWORD type = 0, size = 0;
  // The first query has no buffer and only asks for type and size. A value of any type other than
  // REG_SZ is reported as absent.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
  // The buffer holds one spare zero character beyond the reported size. The second query is still
  // given only size bytes, so that spare stays zero. If the value grows between the two queries,
  // the second query fails and false is returned.
  std::u16string text(size / sizeof(char16_t) + 1, u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return false;
  // The string is cut to the bytes actually returned, then every trailing null is stripped. For
  // example, 6 bytes of "ab\0" become 3 characters, then "ab".
  text.resize(size / sizeof(char16_t));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  *value = text;
  return true;
}

// A key created or opened for writing, closed with the scope.
class CRegKey {
 public:
  CRegKey() = default;
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  // Closes the key only if Create or Open set one, so a failed or unused CRegKey needs no cleanup.
  ~CRegKey() {
    if (m_key) RegCloseKey(m_key);
  }
  // Opens the key with full access, creating it and any missing parent keys if needed.
  LSTATUS Create(HKEY root, const std::string& path) {
    return RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_key,
                           nullptr);
  }
  // Read-only access, which is enough for enumeration.
  LSTATUS Open(HKEY root, const std::string& path) { return RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &m_key); }
  HKEY get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

}  // namespace

CFilterMapper2::CFilterMapper2(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(NAME("CFilterMapper2"), pUnk, phr) {}

CUnknown* CFilterMapper2::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  // Uses nothrow new, so an allocation failure returns null and reports E_OUTOFMEMORY instead of
  // throwing.
  CUnknown* p = new (std::nothrow) CFilterMapper2(pUnk, phr);
  if (!p && phr) *phr = E_OUTOFMEMORY;
  return p;
}

HRESULT CFilterMapper2::CreateComObject(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  return ::CreateComObject(&CFilterMapper2::CreateInstance, pUnkOuter, riid, ppv);
}

STDMETHODIMP CFilterMapper2::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The three values are written in order, and the first registry error stops the rest. A partly
// filled key can stay behind. On success, HRESULT_FROM_WIN32 turns ERROR_SUCCESS into S_OK.
STDMETHODIMP CFilterMapper2::CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) {
  if (!Description) return E_POINTER;
  CRegKey key;
  LSTATUS err = key.Create(HKEY_CLASSES_ROOT, CategoryKeyPath(clsidCategory));
  if (err == ERROR_SUCCESS) err = SetString(key.get(), u"CLSID", WideGuid(clsidCategory));
  if (err == ERROR_SUCCESS) err = SetString(key.get(), u"FriendlyName", Description);
  if (err == ERROR_SUCCESS)
    err = RegSetValueExW(key.get(), u"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwCategoryMerit),
                         sizeof(DWORD));
  return HRESULT_FROM_WIN32(err);
}

STDMETHODIMP CFilterMapper2::RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                            const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                            const REGFILTER2* prf2) {
  if (!Name || !prf2) return E_POINTER;
  // Returning a moniker is not supported. The call fails before anything is encoded or written.
  if (ppMoniker) return E_NOTIMPL;
  std::vector<BYTE> data;
  // The record is encoded before the registry is touched. A bad REGFILTER2, such as an unknown
  // dwVersion or a null pin array, therefore leaves any existing registration in place.
  HRESULT hr = EncodeFilterData(*prf2, &data);
  if (FAILED(hr)) return hr;
  std::string instance;
  hr = InstanceName(szInstance, clsidFilter, &instance);
  if (FAILED(hr)) return hr;

  // With no category given, the filter goes into the legacy category. UnregisterFilter uses the
  // same default, so the two calls pair up.
  const CLSID& category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
  const std::string path = InstancesKeyPath(category) + "\\" + instance;
  // A new registration replaces the old one entirely.
  RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
  // The result of the delete above is ignored, so a first registration with no existing key still
  // goes ahead.
  CRegKey key;
  LSTATUS err = key.Create(HKEY_CLASSES_ROOT, path);
  if (err == ERROR_SUCCESS) err = SetString(key.get(), u"CLSID", WideGuid(clsidFilter));
  if (err == ERROR_SUCCESS) err = SetString(key.get(), u"FriendlyName", Name);
  // FilterData holds the EncodeFilterData record, which EnumCategoryFilters later decodes.
  if (err == ERROR_SUCCESS)
    err = RegSetValueExW(key.get(), u"FilterData", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  return HRESULT_FROM_WIN32(err);
}

STDMETHODIMP CFilterMapper2::UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) {
  std::string instance;
  HRESULT hr = InstanceName(szInstance, Filter, &instance);
  if (FAILED(hr)) return hr;
  const CLSID& category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
  const std::string path = InstancesKeyPath(category) + "\\" + instance;
  // Removing a registration that does not exist returns the registry's not-found error as an
  // HRESULT.
  return HRESULT_FROM_WIN32(RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str()));
}

STDMETHODIMP CFilterMapper2::EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                                 const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                                 const REGPINMEDIUM*, const CLSID*) {
  // Matching is not implemented. The out pointer is cleared so the caller never sees a stale
  // value.
  if (ppEnum) *ppEnum = nullptr;
  return E_NOTIMPL;
}

HRESULT EnumCategoryFilters(REFCLSID category, std::vector<RegisteredFilter>* filters) {
  if (!filters) return E_POINTER;
  filters->clear();
  CRegKey instances;
  LSTATUS err = instances.Open(HKEY_CLASSES_ROOT, InstancesKeyPath(category));
  // A category with no Instance key is treated as empty, not as an error.
  if (err == ERROR_FILE_NOT_FOUND) return S_OK;
  if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
  for (DWORD index = 0;; ++index) {
    char16_t name[512];
    DWORD cch = 512;
    // cch receives the name length without its null. A name longer than the 512-character buffer
    // fails with an error that ends the whole enumeration.
    err = RegEnumKeyExW(instances.get(), index, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (err == ERROR_NO_MORE_ITEMS) break;
    if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
    CRegKey entry;
    // Entries that cannot be opened are skipped, and enumeration continues with the next index.
    if (entry.Open(instances.get(), win32::WideToUtf8(std::u16string_view(name, cch))) != ERROR_SUCCESS) continue;

    RegisteredFilter filter;
    filter.instance.assign(name, cch);
    std::u16string clsidText;
    // An entry without a readable CLSID is skipped. The friendly name below is optional and stays
    // empty if it is missing.
    if (!ReadString(entry.get(), u"CLSID", &clsidText) ||
        !com::GuidFromString(win32::WideToUtf8(clsidText), &filter.clsid))
      continue;
    ReadString(entry.get(), u"FriendlyName", &filter.name);
    DWORD type = 0, size = 0;
    // The size is queried first, then the record is read into a buffer of exactly that size.
    if (RegQueryValueExW(entry.get(), u"FilterData", nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_BINARY)
      continue;
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(entry.get(), u"FilterData", nullptr, &type, data.data(), &size) != ERROR_SUCCESS) continue;
    // A record this layer cannot read is left out rather than trusted.
    if (FAILED(DecodeFilterData(data.data(), size, &filter.dwMerit, &filter.pins))) continue;
    filters->push_back(std::move(filter));
  }
  return S_OK;
}
