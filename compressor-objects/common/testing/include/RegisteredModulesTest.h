// A test of modules as a product install has them: a registry of the test's own, COM initialised for the
// multithreaded apartment, and (unless the test says otherwise) every module of the build registered by
// `zarn register` first.
#pragma once

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zarn::test {

class CRegisteredModulesTest : public ::testing::Test {
 protected:
  // name: the prefix of the test's registry file and folder.
  explicit CRegisteredModulesTest(const char* name, bool registerModules = true)
      : m_name(name), m_registerModules(registerModules), m_folder(name) {}
  void SetUp() override;
  void TearDown() override;

  const std::string m_name;
  const bool m_registerModules;
  CTempFolder m_folder;
  std::string m_registered;  // what `zarn register` said
  std::filesystem::path m_registry;
};

}  // namespace zarn::test
