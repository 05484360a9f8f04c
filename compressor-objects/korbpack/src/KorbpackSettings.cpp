#include "KorbpackSettings.h"

namespace {

const char kSettingsKey[] = "Software\\Ombrevia\\Zarn Server\\Settings";
constexpr DWORD kDefaultEncoders = 4;
// Each encoder holds a frame buffer and a thread: a value beyond reason must not exhaust the process.
constexpr DWORD kMaxEncoders = 64;
constexpr LONG kDefaultCodecThreads = 4;

}  // namespace

bool ReadKorbpackSetting(LPCSTR name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, data = 0, size = sizeof data;
  const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) return false;
  *value = data;
  return true;
}

DWORD ReadKorbpackEncoderCount() {
  DWORD value = 0;
  if (!ReadKorbpackSetting("Korbpack.Load.Control", &value) && !ReadKorbpackSetting("Global.Load.Control", &value))
    value = 0;
  if (value == 0) return kDefaultEncoders;
  // A value of 1 halves to no encoder, with which no frame could ever be encoded.
  const DWORD count = value >> 1;
  return count < 1 ? 1 : count > kMaxEncoders ? kMaxEncoders : count;
}

LONG ReadKorbpackCodecThreads() {
  DWORD value = 0;
  return ReadKorbpackSetting("korbpack.threads", &value) ? static_cast<LONG>(value & 0xFFFF) : kDefaultCodecThreads;
}
