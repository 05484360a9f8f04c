// The registry file's store on disk: writers killed while writing leave the whole old or new file and no
// temporary file beside it.
#include <windows.h>

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char* kKey = "Software\\Ombrevia\\Zarn Server\\Settings";

void Touch(const fs::path& path) { std::ofstream(path) << ""; }

LONG WriteCount(DWORD count) {
  HKEY key;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(key, "count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
  RegCloseKey(key);
  return rc;
}

LONG ReadCount(DWORD& count) {
  HKEY key;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD size = sizeof count;
  rc = RegQueryValueExA(key, "count", nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size);
  RegCloseKey(key);
  return rc;
}

class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ZARN_REGISTRY", m_file.c_str(), 1); }
  void TearDown() override { unsetenv("ZARN_REGISTRY"); }

  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_folder.Path())) names.insert(entry.path().filename());
    return names;
  }

  zarn::test::CTempFolder m_folder{"zarn-registry-store"};
  const std::string m_file = m_folder.Path("registry.reg");
};

// A writer that was killed between naming its temporary file and renaming it left that file: the next write
// removes it, and nothing that is not one of this registry's temporary files.
TEST_F(RegistryStore, TheNextWriteRemovesTemporaryFilesAKilledWriterLeft) {
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);

  ASSERT_EQ(WriteCount(1), ERROR_SUCCESS);
  const std::set<std::string> kept = {"registry.reg",         "registry.reg.lock",       "other.reg.tmp.12",
                                      "registry.reg.tmp.",    "registry.reg.tmp.12x",    "registry.reg.tmp.12.bak",
                                      "registry.reg.tmp.keep"};
  for (const std::string& name : kept)
    if (!fs::exists(m_folder / name)) Touch(m_folder / name);
  for (const std::string& name : {"registry.reg.tmp." + std::to_string(gone), std::string("registry.reg.tmp.1")})
    Touch(m_folder / name);

  ASSERT_EQ(WriteCount(2), ERROR_SUCCESS);
  EXPECT_EQ(Files(), kept);
  DWORD count = 0;
  ASSERT_EQ(ReadCount(count), ERROR_SUCCESS);
  EXPECT_EQ(count, 2u);
}

// Writers stopped by SIGINT at arbitrary moments of a run of writes, as a Ctrl-C stops a registration: the file
// always reads, with the last value written or the one after it, and after the next write only the file and its
// lock are left.
TEST_F(RegistryStore, WritersStoppedBySignalsLeaveAWholeFileAndNothingElse) {
  constexpr int kRuns = 20;
  for (int run = 0; run < kRuns; run++) {
    SCOPED_TRACE(run);
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      close(progress[0]);
      for (DWORD n = 1;; n++) {
        if (WriteCount(n) != ERROR_SUCCESS) _exit(1);
        if (write(progress[1], &n, sizeof n) != sizeof n) _exit(2);
      }
    }
    close(progress[1]);
    // A few writes done, the signal lands in the middle of a later one or between two.
    DWORD last = 0;
    for (int i = 0; i <= run % 4; i++) ASSERT_EQ(read(progress[0], &last, sizeof last), ssize_t(sizeof last));
    kill(writer, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    DWORD more = 0;
    while (read(progress[0], &more, sizeof more) == ssize_t(sizeof more)) last = more;
    close(progress[0]);

    DWORD count = 0;
    ASSERT_EQ(ReadCount(count), ERROR_SUCCESS);
    EXPECT_TRUE(count == last || count == last + 1) << count << " after " << last;
  }
  ASSERT_EQ(WriteCount(0), ERROR_SUCCESS);
  EXPECT_EQ(Files(), (std::set<std::string>{"registry.reg", "registry.reg.lock"}));
}

}  // namespace
