#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(CodePages, AnsiIsUtf8RoundTrip) {
  const char* text = "Caf\xc3\xa9 \xf0\x9f\x8e\xac";   // a BMP character and one outside it
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  ASSERT_EQ(n, 8);   // 5 + surrogate pair + terminator
  WCHAR wide[8];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 8), 8);
  EXPECT_EQ(wide[3], u'\u00e9');
  EXPECT_EQ(wide[5], 0xD83C);
  EXPECT_EQ(wide[7], 0);
  char back[32];
  int m = WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, sizeof back, nullptr, nullptr);
  EXPECT_EQ(m, 11);
  EXPECT_STREQ(back, text);
}

TEST(CodePages, ErrorsAsOnWindows) {
  WCHAR small[2];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, small, 2), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\xff", 2, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
  // Without the flag an invalid byte becomes U+FFFD.
  WCHAR out[2];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xff", 2, out, 2), 2);
  EXPECT_EQ(out[1], 0xFFFD);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, out, 2), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(CodePages, ExplicitLengthsConvertNoTerminator) {
  const WCHAR w[] = u"xyz";
  char buf[8] = {'#', '#', '#', '#'};
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w, 2, buf, sizeof buf, nullptr, nullptr), 2);
  EXPECT_EQ(std::string(buf, 3), "xy#");
}

}  // namespace
