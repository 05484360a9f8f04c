// Every vector routine against its scalar reference on the same random inputs, then whole frames: the vector
// tables must give byte-identical DIF output.
#include "coding.h"
#include "dsp.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace centcore::test {
namespace {

// Drops the first of the n tables that AvailableDsps reports and keeps the rest; each kept table
// is compared with the scalar routines called by name. For example, n = 3 gives two tables, and n
// = 1 gives an empty vector, which the frame test asserts against.
std::vector<const DspFunctions*> VectorTables() {
  const DspFunctions* tables[8];
  const int n = AvailableDsps(tables, 8);
  return std::vector<const DspFunctions*>(tables + 1, tables + n);
}

class DspEntries : public ::testing::Test {
 protected:
  // A fixed seed makes every run draw the same inputs, so a failing iteration can be reproduced.
  std::mt19937 rng_{1234};
  // Both bounds are inclusive: Uniform(0, 3) yields 0, 1, 2 or 3.
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Samples as gathered, with runs of flat values so that extremes and ties occur.
  void RandomSamples(int16_t* block, int lo = -508, int hi = 507) {
    // When flat is 0, which happens for about one block in four, each sample after the first
    // repeats block[0]. The whole block is then a single value. The default range of -508..507 is
    // the range the gather produces from 8-bit samples.
    const int flat = Uniform(0, 3);
    for (int i = 0; i < 64; i++) block[i] = static_cast<int16_t>(flat == 0 && i ? block[i - 1] : Uniform(lo, hi));
  }
};

// Output areas carry guard bytes that no entry may touch.
constexpr uint8_t kGuard = 0xCD;

TEST_F(DspEntries, ResamplingAndSplitting) {
  for (const DspFunctions* dsp : VectorTables()) {
    for (int iteration = 0; iteration < 40; iteration++) {
      // Every third iteration uses a 1280-pixel line and the others use 1920. The byte order
      // alternates independently, so all four width and order pairs occur.
      const int width = (iteration % 3 == 0) ? 1280 : 1920;
      const int byteOrder = iteration % 2;
      std::vector<uint8_t> line(2 * width);
      // Every fifth line holds only 0 and 255, so the resamplers meet the largest steps between
      // neighbours.
      for (auto& b : line) b = static_cast<uint8_t>(iteration % 5 == 0 ? (Uniform(0, 1) ? 255 : 0) : Uniform(0, 255));
      // Each row has kRowPad spare samples on both sides. The comparison below spans the pads too,
      // so the vector conditioner must leave them exactly as the scalar one does.
      alignas(16) int16_t ref[3][1920 + 2 * kRowPad], vec[3][1920 + 2 * kRowPad];
      ConditionLine(line.data(), byteOrder, width, ref[0] + kRowPad, ref[1] + kRowPad, ref[2] + kRowPad);
      dsp->conditionLine(line.data(), byteOrder, width, vec[0] + kRowPad, vec[1] + kRowPad, vec[2] + kRowPad);
      for (int r = 0; r < 3; r++) {
        // Rows 1 and 2 are chroma at half width, for example 960 samples from a 1920 line.
        const int n = r ? width / 2 : width;
        ASSERT_EQ(memcmp(ref[r], vec[r], (n + 2 * kRowPad) * 2), 0) << dsp->name << " condition row " << r;
      }
      // The kernels of the format with this input width, on every row of the line.
      const int codedWidth = width == 1280 ? 960 : (iteration % 2 ? 1280 : 1440);
      for (int r = 0; r < 3; r++) {
        const int n = r ? width / 2 : width, outCount = r ? codedWidth / 2 : codedWidth;
        const ResampleKernel& kernel = KernelFor(codedWidth, r > 0);
        // Each output has 16 guard bytes past outCount, and the whole vectors are compared. A
        // write past the output count by either filter therefore shows as a mismatch.
        std::vector<uint8_t> out1(outCount + 16, kGuard), out2(outCount + 16, kGuard);
        // Both filters read the scalar-conditioned row, so any difference here comes from
        // filtering alone.
        FilterRow(ref[r] + kRowPad, n, out1.data(), outCount, kernel);
        dsp->filterRow(ref[r] + kRowPad, n, out2.data(), outCount, kernel);
        ASSERT_EQ(out1, out2) << dsp->name << " filter row " << r << " to " << codedWidth;
      }
      // The split outputs also carry 16 guard bytes each and are compared in full.
      std::vector<uint8_t> ya(width + 16, kGuard), yb(width + 16, kGuard);
      std::vector<uint8_t> c1a(width / 2 + 16, kGuard), c1b(width / 2 + 16, kGuard);
      std::vector<uint8_t> c2a(width / 2 + 16, kGuard), c2b(width / 2 + 16, kGuard);
      SplitLine(line.data(), byteOrder, width, ya.data(), c1a.data(), c2a.data());
      dsp->splitLine(line.data(), byteOrder, width, yb.data(), c1b.data(), c2b.data());
      ASSERT_EQ(ya, yb) << dsp->name;
      ASSERT_EQ(c1a, c1b) << dsp->name;
      ASSERT_EQ(c2a, c2b) << dsp->name;
    }
  }
}

// Eight rows of 16 pixels, with a stride, into four blocks; nothing outside the blocks is written.
TEST_F(DspEntries, GatheringPackedPixels) {
  // A 96-byte stride holds 48 two-byte pixels. Each call reads 32 bytes per row from offset 0, 32
  // or 64, so the last one ends exactly at the row's end.
  constexpr int kStride = 96;
  for (const DspFunctions* dsp : VectorTables()) {
    for (int iteration = 0; iteration < 200; iteration++) {
      const int byteOrder = iteration % 2;
      std::vector<uint8_t> rows(8 * kStride);
      for (auto& b : rows) b = static_cast<uint8_t>(iteration % 5 == 0 ? (Uniform(0, 1) ? 255 : 0) : Uniform(0, 255));
      const int at = 32 * Uniform(0, 2);
      // Eight extra samples preset to -1 follow the four blocks, so a write past the fourth block
      // shows as a mismatch.
      std::vector<int16_t> ref(4 * 64 + 8, -1), vec(4 * 64 + 8, -1);
      GatherPixels(rows.data() + at, kStride, byteOrder, &ref[0], &ref[64], &ref[128], &ref[192]);
      dsp->gatherPixels(rows.data() + at, kStride, byteOrder, &vec[0], &vec[64], &vec[128], &vec[192]);
      ASSERT_EQ(ref, vec) << dsp->name << " byte order " << byteOrder;
    }
  }
}

TEST_F(DspEntries, BlockRoutines) {
  // The limits of int16_t, the values around zero, and the values on either side of the
  // signed-byte limits.
  const int16_t extremes[] = {-32768, 32767, -1, 0, 1, 127, 128, -128, -129};
  for (const DspFunctions* dsp : VectorTables()) {
    for (int iteration = 0; iteration < 3000; iteration++) {
      alignas(16) int16_t samples[64], lower[64];
      RandomSamples(samples);
      RandomSamples(lower);
      ASSERT_EQ(dsp->fieldActivity(samples, lower), MeasureFieldActivity(samples, lower)) << dsp->name;
      int lo1, hi1, lo2, hi2;
      SampleRange(samples, &lo1, &hi1);
      dsp->sampleRange(samples, &lo2, &hi2);
      ASSERT_EQ(lo1, lo2);
      ASSERT_EQ(hi1, hi2);
      const int threshold = Uniform(-508, 507);
      ASSERT_EQ(dsp->countAbove(samples, threshold), CountAbove(samples, threshold)) << dsp->name;

      // The plane has eight rows of 24 bytes. Reading from plane + 3 with a stride of 24 puts
      // every row start off a 16-byte boundary.
      alignas(16) uint8_t plane[8 * 24];
      for (auto& p : plane) p = static_cast<uint8_t>(Uniform(0, 255));
      alignas(16) int16_t g1[64], g2[64];
      GatherRows(g1, plane + 3, 24);
      dsp->gatherRows(g2, plane + 3, 24);
      ASSERT_EQ(memcmp(g1, g2, sizeof g1), 0) << dsp->name;

      alignas(16) int16_t d1[64], d2[64];
      // The transform works in place, so each side gets its own copy of the samples.
      memcpy(d1, samples, sizeof d1);
      memcpy(d2, samples, sizeof d2);
      ForwardDct8x8(d1);
      dsp->forwardDct(d2);
      ASSERT_EQ(memcmp(d1, d2, sizeof d1), 0) << dsp->name << " DCT";

      // Raw coefficients, including values no DCT of samples reaches.
      alignas(16) int16_t raw[64];
      for (int i = 0; i < 64; i++)
        raw[i] = iteration % 7 == 0 ? extremes[Uniform(0, 8)] : static_cast<int16_t>(Uniform(-20000, 20000) >> Uniform(0, 8));
      // The statistics are checked for both values of the second argument.
      for (int t : {1, 2}) {
        BlockStats s1, s2;
        MeasureBlockStats(raw, t, &s1);
        dsp->blockStats(raw, t, &s2);
        ASSERT_EQ(s1.sum, s2.sum) << dsp->name;
        ASSERT_EQ(s1.max, s2.max) << dsp->name;
        ASSERT_EQ(s1.outside, s2.outside) << dsp->name;
        ASSERT_EQ(s1.inside, s2.inside) << dsp->name;
      }
    }
  }
}

TEST_F(DspEntries, WeightingQuantisingAndCounting) {
  // Iterations alternate between a 1080-line and a 720-line encoder, so both formats' weightings
  // are exercised.
  Encoder e1080 = Open(DVCPROHD1080i60), e720 = Open(DVCPROHD720p60);
  for (const DspFunctions* dsp : VectorTables()) {
    for (int iteration = 0; iteration < 3000; iteration++) {
      // The weighting of real transforms, so that the quantiser sees the range it is made for.
      alignas(16) int16_t samples[64];
      // The range is narrowed at random: lo rises from -508 to at most -8 and hi falls from 507 to
      // at least 7. For example, draws of 300 and 100 give -208..407.
      RandomSamples(samples, -508 + Uniform(0, 500), 507 - Uniform(0, 500));
      // Value-initialised, so both sides start from zeroed headers. All eight blocks then get the
      // same samples.
      MacroblockBuffer mb{};
      for (BlockBuffer& b : mb.blocks) memcpy(b.coefficients, samples, sizeof samples);
      EncoderContext* context = ContextOf(iteration % 2 ? e1080 : e720);
      // The reference transform runs with the scalar table and the second with the table under
      // test. Then BestDsp() is put back, so the shared encoder does not keep the table under
      // test.
      context->dsp = &kScalarDsp;
      MacroblockBuffer reference = mb;
      TransformMacroblock(context, &reference);
      context->dsp = dsp;
      TransformMacroblock(context, &mb);
      context->dsp = BestDsp();
      for (int k = 0; k < 8; k++) {
        // 128 bytes are the 64 int16_t coefficients; the 16 header bytes of each block must match
        // as well.
        ASSERT_EQ(memcmp(reference.blocks[k].coefficients, mb.blocks[k].coefficients, 128), 0) << dsp->name << " block " << k;
        ASSERT_EQ(memcmp(reference.blocks[k].header, mb.blocks[k].header, 16), 0) << dsp->name << " header " << k;
      }
      // Counting and quantising then run on real transformed coefficients, cycling through blocks
      // 0..7.
      const int16_t* c = mb.blocks[iteration % 8].coefficients;
      const int qno = Uniform(0, 30), blockClass = Uniform(0, 3);
      ASSERT_EQ(dsp->countBlockBits(c, qno, blockClass), CountBlockBits(c, qno, blockClass))
          << dsp->name << " qno " << qno << " class " << blockClass;
      alignas(16) int16_t q1[64], q2[64];
      memcpy(q1, c, sizeof q1);
      memcpy(q2, c, sizeof q2);
      int g1, g2;
      // Quantising works in place. The return value, the int written through the last argument and
      // the resulting block must all agree.
      ASSERT_EQ(dsp->quantizeBlock(q2, qno, blockClass, &g2), QuantizeBlock(q1, qno, blockClass, &g1)) << dsp->name;
      ASSERT_EQ(g1, g2) << dsp->name;
      ASSERT_EQ(memcmp(q1, q2, sizeof q1), 0) << dsp->name << " qno " << qno;
      // The nonzero mask is taken from the quantised blocks.
      ASSERT_EQ(dsp->nonzeroMask(q2), NonzeroMask(q1)) << dsp->name;
    }
  }
}

// Regions of different detail: flat, gradients, fine noise and full-range noise, so that segments are found at
// many rate steps, some overflow, and macroblocks take both line orders.
std::vector<uint8_t> MixedPicture(size_t size, int width, unsigned seed) {
  // The generator is seeded by the caller, so each type and byte order gets a distinct but
  // repeatable picture.
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(size);
  const int rowBytes = 2 * width;
  for (size_t i = 0; i < size; i++) {
    const int x = static_cast<int>(i % rowBytes), y = static_cast<int>(i / rowBytes);
    // The region changes every 256 bytes across and every 64 lines down, cycling through five
    // kinds. For example, x = 300 and y = 70 give (1 + 1) % 5 = 2, fine noise in 100..123.
    const int region = (x / 256 + y / 64) % 5;
    int v = 0;
    switch (region) {
      case 0: v = 128; break;
      // A diagonal ramp within 16..235.
      case 1: v = 16 + (x + 3 * y) % 220; break;
      case 2: v = 100 + int(rng() % 24); break;
      case 3: v = int(rng() % 256); break;
      // Lines alternate between 40 and 200, the strongest difference between neighbouring lines.
      default: v = (y % 2) ? 40 : 200; break;
    }
    p[i] = static_cast<uint8_t>(v);
  }
  return p;
}

TEST(DspFrames, VectorTablesGiveIdenticalDifOutput) {
  const std::vector<const DspFunctions*> tables = VectorTables();
  ASSERT_FALSE(tables.empty()) << "open refuses processors without SSSE3";
  for (CompressionType type : kAllTypes)
    for (int byteOrder : {0, 1}) {
      // fullRaster follows byteOrder, so byte order 1 is always encoded from full raster and byte
      // order 0 always from the coded width.
      const int fullRaster = byteOrder;  // resampled and gathered straight from the picture, in every format
      const FormatInfo* format = FindFormat(type);
      const int width = fullRaster ? format->inputWidth : format->codedWidth;
      const std::vector<uint8_t> picture =
          MixedPicture(DVCPROHDGetImageSize(type, fullRaster), width, type * 2 + byteOrder);
      AlignedBytes input = MakeAligned(picture.size());
      memcpy(input.get(), picture.data(), picture.size());
      Encoder e = Open(type, 8);
      // 720-line formats encode frame numbers 0 and 1; the others encode only frame 0.
      for (unsigned long frame = 0; frame < (format->lines == 720 ? 2u : 1u); frame++) {
        // Anything the encoder prints is captured and discarded at the end of the frame. These
        // pictures are made so that some segments overflow.
        testing::internal::CaptureStdout();
        ContextOf(e)->dsp = &kScalarDsp;
        const std::vector<uint8_t> reference = Encode(e, type, input.get(), frame, byteOrder, fullRaster);
        ASSERT_FALSE(reference.empty());
        for (const DspFunctions* dsp : tables) {
          ContextOf(e)->dsp = dsp;
          const std::vector<uint8_t> out = Encode(e, type, input.get(), frame, byteOrder, fullRaster);
          size_t first = 0;
          while (first < out.size() && out[first] == reference[first]) first++;
          EXPECT_EQ(first, reference.size()) << dsp->name << " type " << type << " byte order " << byteOrder
                                             << " frame " << frame << ": first difference at byte " << first;
        }
        testing::internal::GetCapturedStdout();
      }
    }
}

}  // namespace
}  // namespace centcore::test
