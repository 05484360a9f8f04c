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
  static void SetSetting(const char* name, DWORD value) { zarn::test::SetZarnSetting(name, value); }
  static void ClearSettings() { zarn::test::ClearZarnSettings(); }

  std::filesystem::path m_file;
};
