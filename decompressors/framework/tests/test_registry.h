// Gives each test a registry file of its own, with helpers for the decompressors' settings values.
#pragma once

#include "testsupport/TestRegistryFile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

class CRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { m_file = zarn::test::UseTestRegistryFile("zarn-decomp"); }
  void TearDown() override { zarn::test::DropTestRegistryFile(m_file); }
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
