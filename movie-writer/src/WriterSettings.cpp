#include "WriterSettings.h"

DWORD ReadSettingsDword(LPCSTR key, LPCSTR valueName, DWORD defaultValue) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return defaultValue;
  DWORD type = 0, value = 0, size = sizeof value;
  const LSTATUS status = RegQueryValueExA(hKey, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(hKey);
  return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : defaultValue;
}
