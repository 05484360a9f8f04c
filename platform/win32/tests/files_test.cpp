#include <windows.h>

#include "peer_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, on the disk the build lives on (tmpfs may treat O_DIRECT differently).
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::current_path() / "files-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    m_dir = templ;
  }
  void TearDown() override {
    ForceBufferedFallbackForTestsOff();
    chmod(m_dir.c_str(), 0755);
    fs::remove_all(m_dir);
  }
  static void ForceBufferedFallbackForTestsOff() { win32::ForceBufferedFallbackForTests(false); }

  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  static void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string m_dir;
};

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

TEST_F(FilesTest, CreationDispositions) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
    bool keepsContent;
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, false},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, true},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, false},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, false},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, false},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, true},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, false},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, true},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, false},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("disposition " + std::to_string(c.disposition) + (c.exists ? " on a file" : " on nothing"));
    const std::string path = Path("d" + std::to_string(n++));
    if (c.exists) WriteText(path, "content");
    SetLastError(12345);
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (c.exists) {
      EXPECT_EQ(ReadAll(path), c.keepsContent ? "content" : "");
    }
    EXPECT_EQ(fs::exists(path), c.exists || c.opens);
  }

  EXPECT_EQ(Open(Path("missing/f"), GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open(m_dir, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // Backslashes separate folders, as on Windows.
  std::string windowsStyle = m_dir + "\\back";
  HANDLE h = Open(windowsStyle, GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(fs::exists(Path("back")));
}

TEST_F(FilesTest, ReadWriteSeekAndSize) {
  const std::string path = Path("rw");
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, 10, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(ReadFile(h, buf, 10, &n, nullptr));   // at the end: success with nothing
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  EXPECT_EQ(SetFilePointer(h, -7, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 6u);   // a failed move leaves the pointer

  // 64-bit positions: a sparse byte past 5 GB.
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(h, 0x40000000, &high, FILE_BEGIN), 0x40000000u);
  EXPECT_EQ(high, 1);
  ASSERT_TRUE(WriteFile(h, "x", 1, &n, nullptr));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 0x40000001u);
  EXPECT_EQ(sizeHigh, 1u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 0x140000001LL);
  // Without a high part the result must fit 32 bits.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

  // SetEndOfFile cuts and grows at the pointer; grown bytes read as zeros.
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER to;
  to.QuadPart = 8192;
  ASSERT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  ASSERT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(ReadAll(path), "hello" + std::string(8192 - 5, '\0'));
}

TEST_F(FilesTest, AccessIsWhatTheHandleAskedFor) {
  const std::string path = Path("access");
  WriteText(path, "abc");
  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  HANDLE writer = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char c;
  DWORD n;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_FALSE(ReadFile(writer, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CloseHandle(reader);
  CloseHandle(writer);
  EXPECT_FALSE(ReadFile(reader, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(ReadAll(path), "abc");
}

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

TEST_F(FilesTest, ShareModesDecideSecondOpens) {
  struct Case {
    const char* what;
    DWORD access1, share1, access2, share2;
    bool allowed;
  } cases[] = {
      {"spool writer, then its reader", W, SR, R, SW, true},
      {"capture writer, then the finished probe", W, SRW, W, SR, false},
      {"file reader, then the finished probe", R, SRW, W, SR, true},
      {"probe, then a writer sharing all", W, SR, W, SRW, false},
      {"exclusive reader, then a reader", R, 0, R, SRW, false},
      {"reader sharing read, then a reader sharing read", R, SR, R, SR, true},
      {"two writers sharing all", RW, SRW, RW, SRW, true},
      {"writer not sharing read, then a reader", W, SW, R, SRW, false},
      {"reader, then a reader that denies writing", R, SRW, R, SR, true},
      {"attributes only, then an exclusive reader", 0, 0, R, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("share");
    WriteText(path, "data");
    HANDLE first = Open(path, c.access1, c.share1);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(path, c.access2, c.share2);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.allowed);
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
    second = Open(path, c.access2, c.share2);   // nothing holds the file any more
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(second);
  }
}

TEST_F(FilesTest, RefusedOverwriteLeavesTheFile) {
  const std::string path = Path("kept");
  WriteText(path, "precious");
  HANDLE holder = Open(path, R, SR);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(path, W, SRW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(CopyFileA(Path("kept").c_str(), path.c_str(), FALSE));   // a copy onto itself
  CloseHandle(holder);
  EXPECT_EQ(ReadAll(path), "precious");
}

TEST_F(FilesTest, DeleteAndMoveNeedShareDelete) {
  const std::string path = Path("busy");
  WriteText(path, "x");
  HANDLE h = Open(path, R, SRW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExA(path.c_str(), Path("moved").c_str(), 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(fs::exists(path));
  CloseHandle(h);

  h = Open(path, R, SRW | FILE_SHARE_DELETE);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  CloseHandle(h);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

// The KEMU reader's finished test: can the file be opened for writing while sharing read only?
bool CanOpenForWriting(const std::string& path) {
  HANDLE h = Open(path, GENERIC_WRITE, FILE_SHARE_READ);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

TEST_F(FilesTest, WriterInAnotherProcessHoldsTheFile) {
  const std::string path = Path("growing.kemu");
  {
    CPeerProcess writer({"hold", path});
    ASSERT_EQ(writer.ReadLine(), "held");
    EXPECT_FALSE(CanOpenForWriting(path));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    writer.WriteLine("close");
    ASSERT_EQ(writer.ReadLine(), "closed");
    EXPECT_TRUE(CanOpenForWriting(path));
    EXPECT_EQ(writer.Wait(), 0);
  }
  // A writer that dies lets go of the file with it.
  CPeerProcess writer({"hold", path});
  ASSERT_EQ(writer.ReadLine(), "held");
  EXPECT_FALSE(CanOpenForWriting(path));
  writer.Kill();
  EXPECT_TRUE(CanOpenForWriting(path));
}

std::vector<BYTE> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<BYTE> bytes(n);
  for (auto& b : bytes) b = static_cast<BYTE>(gen());
  return bytes;
}

TEST_F(FilesTest, UnbufferedWritesMatchBufferedOnes) {
  const std::vector<DWORD> blocks = {win32::kSectorSize, 16 * win32::kSectorSize, 128 * win32::kSectorSize};
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "buffered fallback" : "direct I/O where the file system allows it");
    win32::ForceBufferedFallbackForTests(fallback);
    const std::string unbufferedPath = Path(fallback ? "u-fallback" : "u-direct");
    const std::string bufferedPath = Path("b");
    HANDLE u = Open(unbufferedPath, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING);
    HANDLE b = Open(bufferedPath, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    ASSERT_NE(u, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    if (fallback) {
      EXPECT_FALSE(win32::IsDirectIo(u));
    }
    unsigned seed = 1;
    for (DWORD size : blocks) {
      const std::vector<BYTE> data = RandomBytes(size, seed++);
      auto* aligned = static_cast<BYTE*>(win32::AllocSectorAligned(size));
      ASSERT_NE(aligned, nullptr);
      std::copy(data.begin(), data.end(), aligned);
      DWORD n = 0;
      EXPECT_TRUE(WriteFile(u, aligned, size, &n, nullptr));
      EXPECT_EQ(n, size);
      EXPECT_TRUE(WriteFile(b, data.data(), size, &n, nullptr));
      win32::FreeSectorAligned(aligned);
    }
    CloseHandle(u);
    CloseHandle(b);
    const std::string written = ReadAll(unbufferedPath);
    EXPECT_EQ(written.size(), 145u * win32::kSectorSize);
    EXPECT_TRUE(written == ReadAll(bufferedPath));

    // And read back unbuffered, as the spool reader does.
    HANDLE r = Open(unbufferedPath, GENERIC_READ, FILE_SHARE_WRITE, OPEN_EXISTING,
                    FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    const DWORD capacity = 256 * win32::kSectorSize;
    auto* in = static_cast<BYTE*>(win32::AllocSectorAligned(capacity));
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(r, in, capacity, &n, nullptr));
    EXPECT_EQ(n, written.size());
    EXPECT_EQ(std::memcmp(written.data(), in, written.size()), 0);
    win32::FreeSectorAligned(in);
    CloseHandle(r);
  }
}

TEST_F(FilesTest, UnalignedUnbufferedCallsFail) {
  const std::string path = Path("unaligned");
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto* buffer = static_cast<BYTE*>(win32::AllocSectorAligned(4 * win32::kSectorSize));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, buffer, win32::kSectorSize, &n, nullptr));
  struct Case {
    const char* what;
    DWORD position;
    BYTE* address;
    DWORD size;
  } cases[] = {
      {"unaligned address", win32::kSectorSize, buffer + 1, win32::kSectorSize},
      {"partial sector", win32::kSectorSize, buffer, win32::kSectorSize + 512},
      {"unaligned position", 512, buffer, win32::kSectorSize},
      {"small write", win32::kSectorSize, buffer, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetFilePointer(h, static_cast<LONG>(c.position), nullptr, FILE_BEGIN);
    EXPECT_FALSE(WriteFile(h, c.address, c.size, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(ReadFile(h, c.address, c.size, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
  win32::FreeSectorAligned(buffer);
  CloseHandle(h);
  EXPECT_EQ(fs::file_size(path), win32::kSectorSize);
}

TEST_F(FilesTest, TempFileNamesAreUniqueFiles) {
  std::set<std::string> names;
  for (int i = 0; i < 50; i++) {
    char name[MAX_PATH];
    const UINT unique = GetTempFileNameA(m_dir.c_str(), "fj", 0, name);
    ASSERT_NE(unique, 0u);
    EXPECT_TRUE(fs::is_regular_file(name));
    EXPECT_EQ(fs::file_size(name), 0u);
    const std::string base = fs::path(name).filename().string();
    EXPECT_EQ(base.rfind("fj", 0), 0u) << base;
    EXPECT_EQ(base.substr(base.size() - 4), ".TMP");
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  // With a number given, only the name is made.
  char name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA((m_dir + "\\").c_str(), "prefix", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(std::string(name), Path("pre1A2B.TMP"));
  EXPECT_FALSE(fs::exists(name));

  WCHAR wide[MAX_PATH];
  const std::u16string folder = win32::Utf8ToWide(m_dir);
  ASSERT_NE(GetTempFileNameW(folder.c_str(), u"fj", 0, wide), 0u);
  EXPECT_TRUE(fs::exists(win32::WideToUtf8(wide)));

  EXPECT_EQ(GetTempFileNameA(Path("missing").c_str(), "fj", 0, name), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);
  const std::string deep = Path(std::string(250, 'd'));   // no room left for the name
  ASSERT_TRUE(fs::create_directory(deep));
  EXPECT_EQ(GetTempFileNameA(deep.c_str(), "fj", 0, name), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUFFER_OVERFLOW);
  EXPECT_TRUE(fs::is_empty(deep));
}

TEST_F(FilesTest, TempPathFollowsTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", m_dir.c_str(), 1);
  char path[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, path);
  EXPECT_EQ(std::string(path), m_dir + "/");
  EXPECT_EQ(n, m_dir.size() + 1);
  EXPECT_EQ(GetTempPathA(3, path), m_dir.size() + 2);   // too small: the size needed, with the terminator
  WCHAR wide[MAX_PATH];
  EXPECT_EQ(GetTempPathW(MAX_PATH, wide), n);
  if (saved) {
    setenv("TMPDIR", savedValue.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST_F(FilesTest, FindMatchesWildcardsAndSurvivesDeletion) {
  for (const char* f : {"fj1.TMP", "fj2.TMP.debug", "FJ3.tmp", "other.txt", "noext", "fox", "axxbyyc"})
    WriteText(Path(f), "");
  auto find = [&](const std::string& pattern) {
    std::set<std::string> found;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((m_dir + "\\" + pattern).c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
      found.insert(data.cFileName);
    } while (FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return found;
  };
  using Names = std::set<std::string>;
  EXPECT_EQ(find("fj*"), (Names{"fj1.TMP", "fj2.TMP.debug", "FJ3.tmp"}));
  EXPECT_EQ(find("*.tmp"), (Names{"fj1.TMP", "FJ3.tmp"}));
  EXPECT_EQ(find("f?x"), (Names{"fox"}));
  EXPECT_EQ(find("a*b*c"), (Names{"axxbyyc"}));
  EXPECT_TRUE(find("*.*").count("noext"));
  EXPECT_TRUE(find("zz*").empty());
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  // The stale spool clean-up: delete what the search finds while it goes on. A spool that a running
  // capture writes (no FILE_SHARE_DELETE) survives it.
  HANDLE running = Open(Path("fj1.TMP"), GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  WIN32_FIND_DATAW data;
  const std::u16string pattern = win32::Utf8ToWide(m_dir + "\\fj*");
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int deleted = 0;
  do {
    EXPECT_EQ(data.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_NORMAL);
    const std::u16string full = win32::Utf8ToWide(m_dir) + u"\\" + data.cFileName;
    deleted += DeleteFileW(full.c_str()) ? 1 : 0;
  } while (FindNextFileW(h, &data));
  FindClose(h);
  CloseHandle(running);
  EXPECT_EQ(deleted, 2);
  EXPECT_TRUE(fs::exists(Path("fj1.TMP")));
  EXPECT_TRUE(fs::exists(Path("other.txt")));

  WIN32_FIND_DATAA a;
  EXPECT_EQ(FindFirstFileA(Path("missing/*").c_str(), &a), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, CopyMoveAndAttributes) {
  const std::string a = Path("a"), b = Path("b"), c = Path("c");
  WriteText(a, "first");
  WriteText(b, "second");
  EXPECT_FALSE(CopyFileA(a.c_str(), b.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadAll(b), "second");
  EXPECT_TRUE(CopyFileA(a.c_str(), b.c_str(), FALSE));
  EXPECT_EQ(ReadAll(b), "first");
  EXPECT_FALSE(CopyFileA(Path("none").c_str(), c.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(c));

  EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  WriteText(a, "third");
  EXPECT_TRUE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadAll(b), "third");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(MoveFileExA(b.c_str(), c.c_str(), 0));
  EXPECT_EQ(ReadAll(c), "third");

  EXPECT_EQ(GetFileAttributesA(c.c_str()), (DWORD)FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA(m_dir.c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  chmod(c.c_str(), 0444);
  EXPECT_EQ(GetFileAttributesA(c.c_str()), (DWORD)FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(GetFileAttributesA(a.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileA(m_dir.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

}  // namespace
