// The fixture of the tests that run `zarn extract` as the engine runs it: a folder and a registry of the test's
// own, the build's modules registered into it, the output in out/ of the folder.
#pragma once

#include "testsupport/TempFolder.h"
#include "testsupport/ZarnExtract.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::test {

class CZarnExtractTest : public ::testing::Test {
 protected:
  CZarnExtractTest(std::string_view folderPrefix, std::vector<std::string> modules)
      : m_folder(folderPrefix), m_modules(std::move(modules)) {}

  void SetUp() override {
    UseTestRegistry(m_folder.Path());
    const CommandRun reg = RegisterBuildModules(m_modules);
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
  }
  void TearDown() override { unsetenv("ZARN_REGISTRY"); }

  CommandRun Extract(const std::filesystem::path& input) { return RunZarnExtract(input, Out(), false); }
  CommandRun ExtractDecode(const std::filesystem::path& input) { return RunZarnExtract(input, Out(), true); }
  std::filesystem::path Out() const { return m_folder / "out"; }

  CTempFolder m_folder;

 private:
  std::vector<std::string> m_modules;
};

// The start, stop and actual length of each sample of a run of frames evenly spaced in time, all of one size.
inline void ExpectEvenlyTimedSamples(const std::vector<SampleLine>& lines, long long frameTime, size_t frameBytes) {
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].start, static_cast<long long>(i) * frameTime) << "frame " << i;
    EXPECT_EQ(lines[i].stop, static_cast<long long>(i + 1) * frameTime) << "frame " << i;
    EXPECT_EQ(lines[i].actual, static_cast<long long>(frameBytes)) << "frame " << i;
  }
}

}  // namespace zarn::test
