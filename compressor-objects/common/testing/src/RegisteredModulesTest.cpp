#include "RegisteredModulesTest.h"

#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <objbase.h>

namespace zarn::test {

void CRegisteredModulesTest::SetUp() {
  m_registry = UseTestRegistryFile(m_name);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  if (!m_registerModules) return;
  const CommandRun registered = RunCommand(ZarnProgram() + " register");
  m_registered = registered.output;
  ASSERT_EQ(registered.exitCode, 0) << registered.output;
}

void CRegisteredModulesTest::TearDown() {
  CoFreeUnusedLibraries();
  CoUninitialize();
  DropTestRegistryFile(m_registry);
}

}  // namespace zarn::test
