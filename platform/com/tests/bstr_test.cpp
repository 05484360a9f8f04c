/*
 * Checks the BSTR allocator: the byte-length prefix stored before the text, the terminator and the
 * alignment. It also checks null and empty strings, embedded nulls, byte-length strings, lengths
 * too large to allocate, and reallocation from text inside the string being replaced.
 */
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(Bstr, LengthPrefixAndTerminator) {
  BSTR s = SysAllocString(u"Korbpack");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 8u);
  EXPECT_EQ(SysStringByteLen(s), 16u);
  DWORD prefix;
  // The four bytes before the text hold the byte length: 8 chars × 2 = 16.
  memcpy(&prefix, reinterpret_cast<BYTE*>(s) - 4, 4);
  EXPECT_EQ(prefix, 16u);
  EXPECT_EQ(s[8], 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u);
  SysFreeString(s);
}

TEST(Bstr, NullAndEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  SysFreeString(empty);
}

TEST(Bstr, LenKeepsEmbeddedNullsAndZeroesWithoutSource) {
  const OLECHAR text[] = {u'a', 0, u'b', u'c'};
  BSTR s = SysAllocStringLen(text, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 4u);
  EXPECT_EQ(memcmp(s, text, sizeof text), 0);
  EXPECT_EQ(s[4], 0);
  SysFreeString(s);

  BSTR blank = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 5u);
  for (int i = 0; i <= 5; i++) EXPECT_EQ(blank[i], 0);
  SysFreeString(blank);
}

TEST(Bstr, ByteLenCountsBytesAndTerminates) {
  BSTR s = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  // Three bytes make one whole character (3 / 2, rounded down).
  EXPECT_EQ(SysStringLen(s), 1u);
  const char* bytes = reinterpret_cast<const char*>(s);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  // Two zero bytes follow the text, a full char16_t terminator past an odd length.
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[4], 0);
  SysFreeString(s);
}

TEST(Bstr, AbsurdLengthsFailCleanly) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReAllocReplacesEvenFromItsOwnText) {
  BSTR s = SysAllocString(u"first value");
  ASSERT_TRUE(SysReAllocString(&s, u"second"));
  EXPECT_EQ(std::u16string(s), u"second");
  // The source lies inside the string being replaced; the result is its tail.
  ASSERT_TRUE(SysReAllocString(&s, s + 3));   // from inside the old string
  EXPECT_EQ(std::u16string(s), u"ond");
  EXPECT_EQ(SysStringLen(s), 3u);
  ASSERT_TRUE(SysReAllocString(&s, nullptr));
  EXPECT_EQ(s, nullptr);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

}  // namespace
