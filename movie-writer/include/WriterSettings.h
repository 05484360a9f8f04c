// The writer's registry settings and its filter registration.
#pragma once

#include "WriterInterfaces.h"

#include <streams.h>

constexpr char kWriterSettingsKey[] = "Software\\Ombrevia\\Zarn Server\\Settings";

// A DWORD value under HKEY_LOCAL_MACHINE\key; the default when the key or the value is missing or the value is
// not a REG_DWORD.
DWORD ReadSettingsDword(LPCSTR key, LPCSTR valueName, DWORD defaultValue);

// DllRegisterServer: the module's class factories, then the filter in the category under the container's
// registered name with merit MERIT_DO_NOT_USE (the engine creates the writer itself; it is never picked to
// render a stream).
HRESULT RegisterEncoderFilter(REFCLSID clsid, const EncoderContainerDescription& container, REFCLSID category,
                              LPCWSTR categoryName);
// DllUnregisterServer: the class factories and the filter's category entry.
HRESULT UnregisterEncoderFilter(REFCLSID clsid, const EncoderContainerDescription& container, REFCLSID category);
