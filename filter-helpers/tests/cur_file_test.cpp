/*
 * Tests GetCurFile. With no stored name it hands out null and a zeroed media type; otherwise it
 * hands out a task-allocated copy of the name. A null name out-pointer gives E_POINTER. In a child
 * process whose address space is capped, a copy that cannot be allocated gives E_OUTOFMEMORY and a
 * null name.
 */
#include "CurFile.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

AM_MEDIA_TYPE FilledMediaType() {
  AM_MEDIA_TYPE mt;
  // Filled with 0xAB, so a zero result shows that GetCurFile wrote every byte.
  std::memset(&mt, 0xAB, sizeof mt);
  return mt;
}

bool IsZero(const AM_MEDIA_TYPE& mt) {
  const AM_MEDIA_TYPE zero{};
  return std::memcmp(&mt, &zero, sizeof mt) == 0;
}

TEST(GetCurFile, NoFileGivesNullNameAndZeroedType) {
  // A non-null sentinel, so the check below proves the function wrote null rather than leaving the
  // pointer alone.
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
  AM_MEDIA_TYPE mt = FilledMediaType();
  EXPECT_EQ(GetCurFile(nullptr, &name, &mt), S_OK);
  EXPECT_EQ(name, nullptr);
  EXPECT_TRUE(IsZero(mt));
  EXPECT_EQ(mt.majortype, GUID_NULL);
}

TEST(GetCurFile, HandsOutACopy) {
  const WCHAR stored[] = u"/media/clips/A001C002.kemu";
  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE mt = FilledMediaType();
  ASSERT_EQ(GetCurFile(stored, &name, &mt), S_OK);
  ASSERT_NE(name, nullptr);
  // A different pointer holding equal text shows the name was copied rather than passed through.
  EXPECT_NE(name, stored);
  EXPECT_EQ(std::u16string(name), std::u16string(stored));
  EXPECT_TRUE(IsZero(mt));
  CoTaskMemFree(name);
  // Without a media type only the name is handed out.
  ASSERT_EQ(GetCurFile(u"", &name, nullptr), S_OK);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name[0], 0);
  CoTaskMemFree(name);
}

TEST(GetCurFile, NullOutPointer) {
  AM_MEDIA_TYPE mt = FilledMediaType();
  EXPECT_EQ(GetCurFile(u"x", nullptr, &mt), E_POINTER);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// In a child process whose address space is capped just above what it uses, a name too large to copy makes the
// task allocator fail.
void CopyUnderAddressLimit() {
  // 64 Mi UTF-16 characters, or 128 MiB, allocated before the size is measured so that only the
  // copy has to fit in the headroom.
  const std::u16string stored(64 << 20, u'a');
  long pages = 0;
  // The first field of statm is the process's total size in pages.
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages == 0) std::_Exit(2);
  // The current size plus 32 MiB leaves room for the call itself but not for a second 128 MiB
  // string.
  const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (32 << 20);
  const rlimit cap{limit, limit};
  if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(3);
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
  const HRESULT hr = GetCurFile(stored.c_str(), &name, nullptr);
  // _Exit skips destructors in the child. Codes 2 and 3 mark setup failures and 1 marks a wrong
  // result.
  std::_Exit(hr == E_OUTOFMEMORY && name == nullptr ? 0 : 1);
}

TEST(GetCurFile, FailedCopyIsAFailure) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocator does not return null";
  // The threadsafe style re-runs the test binary for the child instead of forking the running
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CopyUnderAddressLimit(), testing::ExitedWithCode(0), "");
}

}  // namespace
