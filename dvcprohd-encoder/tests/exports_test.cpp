// The deliverable as a host sees it: linked through the public header, exporting the five functions only.
#include <centcore.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> symbols;
  FILE* p = popen(("nm -D --defined-only --format=just-symbols " + library + " | c++filt").c_str(), "r");
  if (!p) return symbols;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) symbols.insert(s);
  }
  pclose(p);
  return symbols;
}

TEST(Exports, OnlyTheFiveFunctionsWithTheirSignatures) {
  const std::string library = std::string(getenv("ZARN_BUILD_DIR")) + "/lib/libcentcore.so";
  const std::set<std::string> expected = {
      "DVCPROHDOpenEncoder(CompressionType, int)",
      "DVCPROHDEncodeAFrame(void*, unsigned char*, unsigned char*, unsigned long, int, int)",
      "DVCPROHDGetCompressSize(CompressionType)",
      "DVCPROHDGetImageSize(CompressionType, int)",
      "DVCPROHDCloseEncoder(void*)",
  };
  EXPECT_EQ(DefinedDynamicSymbols(library), expected);
}

TEST(Exports, HostCanLinkAndCall) {
  EXPECT_EQ(DVCPROHDGetCompressSize(DVCPROHD1080i50), 576000);
  EXPECT_EQ(DVCPROHDGetImageSize(DVCPROHD720p50, 1), 1843200);
  void* h = DVCPROHDOpenEncoder(DVCPROHD720p60, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(DVCPROHDCloseEncoder(h), 0);
}

}  // namespace
