/*
 * Exercises the registry API against a text file named by the ZARN_REGISTRY environment variable.
 * Each test gets an empty directory, specific to its process and test, in which that file is
 * created on first use. Together the tests cover reopening keys and reading values back across
 * types, name case and narrow or wide calls, the classes-root alias, enumeration and deletion,
 * writers in two forked processes, and files that fail to parse. The fixture sets the variable
 * before any registry call and clears it and the directory afterwards.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char* kSettings = "Software\\Ombrevia\\Zarn Server\\Settings";

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and separate tests from sharing a file;
    // remove_all clears anything left by an earlier run.
    dir_ = fs::temp_directory_path() / ("zarn-reg-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "registry.reg").string();
    setenv("ZARN_REGISTRY", file_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZARN_REGISTRY");
    fs::remove_all(dir_);
  }
  std::string ReadFileText() {
    std::ifstream in(file_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path dir_;
  std::string file_;
};

// Returns 0 when either the open or the query fails; rc then holds the error from whichever step
// failed.
DWORD QueryDword(HKEY root, const char* sub, const char* name, LONG* rc = nullptr) {
  HKEY key;
  LONG r = RegOpenKeyExA(root, sub, 0, KEY_READ, &key);
  DWORD value = 0, size = sizeof value, type = 0;
  if (r == ERROR_SUCCESS) {
    r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
  }
  if (rc) *rc = r;
  return value;
}

TEST_F(Registry, ValuesSurviveReopen) {
  HKEY key;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disp),
            ERROR_SUCCESS);
  // The file starts empty, so the first create makes the key, and the second create at 535 reports
  // that it already exists.
  EXPECT_EQ(disp, (DWORD)REG_CREATED_NEW_KEY);
  DWORD n = 0x00C0FFEE;
  ASSERT_EQ(RegSetValueExA(key, "decode.read_retry.num", 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 4),
            ERROR_SUCCESS);
  // sizeof counts bytes including the terminator, which is the size REG_SZ expects and the size
  // checked on read.
  const WCHAR path[] = u"C:\\Temp\\cap \"x\" \u00e9";
  ASSERT_EQ(RegSetValueExW(key, u"cordavex.decode.tempfilepath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                           sizeof path),
            ERROR_SUCCESS);
  const BYTE blob[] = {0x02, 0x00, 0x00, 0x00, 0xff, 0x10, 0x00};
  ASSERT_EQ(RegSetValueExA(key, "FilterData", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, (DWORD)REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);

  // Both the key path and the value name differ in case from how they were written, yet still
  // match.
  EXPECT_EQ(QueryDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\ombrevia\\zarn server\\settings", "DECODE.read_retry.num"),
            0x00C0FFEEu);

  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ombrevia\\Zarn Server\\Settings", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // A null buffer only reports the type and the byte size needed.
  ASSERT_EQ(RegQueryValueExW(key, u"cordavex.decode.tempfilepath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_SZ);
  EXPECT_EQ(size, sizeof path);
  WCHAR back[64];
  // A 4-byte buffer is too small, so the call fails with ERROR_MORE_DATA and sets small to the
  // full size needed.
  DWORD small = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"cordavex.decode.tempfilepath", nullptr, &type, reinterpret_cast<BYTE*>(back),
                             &small),
            ERROR_MORE_DATA);
  EXPECT_EQ(small, sizeof path);
  size = sizeof back;
  ASSERT_EQ(RegQueryValueExW(key, u"cordavex.decode.tempfilepath", nullptr, &type, reinterpret_cast<BYTE*>(back),
                             &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(back), std::u16string(path));
  char narrow[64];
  size = sizeof narrow;
  // The narrow query returns the string as UTF-8, so the single wide é comes back as the two bytes
  // C3 A9.
  ASSERT_EQ(RegQueryValueExA(key, "cordavex.decode.tempfilepath", nullptr, &type, reinterpret_cast<BYTE*>(narrow),
                             &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(narrow, "C:\\Temp\\cap \"x\" \xc3\xa9");
  BYTE blobBack[16];
  size = sizeof blobBack;
  ASSERT_EQ(RegQueryValueExA(key, "FilterData", nullptr, &type, blobBack, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_BINARY);
  ASSERT_EQ(size, sizeof blob);
  EXPECT_EQ(0, memcmp(blob, blobBack, sizeof blob));
  EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  std::string text = ReadFileText();
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00", 0), 0u);
  // The file is in the registry editor's text form, with a dword written as eight lowercase hex
  // digits.
  EXPECT_NE(text.find("\"decode.read_retry.num\"=dword:00c0ffee"), std::string::npos);
}

// A key written under HKEY_CLASSES_ROOT must be readable under
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
TEST_F(Registry, ClassesRootIsTheMachineClassesKey) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char module[] = "/opt/zarn/lib/libx.so";
  // A null value name sets the key's default value, which is read back below under the empty name.
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module), sizeof module),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "SOFTWARE\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  char buf[64];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, module);
  RegCloseKey(key);
}

TEST_F(Registry, EnumerateAndDelete) {
  HKEY key;
  for (const char* sub : {"Cat\\A", "Cat\\B", "Cat\\B\\Inner", "Cat\\C"}) {
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Cat", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::vector<std::string> names;
  char name[8];
  // cch goes in as the buffer size in characters and comes back as the name length without its
  // terminator; enumeration stops at ERROR_NO_MORE_ITEMS.
  for (DWORD i = 0;; i++) {
    DWORD cch = sizeof name;
    LONG rc = RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(cch, strlen(name));
    names.push_back(name);
  }
  // Only direct subkeys are listed, so B\Inner does not appear.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
  // One character leaves no room for "A" and its terminator.
  DWORD tiny = 1;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  // A plain delete refuses any key that still has subkeys; RegDeleteTreeA below removes B together
  // with Inner.
  EXPECT_EQ(RegDeleteKeyA(key, "B"), ERROR_ACCESS_DENIED);   // has a subkey
  EXPECT_EQ(RegDeleteKeyA(key, "A"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(key, "A"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeA(key, "B"), ERROR_SUCCESS);
  DWORD cch = sizeof name;
  // With A and B gone, C is now at index 0.
  ASSERT_EQ(RegEnumKeyExA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "C");
  RegCloseKey(key);

  DWORD one = 1;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Cat\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
  EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Cat\\B\\Inner", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x77)), ERROR_INVALID_HANDLE);
}

// Parent and forked child each write 60 values under distinct prefixes, opening and closing the
// key for every write; finding all 120 afterwards shows that neither process overwrote the other's
// additions.
TEST_F(Registry, ConcurrentWritersInTwoProcessesLoseNothing) {
  constexpr int kPerProcess = 60;
  auto writeMany = [](const char* prefix) {
    for (int i = 0; i < kPerProcess; i++) {
      HKEY key;
      if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        return false;
      DWORD v = static_cast<DWORD>(i);
      std::string name = std::string(prefix) + std::to_string(i);
      LONG rc = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
      RegCloseKey(key);
      if (rc != ERROR_SUCCESS) return false;
    }
    return true;
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running the test framework's exit handling a second time.
  if (child == 0) _exit(writeMany("child.") ? 0 : 1);
  EXPECT_TRUE(writeMany("parent."));
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* prefix : {"child.", "parent."}) {
    for (int i = 0; i < kPerProcess; i++) {
      LONG rc;
      DWORD v = QueryDword(HKEY_LOCAL_MACHINE, kSettings, (std::string(prefix) + std::to_string(i)).c_str(), &rc);
      ASSERT_EQ(rc, ERROR_SUCCESS) << prefix << i;
      EXPECT_EQ(v, static_cast<DWORD>(i));
    }
  }
}

TEST_F(Registry, MalformedFilesAreErrors) {
  // The cases lack the header, put a value before any key, give a three-digit dword, use non-hex
  // bytes, leave a key bracket open, leave a quoted name unterminated, or give a non-hex type.
  const char* cases[] = {
      "not a registry file\r\n",
      "Windows Registry Editor Version 5.00\r\n\r\n\"orphan\"=dword:00000001\r\n",
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=dword:123\r\n",
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=hex:zz\r\n",
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\X\r\n",
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"unterminated=\"a\"\r\n",
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=hex(zzzzzzzzzzzz):00\r\n",
  };
  for (const char* text : cases) {
    {
      std::ofstream out(file_, std::ios::binary | std::ios::trunc);
      out << text;
    }
    HKEY key;
    // Open and create both report ERROR_BADDB once the file cannot be parsed.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "X", 0, KEY_READ, &key), ERROR_BADDB) << text;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB)
        << text;
  }
  // A well-formed file written by hand, with a continued hex line and a comment, reads.
  {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    // LF endings, a comment line, a hex list continued by a trailing backslash onto an indented
    // line, and an "@" default value are all accepted.
    out << "Windows Registry Editor Version 5.00\n\n; comment\n[HKEY_LOCAL_MACHINE\\X]\n\"b\"=hex:01,02,\\\n  03\n"
           "@=\"default\"\n";
  }
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "X", 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE b[4];
  DWORD size = sizeof b;
  ASSERT_EQ(RegQueryValueExA(key, "b", nullptr, nullptr, b, &size), ERROR_SUCCESS);
  // Bytes 01 and 02 before the continuation and 03 after it make three bytes.
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(b[2], 3);
  RegCloseKey(key);
}

}  // namespace
