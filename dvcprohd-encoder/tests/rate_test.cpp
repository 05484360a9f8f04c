// Quantiser and per-segment rate control.
#include "coding.h"
#include "tables/quantizer_table.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace centcore::test {
namespace {

TEST(QuantizeBlock, Cases) {
  const struct {
    int qno, blockClass;
    int16_t in;
    int16_t out;
    int rangeShift;
  } cases[] = {
      {0, 0, 300, 150, 1},  {0, 0, 1000, 250, 2}, {0, 0, 1024, 128, 3}, {0, 0, 255, 255, 0},
      {0, 3, -300, -150, 1}, {11, 0, 22, 1, 0},   {11, 3, 22, 1, 0},    {11, 0, 10, 1, 0},
      {11, 3, 10, 0, 0},    {11, 0, -22, -1, 0},  {30, 3, 1840, 16, 0}, {2, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    int16_t block[64] = {};
    block[0] = 77;
    block[5] = c.in;
    int groups = -1;
    EXPECT_EQ(QuantizeBlock(block, c.qno, c.blockClass, &groups), c.rangeShift) << c.qno << " " << c.in;
    EXPECT_EQ(block[5], c.out) << "qno " << c.qno << " class " << c.blockClass << " in " << c.in;
    EXPECT_EQ(block[0], 77) << "DC is left alone";
    EXPECT_EQ(groups, c.out ? 1 : 0);
  }
}

TEST(QuantizeBlock, GroupCountIsTheLastGroupWithANonzeroValue) {
  const struct {
    int position;
    int groups;
  } cases[] = {{1, 1}, {7, 1}, {8, 2}, {40, 6}, {63, 8}};
  for (const auto& c : cases) {
    int16_t block[64] = {};
    block[0] = 100;  // the DC counts as zero
    block[c.position] = 40;
    int groups;
    QuantizeBlock(block, 3, 0, &groups);
    EXPECT_EQ(groups, c.groups) << c.position;
  }
  // Counted before the range shift: a value that the shift drops still counts.
  int16_t block[64] = {};
  block[1] = 600;
  block[20] = 1;
  int groups;
  EXPECT_EQ(QuantizeBlock(block, 0, 0, &groups), 2);
  EXPECT_EQ(block[20], 0);
  EXPECT_EQ(groups, 3);
}

// A segment without AC energy fits at the first step; each macroblock sits its class offset from it.
TEST(FitSegmentRate, EmptySegmentTakesTheFirstStep) {
  const struct {
    CompressionType type;
    int qnoOfClass[4];  // transmitted QNO
  } cases[] = {{DVCPROHD1080i60, {1, 1, 1, 3}}, {DVCPROHD720p60, {1, 1, 1, 4}}};
  for (const auto& c : cases) {
    Encoder e = Open(c.type);
    MacroblockBuffer mb[5] = {};
    MacroblockBuffer* mbs[5];
    for (int m = 0; m < 5; m++) {
      mbs[m] = &mb[m];
      SetMacroblockClass(mb[m], m % 4);
    }
    FitSegmentRate(ContextOf(e), mbs);
    for (int m = 0; m < 5; m++) {
      EXPECT_EQ(MacroblockQno(mb[m]), c.qnoOfClass[m % 4]) << c.type << " class " << m % 4;
      for (const BlockBuffer& b : mb[m].blocks) {
        EXPECT_EQ(GroupCount(b), 0);
        EXPECT_EQ(ClassNumber(b), 0);
      }
    }
  }
}

int SegmentBitsAtFinalQuantisation(const EncoderContext* context, const MacroblockBuffer* mbs) {
  // The quantised blocks are coded as they stand: count them with qno 0 (no further quantisation).
  int bits = 0;
  for (int m = 0; m < 5; m++) {
    MacroblockBuffer copy = mbs[m];
    for (BlockBuffer& b : copy.blocks) SetClassNumber(b, 0);
    bits += CountMacroblockBits(context, copy, 0);
  }
  return bits;
}

// Textured segments of increasing strength: whatever step is found, the codes fit the segment.
TEST(FitSegmentRate, ChosenQuantisationFits) {
  Encoder e = Open(DVCPROHD1080i60);
  const EncoderContext* context = ContextOf(e);
  std::mt19937 rng(5);
  for (int amplitude : {4, 20, 60, 150, 300}) {
    MacroblockBuffer mb[5] = {};
    MacroblockBuffer* mbs[5];
    for (int m = 0; m < 5; m++) {
      mbs[m] = &mb[m];
      for (BlockBuffer& b : mb[m].blocks)
        for (int16_t& s : b.coefficients)
          s = static_cast<int16_t>(std::uniform_int_distribution<int>(-amplitude, amplitude)(rng));
      TransformMacroblock(context, &mb[m]);
    }
    FitSegmentRate(context, mbs);
    EXPECT_LE(SegmentBitsAtFinalQuantisation(context, mb), kSegmentAcBits) << amplitude;
  }
}

// The search by its plain rule, for comparison: at every step every macroblock counted whole, block by block
// with the scalar count; the first step that fits, then one step finer where the total still fits, in order.
void PlainSearch(const EncoderContext* context, const MacroblockBuffer* mb, int* qno) {
  const auto qnoAt = [&](int m, int t) { return std::clamp(t - context->qnoOffset[MacroblockClass(mb[m])], 0, 30); };
  const auto count = [&](int m, int q) {
    int bits = 0;
    for (const BlockBuffer& b : mb[m].blocks) bits += CountBlockBits(b.coefficients, q, ClassNumber(b));
    return bits;
  };
  std::fill(qno, qno + 5, 30);
  for (int t = 0; t <= 30; t++) {
    int bits[5], total = 0;
    for (int m = 0; m < 5; m++) total += bits[m] = count(m, qnoAt(m, t));
    if (total > kSegmentAcBits) continue;
    for (int m = 0; m < 5; m++) qno[m] = qnoAt(m, t);
    for (int m = 0; m < 5 && t >= 1; m++) {
      const int finer = count(m, qnoAt(m, t - 1));
      if (total - bits[m] + finer <= kSegmentAcBits) {
        total += finer - bits[m];
        qno[m] = qnoAt(m, t - 1);
      }
    }
    return;
  }
}

// The search reuses counts and stops counting a step that cannot fit: it must choose what the plain rule chooses,
// and leave the blocks quantised as QuantizeBlock leaves them.
TEST(FitSegmentRate, AsThePlainSearch) {
  std::mt19937 rng(21);
  const int amplitudes[] = {0, 2, 8, 30, 100, 250, 500};
  for (CompressionType type : {DVCPROHD1080i60, DVCPROHD720p60}) {
    Encoder e = Open(type);
    const EncoderContext* context = ContextOf(e);
    for (int segment = 0; segment < 150; segment++) {
      MacroblockBuffer mb[5] = {};
      MacroblockBuffer* mbs[5];
      for (int m = 0; m < 5; m++) {
        mbs[m] = &mb[m];
        const int amplitude = amplitudes[std::uniform_int_distribution<int>(0, 6)(rng)];
        const int level = std::uniform_int_distribution<int>(-400, 400)(rng);
        for (BlockBuffer& b : mb[m].blocks)
          for (int16_t& s : b.coefficients)
            s = static_cast<int16_t>(std::clamp(level + std::uniform_int_distribution<int>(-amplitude, amplitude)(rng), -508, 507));
        TransformMacroblock(context, &mb[m]);
      }
      int qno[5];
      PlainSearch(context, mb, qno);
      MacroblockBuffer expected[5];
      std::copy(mb, mb + 5, expected);
      for (int m = 0; m < 5; m++) {
        const QuantizerStep& step = kQuantizerSteps[qno[m]];
        SetMacroblockQno(expected[m], step.qno);
        for (BlockBuffer& b : expected[m].blocks) {
          int groups;
          const int rangeShift = QuantizeBlock(b.coefficients, qno[m], ClassNumber(b), &groups);
          SetGroupCount(b, groups);
          SetClassNumber(b, step.classShift + rangeShift);
        }
      }
      FitSegmentRate(context, mbs);
      for (int m = 0; m < 5; m++) {
        ASSERT_EQ(mb[m].header[0], expected[m].header[0]) << type << " segment " << segment << " macroblock " << m;
        for (int k = 0; k < 8; k++) {
          ASSERT_EQ(mb[m].blocks[k].header[0], expected[m].blocks[k].header[0]) << type << " segment " << segment;
          ASSERT_EQ(memcmp(mb[m].blocks[k].coefficients, expected[m].blocks[k].coefficients, 128), 0)
              << type << " segment " << segment << " macroblock " << m << " block " << k;
        }
      }
    }
  }
}

TEST(FitSegmentRate, NoiseFitsNoStepAndOverflows) {
  std::mt19937 rng(11);
  const CompressionType type = DVCPROHD720p60;
  Encoder e = Open(type, 4);
  AlignedBytes input = MakeAligned(DVCPROHDGetImageSize(type, 0));
  for (int i = 0; i < DVCPROHDGetImageSize(type, 0); i++) input[i] = rng() & 1 ? 255 : 0;
  testing::internal::CaptureStdout();
  const std::vector<uint8_t> out = Encode(e, type, input.get(), 0, 0, 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(out.empty());
  EXPECT_NE(printed.find("!overflow! "), std::string::npos);
  EXPECT_EQ(printed.find('\n'), std::string::npos);
  for (size_t at = 0; at < out.size(); at += 80) {
    if (out[at] == 0x9F) {
      ASSERT_EQ(out[at + 3], 14) << "QNO of qno 30 at " << at;
    }
  }
}

}  // namespace
}  // namespace centcore::test
