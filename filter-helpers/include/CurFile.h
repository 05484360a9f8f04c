// The current file name that a file source or sink filter hands out from GetCurFile.
#pragma once

#include <dshow.h>

// Copies pszStoredName (null when no file is set) into a CoTaskMemAlloc buffer at *ppszFileName, which the caller
// frees with CoTaskMemFree; *ppszFileName is null when no name is stored. A media type, when given, is zeroed
// whole, so that its major type and subtype are GUID_NULL. E_POINTER for a null ppszFileName; E_OUTOFMEMORY, with
// *ppszFileName null, when the copy cannot be allocated.
HRESULT GetCurFile(LPCWSTR pszStoredName, LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt);
