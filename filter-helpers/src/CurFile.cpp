/*
 * Copies a stored file name into COM task memory for GetCurFile, and zeroes the optional media
 * type.
 */
#include "CurFile.h"

#include <cstring>
#include <string>

HRESULT GetCurFile(LPCWSTR pszStoredName, LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  *ppszFileName = nullptr;
  HRESULT hr = S_OK;
  if (pszStoredName) {
    // Length plus terminator, in bytes: "a.ts" needs 10.
    const size_t cb = (std::char_traits<WCHAR>::length(pszStoredName) + 1) * sizeof(WCHAR);
    auto* pszCopy = static_cast<LPOLESTR>(CoTaskMemAlloc(cb));
    if (pszCopy) {
      std::memcpy(pszCopy, pszStoredName, cb);
      *ppszFileName = pszCopy;
    } else {
      hr = E_OUTOFMEMORY;
    }
  }
  // Zeroed even when the copy fails.
  if (pmt) std::memset(pmt, 0, sizeof *pmt);
  return hr;
}
