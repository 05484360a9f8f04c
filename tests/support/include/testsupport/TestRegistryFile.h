// A registry file of the running test's own, $TMPDIR/<prefix>-<pid>-<test name>.reg, named in ZARN_REGISTRY
// from SetUp to TearDown so that tests running side by side never share one; and the settings values in it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace zarn::test {

// Call from SetUp: starts the test on an empty registry file and returns its path.
inline std::filesystem::path UseTestRegistryFile(std::string_view prefix) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      (std::string(prefix) + "-" + std::to_string(getpid()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".reg");
  std::filesystem::remove(file);
  setenv("ZARN_REGISTRY", file.c_str(), 1);
  return file;
}

// Call from TearDown with what UseTestRegistryFile returned: removes the file and the lock file its writers
// took.
inline void DropTestRegistryFile(const std::filesystem::path& file) {
  unsetenv("ZARN_REGISTRY");
  std::filesystem::remove(file);
  std::filesystem::remove(std::filesystem::path(file) += ".lock");
}

// Where the components read their settings values from.
inline constexpr char kZarnSettingsKey[] = "Software\\Ombrevia\\Zarn Server\\Settings";

inline void SetZarnSetting(const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kZarnSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

inline void ClearZarnSettings() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kZarnSettingsKey); }

// What registration wrote under HKEY_CLASSES_ROOT: whether a key exists, and a string value (the default value
// when name is null), or "<missing>".
inline bool ClassesRootKeyExists(const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

inline std::string ClassesRootValue(const std::string& path, const char* name = nullptr) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
  char buffer[1024];
  DWORD size = sizeof buffer, type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ && size > 0 ? std::string(buffer, size - 1) : "<missing>";
}

}  // namespace zarn::test
