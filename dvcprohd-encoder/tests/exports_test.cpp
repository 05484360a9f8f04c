// The deliverable as a host sees it: linked through the public header, exporting the five functions only.
#include <centcore.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

std::set<std::string> Symbols(const std::string& nmArguments) {
  std::set<std::string> symbols;
  FILE* p = popen(("nm " + nmArguments + " --format=just-symbols 2>/dev/null | c++filt").c_str(), "r");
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
  EXPECT_EQ(Symbols("-D --defined-only " + library), expected);
}

// Loading the library must not run vector instructions: the processor check comes first, in open. The units
// built for SSSE3, AVX2, AVX-VNNI and AVX-512 therefore have no static initialisers.
TEST(Exports, VectorUnitsRunNothingAtLoad) {
  const std::string archive = std::string(getenv("ZARN_BUILD_DIR")) + "/archive/libzarn_centcore.a";
  const std::set<std::string> symbols = Symbols("--defined-only " + archive);
  ASSERT_TRUE(symbols.count("centcore::kSsse3Dsp")) << "archive not found or renamed: " << archive;
  for (const std::string& s : symbols) {
    EXPECT_EQ(s.find("_GLOBAL__sub_I_dsp_ssse3"), std::string::npos) << s;
    EXPECT_EQ(s.find("_GLOBAL__sub_I_dsp_avx2"), std::string::npos) << s;
    EXPECT_EQ(s.find("_GLOBAL__sub_I_dsp_avxvnni"), std::string::npos) << s;
    EXPECT_EQ(s.find("_GLOBAL__sub_I_dsp_avx512"), std::string::npos) << s;
  }
}

TEST(Exports, HostCanLinkAndCall) {
  EXPECT_EQ(DVCPROHDGetCompressSize(DVCPROHD1080i50), 576000);
  EXPECT_EQ(DVCPROHDGetImageSize(DVCPROHD720p50, 1), 1843200);
  void* h = DVCPROHDOpenEncoder(DVCPROHD720p60, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(DVCPROHDCloseEncoder(h), 0);
}

}  // namespace
