// The 4:2:2 conversions: worked values, argument checks, and every variant against the formulas it follows,
// exhaustively over the 8-bit inputs and on random pictures framed by guard bytes.
#include "PixelConversionRows.h"
#include "centunpack/PixelConversionVariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bgr = std::array<int, 3>;

int Clamp(int value) { return std::clamp(value, 0, 255); }

// The generic formulas: studio-range BT.709 to full-range RGB in fractions of 65536, rounded to nearest,
// arithmetic shifts.
Bgr GenericFormula(int y, int cb, int cr) {
  const int u = cb - 128, v = cr - 128, luma = (y - 16) * 76309;
  return {Clamp((luma + 138438 * u + 32768) >> 16), Clamp((luma - 13975 * u - 34925 * v + 32768) >> 16),
          Clamp((luma + 117489 * v + 32768) >> 16)};
}

// The block formulas: 16-bit lanes, luma less 16 and chroma scaled by 128, mulhi rounding down, results in
// sixteenths.
int MulHi(int a, int k) { return (a * k) >> 16; }
Bgr BlockFormula(int y, int cb, int cr) {
  const int u = (cb - 128) * 128, v = (cr - 128) * 128, luma = MulHi((y - 16) * 128, 9539);
  return {Clamp((luma + MulHi(u, 17305) + 8) >> 4), Clamp((luma + MulHi(u, -1747) + MulHi(v, -4366) + 8) >> 4),
          Clamp((luma + MulHi(v, 14686) + 8) >> 4)};
}

bool Supported(int entry) { return PixelConvVariantSupported(entry); }

std::string EntryName(int entry) { return "entry " + std::to_string(entry); }

// A picture inside a buffer with guard bytes before, between and after its rows.
struct GuardedPicture {
  GuardedPicture(int step, int height, uint8_t fill)
      : step(step), bytes(kGuard * 2 + static_cast<size_t>(step) * height, fill) {}
  uint8_t* Rows() { return bytes.data() + kGuard; }
  static constexpr size_t kGuard = 64;
  int step;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> UyvyOfGroups(const std::vector<std::array<uint8_t, 4>>& groups) {
  std::vector<uint8_t> src;
  for (const auto& group : groups) src.insert(src.end(), group.begin(), group.end());
  return src;
}

TEST(PixelConversionsTest, WorkedGroupsGiveTheirPixelsInEveryEntry) {
  struct Case {
    std::array<uint8_t, 4> group;   // Cb Y0 Cr Y1
    std::array<uint8_t, 6> generic;
    std::array<uint8_t, 6> block;
  };
  const Case cases[] = {
      // Studio black and white become full-range black and white.
      {{128, 16, 128, 235}, {0, 0, 0, 255, 255, 255}, {0, 0, 0, 255, 255, 255}},
      {{255, 255, 255, 0}, {255, 184, 255, 250, 0, 209}, {255, 183, 255, 250, 0, 209}},
      {{0, 100, 21, 0}, {0, 182, 0, 0, 66, 0}, {0, 182, 0, 0, 66, 0}},
  };
  for (const Case& c : cases) {
    // Eight pixels: a whole block, so the block variants use their own arithmetic.
    const std::vector<uint8_t> src = UyvyOfGroups({c.group, c.group, c.group, c.group});
    for (int entry = 0; entry < kPixelConvVariantCount; entry++) {
      if (!Supported(entry)) continue;
      std::vector<uint8_t> dst(24, 0xEE);
      ASSERT_EQ(kUyvyToBgr24Variants[entry](src.data(), 16, dst.data(), 24, 8, 1), kPixelConvOk);
      const auto& expected = entry == 0 ? c.generic : c.block;
      for (int pixel = 0; pixel < 8; pixel++) {
        for (int i = 0; i < 3; i++) {
          EXPECT_EQ(dst[pixel * 3 + i], expected[(pixel % 2) * 3 + i])
              << EntryName(entry) << " group " << int(c.group[0]) << "," << int(c.group[1]) << " pixel " << pixel;
        }
      }
    }
  }
  // The entry point runs entry 0.
  ASSERT_EQ(PixelConvVariantIndex, 0);
  const std::vector<uint8_t> src =
      UyvyOfGroups({{255, 255, 255, 0}, {255, 255, 255, 0}, {255, 255, 255, 0}, {255, 255, 255, 0}});
  std::vector<uint8_t> dst(24);
  ASSERT_EQ(ConvertUyvyToBgr24(src.data(), 16, dst.data(), 24, 8, 1), kPixelConvOk);
  EXPECT_EQ(dst[1], 184);
}

TEST(PixelConversionsTest, OddLastPixelTakesTheRedDifferenceOfThePairBefore) {
  // Width 3: Cb Y0 Cr Y1 | Cb2 Y2. Width 1: Cb Y, the Cb standing in for Cr as well.
  const std::vector<uint8_t> three = {90, 100, 200, 110, 30, 120};
  const std::vector<uint8_t> one = {60, 150};
  for (int entry = 0; entry < kPixelConvVariantCount; entry++) {
    if (!Supported(entry)) continue;
    SCOPED_TRACE(EntryName(entry));
    std::vector<uint8_t> dst(9, 0);
    ASSERT_EQ(kUyvyToBgr24Variants[entry](three.data(), 6, dst.data(), 9, 3, 1), kPixelConvOk);
    const Bgr third = GenericFormula(120, 30, 200);
    EXPECT_EQ((Bgr{dst[6], dst[7], dst[8]}), third);
    ASSERT_EQ(kUyvyToBgr24Variants[entry](one.data(), 2, dst.data(), 3, 1, 1), kPixelConvOk);
    EXPECT_EQ((Bgr{dst[0], dst[1], dst[2]}), GenericFormula(150, 60, 60));
  }
}

TEST(PixelConversionsTest, ArgumentsAreCheckedPointersFirst) {
  struct Case {
    bool nullSrc, nullDst;
    int width, height;
    PixelConvStatus toBgr, toUyvy;
  };
  const Case cases[] = {
      {true, false, 0, 1, kPixelConvNullPointer, kPixelConvNullPointer},
      {false, true, 0, 0, kPixelConvNullPointer, kPixelConvNullPointer},
      {false, false, 0, 1, kPixelConvBadSize, kPixelConvBadSize},
      {false, false, 2, 0, kPixelConvBadSize, kPixelConvBadSize},
      {false, false, 2, -1, kPixelConvBadSize, kPixelConvBadSize},
      {false, false, -2, 1, kPixelConvBadSize, kPixelConvBadSize},
      {false, false, 1, 1, kPixelConvOk, kPixelConvBadSize},
      {false, false, 2, 1, kPixelConvOk, kPixelConvOk},
  };
  std::vector<uint8_t> src(64, 0x80), dst(64, 0x55);
  for (const Case& c : cases) {
    const uint8_t* s = c.nullSrc ? nullptr : src.data();
    uint8_t* d = c.nullDst ? nullptr : dst.data();
    for (int entry = 0; entry < kPixelConvVariantCount; entry++) {
      if (!Supported(entry)) continue;
      SCOPED_TRACE(EntryName(entry) + " width " + std::to_string(c.width) + " height " + std::to_string(c.height));
      std::fill(dst.begin(), dst.end(), 0x55);
      EXPECT_EQ(kUyvyToBgr24Variants[entry](s, 8, d, 8, c.width, c.height), c.toBgr);
      if (c.toBgr != kPixelConvOk) {
        EXPECT_EQ(dst, std::vector<uint8_t>(64, 0x55));
      }
      std::fill(dst.begin(), dst.end(), 0x55);
      EXPECT_EQ(kYuy2ToUyvyVariants[entry](s, 8, d, 8, c.width, c.height), c.toUyvy);
      if (c.toUyvy != kPixelConvOk) {
        EXPECT_EQ(dst, std::vector<uint8_t>(64, 0x55));
      }
    }
  }
}

TEST(PixelConversionsTest, ReorderOfAnOddWidthLeavesTheLastTwoBytes) {
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};
  for (int entry = 0; entry < kPixelConvVariantCount; entry++) {
    if (!Supported(entry)) continue;
    std::vector<uint8_t> dst(6, 0xEE);
    ASSERT_EQ(kYuy2ToUyvyVariants[entry](src.data(), 6, dst.data(), 6, 3, 1), kPixelConvOk);
    EXPECT_EQ(dst, (std::vector<uint8_t>{2, 1, 4, 3, 0xEE, 0xEE})) << EntryName(entry);
  }
}

// Every (Y, Cb, Cr): rows of 256 pixels Y = 0..255 under one Cb, Cr pair, one row per pair.
class ExhaustiveColourTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 256, kHeight = 65536;
  static void SetUpTestSuite() {
    s_src = new std::vector<uint8_t>(static_cast<size_t>(kWidth) * 2 * kHeight);
    for (int row = 0; row < kHeight; row++) {
      uint8_t* s = s_src->data() + static_cast<size_t>(row) * kWidth * 2;
      for (int x = 0; x < kWidth; x += 2) {
        s[x * 2] = static_cast<uint8_t>(row >> 8);   // Cb
        s[x * 2 + 1] = static_cast<uint8_t>(x);
        s[x * 2 + 2] = static_cast<uint8_t>(row);    // Cr
        s[x * 2 + 3] = static_cast<uint8_t>(x + 1);
      }
    }
  }
  static void TearDownTestSuite() { delete s_src; }
  static std::vector<uint8_t> Convert(int entry) {
    std::vector<uint8_t> dst(static_cast<size_t>(kWidth) * 3 * kHeight);
    EXPECT_EQ(kUyvyToBgr24Variants[entry](s_src->data(), kWidth * 2, dst.data(), kWidth * 3, kWidth, kHeight),
              kPixelConvOk);
    return dst;
  }
  static const uint8_t* Pixel(const std::vector<uint8_t>& dst, int y, int cb, int cr) {
    return dst.data() + (static_cast<size_t>(cb * 256 + cr) * kWidth + y) * 3;
  }
  static std::vector<uint8_t>* s_src;
};
std::vector<uint8_t>* ExhaustiveColourTest::s_src = nullptr;

// Exact BT.709: studio-range luma 16..235 and colour differences 16..240 around 128 to full-range RGB, in
// doubles from the standard's two luma weights, clamped as 8 bits hold it.
std::array<double, 3> ExactBt709(int y, int cb, int cr) {
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const double luma = (y - 16) * 255.0 / 219.0, u = (cb - 128) * 255.0 / 224.0, v = (cr - 128) * 255.0 / 224.0;
  const double r = luma + 2 * (1 - kr) * v, b = luma + 2 * (1 - kb) * u;
  const double g = luma - 2 * (1 - kb) * kb / kg * u - 2 * (1 - kr) * kr / kg * v;
  auto clamp = [](double x) { return std::clamp(x, 0.0, 255.0); };
  return {clamp(b), clamp(g), clamp(r)};
}

// The error of one entry's output against exact BT.709 over every (Y, Cb, Cr).
struct ErrorAgainstExact {
  double worst = 0, sum = 0;
  long count = 0;
  void Add(int out, double exact) {
    const double e = out - exact;
    worst = std::max(worst, std::abs(e));
    sum += e;
    count++;
  }
  double Mean() const { return count ? sum / static_cast<double>(count) : 0; }
};

TEST_F(ExhaustiveColourTest, EachEntryFollowsItsFormulasAndExactBt709) {
  const std::vector<uint8_t> generic = Convert(0);
  std::vector<uint8_t> block;
  for (int entry = 1; entry < kPixelConvVariantCount; entry++) {
    if (!Supported(entry)) continue;
    std::vector<uint8_t> out = Convert(entry);
    if (block.empty()) {
      block = std::move(out);
    } else {
      EXPECT_TRUE(out == block) << EntryName(entry) << " differs from the other block variants";
    }
  }
  ASSERT_FALSE(block.empty());

  long formulaMismatches = 0;
  ErrorAgainstExact genericError, blockError;
  for (int cb = 0; cb < 256; cb++) {
    for (int cr = 0; cr < 256; cr++) {
      for (int y = 0; y < 256; y++) {
        const uint8_t* g = Pixel(generic, y, cb, cr);
        const uint8_t* b = Pixel(block, y, cb, cr);
        const Bgr gf = GenericFormula(y, cb, cr), bf = BlockFormula(y, cb, cr);
        const std::array<double, 3> exact = ExactBt709(y, cb, cr);
        for (int i = 0; i < 3; i++) {
          formulaMismatches += (g[i] != gf[i]) + (b[i] != bf[i]);
          genericError.Add(g[i], exact[i]);
          blockError.Add(b[i], exact[i]);
        }
      }
    }
  }
  EXPECT_EQ(formulaMismatches, 0);
  // The generic entry rounds to nearest: half a level, and what 16-bit fractions of the coefficients add at
  // the ends of the range.
  EXPECT_LE(genericError.worst, 0.505);
  EXPECT_NEAR(genericError.Mean(), 0, 0.002);
  // The block variants round down inside their 16-bit lanes: within one level, biased low by little.
  EXPECT_LT(blockError.worst, 1.0);
  EXPECT_NEAR(blockError.Mean(), 0, 0.05);
  std::printf("against exact BT.709: generic worst %.4f mean %+.5f, block worst %.4f mean %+.5f\n",
              genericError.worst, genericError.Mean(), blockError.worst, blockError.Mean());
}

// Random pictures of many shapes: each entry against the scalar formulas, guard bytes included.
TEST(PixelConversionsTest, EveryEntryMatchesItsReferenceInsideGuardBytes) {
  std::mt19937 random(20);
  const int widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1280};
  for (int width : widths) {
    for (int gap : {0, 5, 16}) {
      const int height = 3;
      const int srcStep = width * 2 + (gap + 1) % 7, dstStep = width * 3 + gap;
      std::vector<uint8_t> src(static_cast<size_t>(srcStep) * height);
      for (uint8_t& byte : src) byte = static_cast<uint8_t>(random());

      // The reference: block formulas over the whole blocks of 8 in block entries, the generic ones elsewhere.
      auto reference = [&](int entry) {
        GuardedPicture out(dstStep, height, 0xA5);
        for (int row = 0; row < height; row++) {
          const uint8_t* s = src.data() + row * srcStep;
          uint8_t* d = out.Rows() + row * dstStep;
          const int blockEnd = entry == 0 ? 0 : width & ~7;
          for (int x = 0; x < width; x++) {
            const int pair = x & ~1;
            const bool half = pair + 1 >= width;
            const int cb = s[pair * 2], yv = half ? s[pair * 2 + 1] : s[x * 2 + 1];
            const int cr = half ? (pair >= 2 ? s[pair * 2 - 2] : cb) : s[pair * 2 + 2];
            const Bgr bgr = x < blockEnd ? BlockFormula(yv, cb, cr) : GenericFormula(yv, cb, cr);
            for (int i = 0; i < 3; i++) d[x * 3 + i] = static_cast<uint8_t>(bgr[i]);
          }
        }
        return out.bytes;
      };
      for (int entry = 0; entry < kPixelConvVariantCount; entry++) {
        if (!Supported(entry)) continue;
        SCOPED_TRACE(EntryName(entry) + " width " + std::to_string(width) + " gap " + std::to_string(gap));
        GuardedPicture out(dstStep, height, 0xA5);
        ASSERT_EQ(kUyvyToBgr24Variants[entry](src.data(), srcStep, out.Rows(), dstStep, width, height),
                  kPixelConvOk);
        EXPECT_TRUE(out.bytes == reference(entry));

        if (width < 2) continue;
        const int uyvyStep = width * 2 + gap;
        GuardedPicture uyvy(uyvyStep, height, 0xA5), expected(uyvyStep, height, 0xA5);
        for (int row = 0; row < height; row++) {
          for (int i = 0; i < (width & ~1) * 2; i++) {
            expected.Rows()[row * uyvyStep + i] = src[row * srcStep + (i ^ 1)];
          }
        }
        ASSERT_EQ(kYuy2ToUyvyVariants[entry](src.data(), srcStep, uyvy.Rows(), uyvyStep, width, height),
                  kPixelConvOk);
        EXPECT_TRUE(uyvy.bytes == expected.bytes);
      }
    }
  }
}

// The row loops behind the generic entries: every set this processor runs gives the scalar set's bytes on
// random rows, tails of every length included, and writes nothing past the row.
TEST(PixelConversionsTest, EveryRowLoopSetMatchesTheScalarOne) {
  using centunpack::PixelConvRowKernels;
  const PixelConvRowKernels* sets[4] = {};
  const int count = centunpack::PixelConvRowVariants(sets, 4);
  ASSERT_EQ(sets[0], &centunpack::kPixelConvRowsScalar);
  std::mt19937 random(36);
  for (int width = 1; width <= 70; width++) {
    std::vector<uint8_t> src(static_cast<size_t>(width) * 2);
    for (uint8_t& byte : src) byte = static_cast<uint8_t>(random());
    const int reorderBytes = (width & ~1) * 2;
    GuardedPicture bgrWanted(width * 3, 1, 0x5A), uyvyWanted(width * 2, 1, 0x5A);
    sets[0]->uyvyToBgr24(src.data(), bgrWanted.Rows(), width);
    sets[0]->yuy2ToUyvy(src.data(), uyvyWanted.Rows(), reorderBytes);
    for (int i = 1; i < count; i++) {
      SCOPED_TRACE(std::string(sets[i]->name) + " width " + std::to_string(width));
      GuardedPicture bgr(width * 3, 1, 0x5A), uyvy(width * 2, 1, 0x5A);
      sets[i]->uyvyToBgr24(src.data(), bgr.Rows(), width);
      sets[i]->yuy2ToUyvy(src.data(), uyvy.Rows(), reorderBytes);
      EXPECT_TRUE(bgr.bytes == bgrWanted.bytes);
      EXPECT_TRUE(uyvy.bytes == uyvyWanted.bytes);
    }
  }
}

// Above 512 KB with an aligned destination the reorder takes its cache-bypassing path; with a misaligned
// destination or step the ordinary one. Both must give the same bytes and touch nothing beyond the rows.
TEST(PixelConversionsTest, LargePicturesReorderAlikeOnEveryStorePath) {
  const int width = 1920, height = 1080;
  std::vector<uint8_t> src(static_cast<size_t>(width) * 2 * height);
  std::mt19937 random(7);
  for (uint8_t& byte : src) byte = static_cast<uint8_t>(random());
  struct Shape {
    size_t offset;   // from a 64-byte boundary
    int step;
  };
  const Shape shapes[] = {{0, width * 2}, {0, width * 2 + 16}, {4, width * 2}, {0, width * 2 + 6}};
  for (const Shape& shape : shapes) {
    const size_t bytes = static_cast<size_t>(shape.step) * height;
    std::vector<uint8_t> expected(bytes + 128, 0x3C);
    std::vector<uint8_t> out(bytes + 128, 0x3C);
    uint8_t* base = out.data() + (64 - reinterpret_cast<uintptr_t>(out.data()) % 64) % 64;
    uint8_t* dst = base + shape.offset;
    const size_t start = dst - out.data();
    for (int row = 0; row < height; row++) {
      for (int i = 0; i < width * 2; i++) expected[start + row * shape.step + i] = src[row * width * 2 + (i ^ 1)];
    }
    for (int entry = 0; entry < kPixelConvVariantCount; entry++) {
      SCOPED_TRACE(EntryName(entry) + " offset " + std::to_string(shape.offset) + " step " +
                   std::to_string(shape.step));
      std::fill(out.begin(), out.end(), 0x3C);
      ASSERT_EQ(kYuy2ToUyvyVariants[entry](src.data(), width * 2, dst, shape.step, width, height), kPixelConvOk);
      EXPECT_TRUE(out == expected);
    }
  }
}

TEST(PixelConversionsTest, ProcessorTypeCodesSelectTheirEntry) {
  struct Case {
    int32_t code;
    int32_t result;
    int32_t index;   // after the call, starting from 2
  };
  const Case cases[] = {
      {-1, 0, 0}, {0, 0, 0}, {5, 0, 0}, {16, 0, 0}, {64, 0, 0}, {6, 0, 1}, {9, 0, 1}, {17, 0, 1}, {65, 0, 1},
      {8, 0, 2},  {11, 0, 2}, {32, 0, 2}, {66, 0, 2}, {33, 0, 3}, {36, 0, 3}, {67, 0, 3}, {35, 0, 4}, {38, 0, 4},
      {69, 0, 4}, {12, kPixelConvUnknownProcessor, 2}, {-2, kPixelConvUnknownProcessor, 2},
      {70, kPixelConvUnknownProcessor, 2}, {18, kPixelConvUnknownProcessor, 2},
  };
  for (const Case& c : cases) {
    PixelConvVariantIndex = 2;
    EXPECT_EQ(SetPixelConvVariant(c.code), c.result) << "code " << c.code;
    EXPECT_EQ(PixelConvVariantIndex, c.index) << "code " << c.code;
  }
  PixelConvVariantIndex = 0;
}

}  // namespace
