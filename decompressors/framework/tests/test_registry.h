// Gives each test a registry file of its own, with helpers for the decompressors' settings values.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

class CRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_file = std::filesystem::temp_directory_path() /
             ("zarn-decomp-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".reg");
    std::filesystem::remove(m_file);
    setenv("ZARN_REGISTRY", m_file.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZARN_REGISTRY");
    std::filesystem::remove(m_file);
  }
  static void SetSetting(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Ombrevia\\Zarn Server\\Settings", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  static void ClearSettings() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Ombrevia\\Zarn Server\\Settings"); }

  std::filesystem::path m_file;
};
