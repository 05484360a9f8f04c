// Frame/field decision, DCT, weighting, zigzag and block classification.
#include "coding.h"
#include "tables/transform_tables.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace centcore::test {
namespace {

void Fill(int16_t* block, int16_t v) { std::fill(block, block + 64, v); }

// Value-initialized, so members other than the coefficients start at zero before every block is
// filled with v.
MacroblockBuffer FlatMacroblock(int16_t v = 0) {
  MacroblockBuffer mb{};
  for (BlockBuffer& b : mb.blocks) Fill(b.coefficients, v);
  return mb;
}

// For a flat block only the DC term is nonzero and it is 64 times the sample: 507 gives 32448 and
// -508 gives -32512.
TEST(ForwardDct, FlatAndExtremeBlocks) {
  const struct {
    int16_t sample;
    int16_t dc;
  } cases[] = {{0, 0}, {507, 32448}, {-508, -32512}};
  for (const auto& c : cases) {
    int16_t block[64];
    Fill(block, c.sample);
    ForwardDct8x8(block);
    EXPECT_EQ(block[0], c.dc) << c.sample;
    for (int i = 1; i < 64; i++) ASSERT_EQ(block[i], 0) << c.sample << " at " << i;
  }
}

// Every row is the same, so no vertical frequency appears (entries 8 to 63 stay 0); the columns
// alternate in sign, so only odd horizontal frequencies do.
TEST(ForwardDct, AlternatingColumnsGiveOddHorizontalFrequenciesOnly) {
  int16_t block[64];
  for (int r = 0; r < 8; r++)
    for (int n = 0; n < 8; n++) block[8 * r + n] = n % 2 ? -100 : 100;
  ForwardDct8x8(block);
  for (int u = 0; u < 8; u++) EXPECT_EQ(block[u] != 0, u % 2 == 1) << u;
  for (int i = 8; i < 64; i++) EXPECT_EQ(block[i], 0) << i;
}

TEST(Transform, WeightedDcAndZigzag) {
  Encoder e = Open(DVCPROHD1080i60);
  const EncoderContext* context = ContextOf(e);
  const struct {
    int16_t sample;
    int16_t weightedDc;
  } cases[] = {{507, 254}, {-508, -254}, {0, 0}};
  for (const auto& c : cases) {
    MacroblockBuffer mb = FlatMacroblock(c.sample);
    TransformMacroblock(context, &mb);
    for (const BlockBuffer& b : mb.blocks) {
      EXPECT_EQ(b.coefficients[0], c.weightedDc) << c.sample;
      for (int i = 1; i < 64; i++) ASSERT_EQ(b.coefficients[i], 0);
    }
  }
  // Each scan position holds a raster index 8 * row + column, so scan position 2 is row 1, column
  // 0.
  EXPECT_EQ(kZigzagScan[1], 1);
  EXPECT_EQ(kZigzagScan[2], 8);
  const int firstTen[10] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
  for (int s = 0; s < 10; s++) EXPECT_EQ(kZigzagScan[s], firstTen[s]);
  EXPECT_EQ(kZigzagScan[63], 63);
}

// Blocks of equal samples take a short way through the transform; it must end where the full one does.
TEST(Transform, FlatBlocksAsByTheFullTransform) {
  for (CompressionType type : {DVCPROHD1080i60, DVCPROHD720p60}) {
    Encoder e = Open(type);
    const EncoderContext* context = ContextOf(e);
    for (int s = 0; s < 256; s++) {
      // Maps s = 0 to 255 onto 4 s - 512, clamped to the sample range: s = 0 gives -508, and s =
      // 255 gives 507.
      const auto v = static_cast<int16_t>(std::clamp(4 * s - 512, -508, 507));
      // Both field modes, because the preclassifiers take the mode as an argument.
      for (int fieldMode : {0, 1}) {
        MacroblockBuffer mb = FlatMacroblock(v);
        for (BlockBuffer& b : mb.blocks) SetFieldMode(b, fieldMode);
        TransformMacroblock(context, &mb);
        for (int b = 0; b < 8; b++) {
          const BlockKind kind = KindOfBlock(b);
          int16_t raw[64], scan[64];
          Fill(raw, v);
          // Rebuilds each block by the full path: preclass from the raw samples, DCT, class
          // selection, then weighting and scan. The class, largest AC and scanned coefficients
          // must all equal what TransformMacroblock stored.
          const int preclass = kind == kLuma      ? PreclassifyLuma(context, raw, fieldMode)
                               : kind == kChroma1 ? PreclassifyChroma1(context, raw, fieldMode)
                                                  : PreclassifyChroma2(context, raw, fieldMode);
          // The flat shortcut's preclass must agree with the per-sample preclassifier of the same
          // block kind.
          ASSERT_EQ(PreclassifyFlat(context, v, kind, fieldMode), preclass) << type << " sample " << s << " block " << b;
          ForwardDct8x8(raw);
          const int blockClass = SelectBlockClass(context, raw, kind, preclass);
          const int largest = WeightAndScan(raw, MultipliersFor(context, kind), scan);
          const BlockBuffer& block = mb.blocks[b];
          ASSERT_EQ(ClassNumber(block), blockClass) << type << " sample " << s << " block " << b;
          ASSERT_EQ(LargestAc(block), largest) << type << " sample " << s << " block " << b;
          for (int i = 0; i < 64; i++) ASSERT_EQ(block.coefficients[i], scan[i]) << type << " sample " << s << " at " << i;
        }
      }
    }
  }
}

// Row 0 with only odd horizontal frequencies: (0, 1) is weighted by w = 16, that is Y / 16 rounded.
TEST(Transform, WeightingOfTheFirstRow) {
  Encoder e = Open(DVCPROHD1080i60);
  MacroblockBuffer mb = FlatMacroblock();
  int16_t raw[64];
  for (int r = 0; r < 8; r++)
    for (int n = 0; n < 8; n++) mb.blocks[0].coefficients[8 * r + n] = raw[8 * r + n] = n % 2 ? -100 : 100;
  ForwardDct8x8(raw);
  TransformMacroblock(ContextOf(e), &mb);
  const int y01 = raw[1];
  // Multiplying by 65536 and shifting by 20 divides by 16; 1 << 19 is half of 1 << 20, so the
  // magnitude is rounded and the sign restored. For example Y = 24 gives (1572864 + 524288) >> 20
  // = 2.
  const int expected = y01 < 0 ? -((-y01 * 65536 + (1 << 19)) >> 20) : (y01 * 65536 + (1 << 19)) >> 20;
  EXPECT_EQ(mb.blocks[0].coefficients[1], expected);
  EXPECT_NE(expected, 0);
  // Output is in scan order; (1, 0) is a vertical frequency, which this block lacks.
  EXPECT_EQ(mb.blocks[0].coefficients[2], 0);  // scan position 2 is (1, 0)
}

TEST(FieldMode, ActivityExamples) {
  int16_t upper[64], lower[64];
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) {
      upper[8 * r + c] = r % 2 ? 400 : 0;
      lower[8 * r + c] = r % 2 ? 400 : 0;
    }
  EXPECT_EQ(MeasureFieldActivity(upper, lower), 6400);
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) {
      upper[8 * r + c] = static_cast<int16_t>(8 * r - 200);
      lower[8 * r + c] = static_cast<int16_t>(8 * (r + 8) - 200);
    }
  EXPECT_EQ(2 * MeasureFieldActivity(upper, lower), -256);
  Fill(upper, 37);
  Fill(lower, 37);
  EXPECT_EQ(MeasureFieldActivity(upper, lower), 0);
}

// Counts the blocks whose field-mode flag is set; 8 means every block of the macroblock.
int FieldModeBits(const MacroblockBuffer& mb) {
  int set = 0;
  for (const BlockBuffer& b : mb.blocks) set += FieldMode(b);
  return set;
}

// Each pair is combed alike. Once field mode is chosen for all eight blocks, the first block of
// each pair holds only the even lines (0) and the second only the odd lines (400).
TEST(FieldMode, CombedMacroblockIsRegroupedByField) {
  Encoder e = Open(DVCPROHD1080i60);
  MacroblockBuffer mb = FlatMacroblock();
  const int pairs[4][2] = {{0, 2}, {1, 3}, {4, 5}, {6, 7}};
  for (const auto& pair : pairs)
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) {
        mb.blocks[pair[0]].coefficients[8 * r + c] = r % 2 ? 400 : 0;
        mb.blocks[pair[1]].coefficients[8 * r + c] = r % 2 ? 400 : 0;
      }
  DecideFieldMode(ContextOf(e), &mb, 0);
  EXPECT_EQ(FieldModeBits(mb), 8);
  for (int b : {0, 1, 4, 6})
    for (int16_t v : mb.blocks[b].coefficients) ASSERT_EQ(v, 0) << b;
  for (int b : {2, 3, 5, 7})
    for (int16_t v : mb.blocks[b].coefficients) ASSERT_EQ(v, 400) << b;
}

TEST(FieldMode, FrameModeCases) {
  struct Case {
    const char* what;
    CompressionType type;
    int index;
    int16_t line1and3;  // column 0 of lines 1 and 3 of block 0: activity 2 x (value >> 2)
    int fieldBits;
  };
  // Bottom-row entry of the 60-Hz table: sequence 0 of channel 0 has none, find one.
  int bottomIndex = -1;
  // The first nonzero entry of the table within 5600 entries; bottomIndex stays -1 if none is
  // found.
  for (int i = 0; i < 5600 && bottomIndex < 0; i++)
    if (NoFieldModeTable(1280)[i]) bottomIndex = i;
  // 64 >> 2 = 16 gives activity 32 and frame mode, while 68 >> 2 = 17 gives 34 and field mode. The
  // 720-line type and a bottom-row table entry stay in frame mode even at activity 200.
  const Case cases[] = {
      {"activity 32", DVCPROHD1080i60, 10, 64, 0},
      {"activity 34", DVCPROHD1080i60, 10, 68, 8},
      {"720 lines", DVCPROHD720p60, 10, 400, 0},
      {"bottom row", DVCPROHD1080i60, bottomIndex, 400, 0},
  };
  for (const Case& c : cases) {
    Encoder e = Open(c.type);
    MacroblockBuffer mb = FlatMacroblock();
    mb.blocks[0].coefficients[8] = mb.blocks[0].coefficients[24] = c.line1and3;
    const MacroblockBuffer before = mb;
    DecideFieldMode(ContextOf(e), &mb, c.index);
    EXPECT_EQ(FieldModeBits(mb), c.fieldBits) << c.what;
    if (!c.fieldBits) {
      // In frame mode block 0's 64 samples (128 bytes) are left as they were.
      EXPECT_EQ(memcmp(mb.blocks[0].coefficients, before.blocks[0].coefficients, 128), 0) << c.what;
    }
  }
}

TEST(Classification, FlatGreyMacroblock) {
  const struct {
    CompressionType type;
    int macroblockClass;
  } cases[] = {{DVCPROHD1080i60, 1}, {DVCPROHD720p60, 0}};
  for (const auto& c : cases) {
    Encoder e = Open(c.type);
    const EncoderContext* context = ContextOf(e);
    int16_t grey[64];
    Fill(grey, 0);
    // Mid-grey preclasses differ by block kind and by field mode.
    EXPECT_EQ(PreclassifyLuma(context, grey, 0), 1);
    EXPECT_EQ(PreclassifyLuma(context, grey, 1), 0);
    EXPECT_EQ(PreclassifyChroma1(context, grey, 0), 2);
    EXPECT_EQ(PreclassifyChroma2(context, grey, 0), 1);
    MacroblockBuffer mb = FlatMacroblock();
    TransformMacroblock(context, &mb);
    // The first four blocks get class 0 and the last four class 3, yet the macroblock class
    // differs between the two types.
    for (int b = 0; b < 8; b++) EXPECT_EQ(ClassNumber(mb.blocks[b]), b < 4 ? 0 : 3) << b;
    EXPECT_EQ(MacroblockClass(mb), c.macroblockClass) << c.type;
  }
}

TEST(Classification, Preclasses) {
  Encoder e = Open(DVCPROHD1080i60);
  const EncoderContext* context = ContextOf(e);
  int16_t block[64];
  const struct {
    const char* what;
    int16_t low, high;  // samples 4 s - 512 of the block's two halves
    int luma;
  } lumaCases[] = {
      {"all 255", 507, 507, 3}, {"all at most 48", 4 * 16 - 512, 4 * 48 - 512, 3},
      {"all at least 208", 4 * 208 - 512, 4 * 235 - 512, 3}, {"all at most 64", 4 * 16 - 512, 4 * 64 - 512, 2},
      {"all at least 192", 4 * 192 - 512, 4 * 235 - 512, 2}, {"16 to 235", 4 * 16 - 512, 4 * 235 - 512, 1},
  };
  for (const auto& c : lumaCases) {
    // The first 32 samples take the low value and the last 32 the high one.
    for (int i = 0; i < 64; i++) block[i] = i < 32 ? c.low : c.high;
    EXPECT_EQ(PreclassifyLuma(context, block, 0), c.luma) << c.what;
  }
  // With 8 samples at level 176 against 175 both chroma preclasses drop to 0; with 7 they stay at
  // 1.
  for (int above : {7, 8}) {
    for (int i = 0; i < 64; i++) block[i] = static_cast<int16_t>(i < above ? 4 * 176 - 512 : 4 * 175 - 512);
    EXPECT_EQ(PreclassifyChroma2(context, block, 0), above == 8 ? 0 : 1) << above;
    EXPECT_EQ(PreclassifyChroma1(context, block, 0), above == 8 ? 0 : 1) << above;
  }
  // 16 samples at level 148 and the rest at 0 (mid-grey) give chroma preclass 1.
  for (int i = 0; i < 64; i++) block[i] = static_cast<int16_t>(i < 16 ? 4 * 148 - 512 : 0);
  EXPECT_EQ(PreclassifyChroma1(context, block, 0), 1);
}

TEST(Classification, SelectBlockClass) {
  Encoder e = Open(DVCPROHD1080i60);
  const EncoderContext* context = ContextOf(e);
  int16_t y[64];
  // All 255 after the DCT: DC level 0, no activity, pre-class 3.
  Fill(y, 507);
  ForwardDct8x8(y);
  EXPECT_EQ(SelectBlockClass(context, y, kLuma, 3), 3);

  // Energy on the first row only: the table class is lowered, never below 0.
  Fill(y, 0);
  for (int u = 1; u < 8; u++) y[u] = 20 * 128;
  // The expected class is one below the luma class table entry.
  EXPECT_EQ(SelectBlockClass(context, y, kLuma, 1), context->lumaClassTable[1][1][3] - 1);
  EXPECT_EQ(SelectBlockClass(context, y, kChroma1, 0), 0);
  // One peak above 96 also lowers it.
  Fill(y, 0);
  // 97 is just above the limit of 96 named above.
  y[11] = 97 * 128;
  EXPECT_EQ(SelectBlockClass(context, y, kLuma, 1), context->lumaClassTable[1][1][3] - 1);

  // Texture spread over 20 mask positions: raised, never above 3.
  Fill(y, 0);
  int placed = 0;
  // Puts the value at the first 20 positions the texture mask marks.
  for (int i = 0; i < 64 && placed < 20; i++)
    if (kTextureMask[i]) {
      y[i] = 5 * 128;
      placed++;
    }
  EXPECT_EQ(SelectBlockClass(context, y, kLuma, 1), context->lumaClassTable[1][1][3] + 1);
  // With pre-class 2 the raised class is capped at 3.
  EXPECT_EQ(SelectBlockClass(context, y, kLuma, 2), 3);

  // DC levels (about the mean sample minus 128) with activity 3 and nothing to adjust.
  Fill(y, 0);
  placed = 0;
  for (int i = 0; i < 64 && placed < 8; i++)
    if (kTextureMask[i]) {
      y[i] = 10 * 128;
      placed++;
    }
  const struct {
    int16_t dc;
    int preclass;
    int expected;
  } dcCases[] = {{64 * 4 * 40, 0, 1}, {0, 0, 2}, {64 * 4 * 31, 1, 2}, {-64 * 4 * 40, 1, 3}};
  for (const auto& c : dcCases) {
    y[0] = c.dc;
    EXPECT_EQ(SelectBlockClass(context, y, kLuma, c.preclass), c.expected) << c.dc;
  }
}

TEST(Classification, MacroblockClassFromScore) {
  // Scores 0 to 8 give class 3, 9 to 16 give 2, 17 to 24 give 1, and 25 up give 0; both sides of
  // each boundary are checked.
  const int expected[] = {3, 3, 2, 2, 1, 1, 0, 0};
  const int scores[] = {0, 8, 9, 16, 17, 24, 25, 48};
  for (int i = 0; i < 8; i++) EXPECT_EQ(MacroblockClassOfScore(scores[i]), expected[i]) << scores[i];
}

}  // namespace
}  // namespace centcore::test
