// DIF frame layout and the macroblock shuffling.
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace centcore::test {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// Copies n bytes of out starting at byte at.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& out, size_t at, size_t n) {
  return std::vector<uint8_t>(out.begin() + at, out.begin() + at + n);
}

// Mid-grey: every input byte is 128, at the coded width in byte order 0, with a fresh encoder per
// call.
std::vector<uint8_t> EncodeGrey(CompressionType type, unsigned long frameNumber) {
  Encoder e = Open(type, 4);
  AlignedBytes picture = MakeAligned(DVCPROHDGetImageSize(type, 0), 128);
  return Encode(e, type, picture.get(), frameNumber, 0, 0);
}

TEST(DifLayout, ByteExamples) {
  const struct {
    CompressionType type;
    unsigned long frame;
    size_t at;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {DVCPROHD1080i60, 0, 0, Bytes({0x1F, 0x07, 0x00, 0x3F, 0xF9, 0x79, 0x79, 0xF9})},
      {DVCPROHD1080i60, 0, 448, Bytes({0x60, 0xFF, 0xFF, 0xD4, 0x7F, 0x61, 0x3F, 0xCA, 0xFC, 0xFF})},
      {DVCPROHD1080i60, 0, 120000, Bytes({0x1F, 0x0F, 0x00})},
      {DVCPROHD1080i60, 0, 120560, Bytes({0x9F, 0x0F, 0x00})},
      {DVCPROHD1080i60, 0, 121840, Bytes({0x9F, 0x0F, 0x0F})},
      {DVCPROHD1080i60, 0, 12240,
       Bytes({0x5F, 0x17, 0x00, 0x60, 0xFF, 0xFF, 0xD4, 0x7F, 0x61, 0x3F, 0xCA, 0xFC, 0xFF})},
      {DVCPROHD1080i50, 0, 0, Bytes({0x1F, 0x07, 0x00, 0xBF, 0xF9, 0x79, 0x79, 0xF9})},
      {DVCPROHD1080i50, 0, 448, Bytes({0x60, 0xFF, 0xFF, 0xF4, 0x7F, 0x61, 0x3F, 0xCA, 0xFC, 0xFF})},
      {DVCPROHD1080i50, 0, 276000, Bytes({0x5F, 0xBF, 0x02})},
      {DVCPROHD1080i50, 0, 11 * 12000, Bytes({0x1F, 0xB7, 0x00})},  // channel 0 keeps its 12th sequence
      {DVCPROHD1080i50, 0, 2 * 144000 + 132000, Bytes({0x5F, 0xB3, 0x02})},
      {DVCPROHD1080i50, 0, 3 * 144000 + 132000, Bytes({0x5F, 0xBB, 0x02})},
      {DVCPROHD720p60, 0, 0, Bytes({0x1F, 0x07, 0x00, 0x3F, 0xF9, 0x79, 0x79, 0xF9})},
      {DVCPROHD720p60, 0, 448, Bytes({0x60, 0xFF, 0xFF, 0xD8, 0x7F, 0x61, 0x3F, 0xCA, 0xFC, 0xFF})},
      {DVCPROHD720p60, 7, 0, Bytes({0x1F, 0x03, 0x00})},
      {DVCPROHD720p60, 7, 120000, Bytes({0x1F, 0x0B, 0x00})},
      {DVCPROHD720p60, 7, 560, Bytes({0x9F, 0x03, 0x00})},
      {DVCPROHD720p50, 0, 448, Bytes({0x60, 0xFF, 0xFF, 0xF8, 0x7F, 0x61, 0x3F, 0xCA, 0xFC, 0xFF})},
      {DVCPROHD720p50, 0, 120000, Bytes({0x5F, 0xA7, 0x02})},
      {DVCPROHD720p50, 1, 120000, Bytes({0x5F, 0xA3, 0x02})},
  };
  // Outputs are cached per type and frame, so each pair is encoded only once however many cases
  // use it.
  std::map<std::pair<int, unsigned long>, std::vector<uint8_t>> outputs;
  for (const auto& c : cases) {
    auto& out = outputs[{c.type, c.frame}];
    if (out.empty()) out = EncodeGrey(c.type, c.frame);
    // Every frame must be exactly the compress size, for example 576000 bytes at 1080i50.
    ASSERT_EQ(out.size(), size_t(DVCPROHDGetCompressSize(c.type)));
    EXPECT_EQ(Slice(out, c.at, c.bytes.size()), c.bytes) << "type " << c.type << " frame " << c.frame << " at " << c.at;
  }
}

// A sequence without video is zero but for its IDs; one with video has its audio blocks filled with 0xFF.
TEST(DifLayout, EmptyAndAudioBlocks) {
  const std::vector<uint8_t> out = EncodeGrey(DVCPROHD1080i50, 0);
  const size_t empty = 144000 + 132000;  // channel 1, sequence 11
  for (int b = 0; b < 150; b++) {
    const size_t at = empty + 80 * b;
    // Within a sequence, blocks 0..5 precede the others. From block 6, every 16th block is audio
    // (6, 22, 38 …) and the rest are video. For example, block 23 is video number 23 - 6 - 1 - 1 =
    // 15.
    const bool audio = b >= 6 && (b - 6) % 16 == 0;
    const bool video = b >= 6 && !audio;
    // In an empty sequence every byte after the three ID bytes is zero.
    for (int i = 3; i < 80; i++) ASSERT_EQ(out[at + i], 0) << "block " << b;
    std::vector<uint8_t> id = Bytes({0, 0, 0});
    // Block 0 has a header ID. Blocks 1..5 keep all-zero IDs.
    if (b == 0) id = Bytes({0x5F, 0xBF, 0x02});
    if (audio) id = Bytes({0x7F, 0xBF, (b - 6) / 16});
    if (video) id = Bytes({0x9F, 0xBF, b - 6 - (b - 6) / 16 - 1});
    EXPECT_EQ(Slice(out, at, 3), id) << "block " << b;
  }
  for (int g = 0; g < 9; g++) {
    // 480 is block 6 and 1280 is 16 blocks of 80, so g steps through the nine audio blocks at 6,
    // 22 … 134 of sequence 0.
    const size_t at = 480 + 1280 * g;  // channel 0, sequence 0
    EXPECT_EQ(Slice(out, at, 4), Bytes({0x7F, 0x07, g, 0x00}));
    for (int i = 4; i < 80; i++) ASSERT_EQ(out[at + i], 0xFF);
  }
}

// For each coded width and the given c and s, the first half of macroblock m must start at (x[m],
// y[m]). For example, at 1280 macroblock 0 starts at (576, 256).
TEST(Shuffle, PositionExamples) {
  const struct {
    int codedWidth, c, s;
    int x[5], y[5];
  } cases[] = {
      {1280, 0, 0, {576, 288, 864, 0, 1152}, {256, 640, 832, 64, 448}},
      {1440, 0, 0, {576, 288, 864, 0, 1152}, {208, 592, 784, 16, 400}},
      {1440, 0, 11, {0, 432, 864, 1296, 576}, {0, 0, 0, 0, 1072}},
      {960, 0, 0, {384, 192, 576, 0, 768}, {144, 432, 576, 0, 288}},
  };
  for (const auto& c : cases)
    for (int m = 0; m < 5; m++) {
      const HalfPositions h = ShuffledMacroblock(c.codedWidth, c.c, c.s, 0, m);
      EXPECT_EQ(h.x[0], c.x[m]) << c.codedWidth << " m " << m;
      EXPECT_EQ(h.y[0], c.y[m]) << c.codedWidth << " m " << m;
    }
  // The second half lies 16 pixels to the right of the first, on the same row.
  const HalfPositions bottom = ShuffledMacroblock(1440, 0, 11, 0, 4);
  EXPECT_EQ(bottom.x[1], 592);
  EXPECT_EQ(bottom.y[1], 1072);
}

// Every 16x8 luma half of the picture is gathered exactly once per call (per half frame at 720 lines), with
// its chroma, and the gather and segment lists name the same work areas in the same order.
TEST(Shuffle, EveryPositionBelongsToExactlyOneSegment) {
  const struct {
    CompressionType type;
    int halves;
  } cases[] = {{DVCPROHD1080i60, 10800}, {DVCPROHD1080i50, 12150}, {DVCPROHD720p60, 5400}, {DVCPROHD720p50, 5400}};
  for (const auto& c : cases) {
    Encoder e = Open(c.type);
    EncoderContext* context = ContextOf(e);
    const int count = SegmentJobCount(context);
    std::vector<GatherJob> gather(count);
    std::vector<SegmentJob> segment(count);
    BuildGatherJobs(gather.data(), context);
    BuildSegmentJobs(segment.data(), context);
    // At 720 lines the job list is split in two, and each half must cover the whole picture once.
    const int lists = context->lines == 720 ? 2 : 1;
    for (int l = 0; l < lists; l++) {
      std::set<std::pair<int, int>> seen;
      std::set<int> offsets;
      // List l covers jobs [l × count / lists, (l + 1) × count / lists). For example, with 1080
      // jobs that is 0..539, then 540..1079.
      for (int j = l * count / lists; j < (l + 1) * count / lists; j++) {
        ASSERT_EQ(gather[j].segment, segment[j].segment);
        // No two jobs in a list may share an output offset.
        EXPECT_TRUE(offsets.insert(segment[j].outputOffset).second);
        for (int h = 0; h < 10; h++) {
          const int x = gather[j].x[h], y = gather[j].y[h];
          ASSERT_EQ(x % 16, 0);
          ASSERT_EQ(y % 8, 0);
          // Each half must lie on the 16 × 8 grid and start inside the picture.
          ASSERT_LT(x, context->codedWidth);
          ASSERT_LT(y, context->lines);
          EXPECT_TRUE(seen.insert({x, y}).second) << "type " << c.type << " half at " << x << "," << y;
        }
      }
      EXPECT_EQ(int(seen.size()), c.halves) << c.type;
    }
  }
}

TEST(Shuffle, SegmentJobsPointAtTheirVideoBlocks) {
  Encoder e = Open(DVCPROHD720p50);
  EncoderContext* context = ContextOf(e);
  std::vector<SegmentJob> jobs(SegmentJobCount(context));
  BuildSegmentJobs(jobs.data(), context);
  // 540 jobs per list.
  ASSERT_EQ(jobs.size(), 1080u);
  // Second list: channel 2, sequence 0, segment 4, written where channel 0's segment 4 would be.
  const SegmentJob& j = jobs[540 + 4];
  EXPECT_EQ(j.channel, 2);
  EXPECT_EQ(j.segmentNumber, 4);
  // 560 + 1600 + 80 = 2240 bytes, which lies in the first sequence.
  EXPECT_EQ(j.outputOffset, 560 + 400 * 4 + 80);
  EXPECT_EQ(jobs[539].channel, 1);
  // The last job of the first list is in channel 1. 12000 × 21 steps over channel 0's 12 sequences
  // and 9 of channel 1's.
  EXPECT_EQ(jobs[539].outputOffset, 12000 * (12 + 9) + 560 + 400 * 26 + 80 * 8);
}

TEST(Shuffle, NoFieldModeTableFlagsTheBottomRow) {
  const struct {
    int codedWidth, entries, set;
  } cases[] = {{1280, 5600, 40}, {1440, 6720, 45}};
  for (const auto& c : cases) {
    const uint8_t* table = NoFieldModeTable(c.codedWidth);
    int set = 0;
    for (int i = 0; i < c.entries; i++) set += table[i];
    EXPECT_EQ(set, c.set) << c.codedWidth;
  }
  // 50 Hz: all of the bottom row lies in sequence 11 of channel 0.
  const uint8_t* table = NoFieldModeTable(1440);
  for (int k = 0; k < 27; k++)
    for (int m = 0; m < 5; m++) {
      const bool bottom = m == 4 || (m == 3 && k >= 9);
      // Entries are indexed 280 per sequence, 10 per k offset by one, and 2 per m. For example, k
      // = 9 and m = 3 give 3080 + 100 + 6 = 3186, one of the flagged positions.
      EXPECT_EQ(table[280 * 11 + 10 * (k + 1) + 2 * m], bottom ? 1 : 0) << k << " " << m;
    }
}

TEST(Gather, SamplesBecomeCentredDctInput) {
  Encoder e = Open(DVCPROHD720p60);
  EncoderContext* context = ContextOf(e);
  // Following 4v - 512 limited to -508..507: 255 gives 508, which becomes 507, and 1 gives -508.
  const uint8_t samples[] = {0, 1, 128, 255};
  const int16_t expected[] = {-508, -508, 0, 507};
  // With full raster set, the gather reads from context->planar.
  context->fullRaster = 1;
  for (int i = 0; i < 4; i++) {
    // 960 × 720 × 2 bytes cover the luma plane and both half-width chroma planes.
    memset(context->planar, samples[i], 960 * 720 * 2);
    GatherJob job{};
    for (int h = 0; h < 10; h++) {
      job.x[h] = static_cast<uint16_t>(16 * h);
      job.y[h] = 8;
    }
    job.segment = &context->segments[0][0][0];
    job.context = context;
    GatherSegment(&job);
    for (const MacroblockBuffer& mb : job.segment->macroblocks)
      for (const BlockBuffer& b : mb.blocks)
        for (int16_t v : b.coefficients) ASSERT_EQ(v, expected[i]);
  }
}

// Gathers the first macroblock of a segment whose second half starts at line 8 and checks its blocks: luma 10
// left of x = 8 and 20 right of it, 100 more on line 8; C' 30 and C 40.
void ExpectMarkedBlocks(EncoderContext* context, const char* source) {
  GatherJob job{};
  // All other positions stay zero, so half 0 starts at (0, 0) and half 1 at (0, 8).
  job.y[1] = 8;
  job.segment = &context->segments[0][0][0];
  job.context = context;
  GatherSegment(&job);
  const BlockBuffer* b = job.segment->macroblocks[0].blocks;
  EXPECT_EQ(b[0].coefficients[0], 4 * 10 - 512) << source;
  EXPECT_EQ(b[1].coefficients[0], 4 * 20 - 512) << source;
  EXPECT_EQ(b[2].coefficients[0], 4 * 110 - 512) << source;
  EXPECT_EQ(b[3].coefficients[0], 4 * 120 - 512) << source;
  EXPECT_EQ(b[2].coefficients[8], 4 * 10 - 512) << source;
  for (int half = 0; half < 2; half++) {
    // Blocks 4 and 5 come from the plane filled with 30, and blocks 6 and 7 from the plane filled
    // with 40.
    EXPECT_EQ(b[4 + half].coefficients[63], 4 * 30 - 512) << source;
    EXPECT_EQ(b[6 + half].coefficients[63], 4 * 40 - 512) << source;
  }
}

// Luma and chroma of a half land in the blocks the coding expects.
TEST(Gather, BlocksComeFromTheirPlanes) {
  Encoder e = Open(DVCPROHD720p60);
  EncoderContext* context = ContextOf(e);
  context->fullRaster = 1;
  uint8_t* y = context->planar;
  // The chroma planes follow the luma plane, each half as wide.
  uint8_t* c1 = y + 960 * 720;
  uint8_t* c2 = c1 + 480 * 720;
  for (int line = 0; line < 720; line++) {
    for (int x = 0; x < 960; x++) y[line * 960 + x] = static_cast<uint8_t>(x < 8 ? 10 : 20);
    for (int x = 0; x < 480; x++) {
      c1[line * 480 + x] = 30;
      c2[line * 480 + x] = 40;
    }
  }
  // Line 8 onwards of the planes marks half 1.
  for (int x = 0; x < 960; x++) y[8 * 960 + x] += 100;
  ExpectMarkedBlocks(context, "planes");
}

// A picture at the coded width is gathered straight from the caller's packed pixels, in either byte order.
TEST(Gather, BlocksComeFromTheCallersPixels) {
  Encoder e = Open(DVCPROHD720p60);
  EncoderContext* context = ContextOf(e);
  std::vector<uint8_t> picture(960 * 720 * 2);
  for (int byteOrder = 0; byteOrder < 2; byteOrder++) {
    // Y0 C Y1 C' (byte order 0) or C Y0 C' Y1 (byte order 1); x < 8 and line 8 onwards marked as above.
    for (int line = 0; line < 720; line++)
      for (int pair = 0; pair < 480; pair++) {
        // Four bytes per pixel pair, 480 pairs per 960-pixel line.
        uint8_t* p = &picture[(size_t(line) * 480 + pair) * 4];
        const uint8_t luma = static_cast<uint8_t>((2 * pair < 8 ? 10 : 20) + (line == 8 ? 100 : 0));
        const uint8_t bytes[2][4] = {{luma, 40, luma, 30}, {40, luma, 30, luma}};
        memcpy(p, bytes[byteOrder], 4);
      }
    // With full raster off, the gather reads the packed picture at context->input in
    // context->byteOrder.
    context->fullRaster = 0;
    context->byteOrder = byteOrder;
    context->input = picture.data();
    ExpectMarkedBlocks(context, byteOrder ? "pixels, byte order 1" : "pixels, byte order 0");
  }
}

}  // namespace
}  // namespace centcore::test
