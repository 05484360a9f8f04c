// Stage barriers of the worker pool: whatever the number of workers, a stage is complete when RunStage returns.
#include "dsp.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace centcore::test {
namespace {

// A diagonal gradient with a little noise: every segment has something to code, and fits its room.
std::vector<uint8_t> TexturedPicture(size_t size, int width, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; i++) {
    const int x = static_cast<int>(i % (2 * width)) / 2, y = static_cast<int>(i / (2 * width));
    p[i] = static_cast<uint8_t>(16 + (x + y) % 200 + (rng() & 7));
  }
  return p;
}

std::vector<uint8_t> RandomPicture(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(size);
  for (auto& b : p) b = static_cast<uint8_t>(rng());
  return p;
}

TEST(WorkerPool, SplitStageIsCompleteWhenRunStageReturns) {
  for (int threads : {1, 32}) {
    Encoder e = Open(DVCPROHD1080i60, threads);
    EncoderContext* context = ContextOf(e);
    const size_t size = 1280 * 1080 * 2;
    AlignedBytes input = MakeAligned(size);
    const std::vector<uint8_t> picture = RandomPicture(size, 7);
    memcpy(input.get(), picture.data(), size);
    memset(context->planar, 0, size);
    context->input = input.get();
    context->byteOrder = 1;
    RunStage(static_cast<EncoderHandle*>(e.get())->pool, 1);
    const uint8_t* y = context->planar;
    const uint8_t* c1 = y + 1280 * 1080;
    const uint8_t* c2 = c1 + 640 * 1080;
    for (size_t pair = 0; pair < size / 4; pair++) {
      ASSERT_EQ(c2[pair], picture[4 * pair]) << threads;
      ASSERT_EQ(y[2 * pair], picture[4 * pair + 1]) << threads;
      ASSERT_EQ(c1[pair], picture[4 * pair + 2]) << threads;
      ASSERT_EQ(y[2 * pair + 1], picture[4 * pair + 3]) << threads;
    }
  }
}

// Every line of the planar buffer is the resampled line of the picture once the stage returns.
TEST(WorkerPool, ResampleStageIsCompleteWhenRunStageReturns) {
  const size_t size = 1920 * 1080 * 2;
  const std::vector<uint8_t> picture = RandomPicture(size, 7);
  std::vector<uint8_t> expected(1280 * 1080 * 2);
  {
    std::vector<int16_t> rows[3];
    for (auto& row : rows) row.resize(1920 + 2 * kRowPad);
    uint8_t* y = expected.data();
    uint8_t* c1 = y + 1280 * 1080;
    uint8_t* c2 = c1 + 640 * 1080;
    for (int line = 0; line < 1080; line++) {
      ConditionLine(&picture[size_t(line) * 3840], 1, 1920, rows[0].data() + kRowPad, rows[1].data() + kRowPad,
                    rows[2].data() + kRowPad);
      FilterRow(rows[0].data() + kRowPad, 1920, y + line * 1280, 1280, KernelFor(1280, false));
      FilterRow(rows[1].data() + kRowPad, 960, c2 + line * 640, 640, KernelFor(1280, true));
      FilterRow(rows[2].data() + kRowPad, 960, c1 + line * 640, 640, KernelFor(1280, true));
    }
  }
  for (int threads : {1, 32}) {
    Encoder e = Open(DVCPROHD1080i60, threads);
    EncoderContext* context = ContextOf(e);
    AlignedBytes input = MakeAligned(size);
    memcpy(input.get(), picture.data(), size);
    memset(context->planar, 0, expected.size());
    context->input = input.get();
    context->byteOrder = 1;
    RunStage(static_cast<EncoderHandle*>(e.get())->pool, 0);
    ASSERT_EQ(memcmp(context->planar, expected.data(), expected.size()), 0) << threads;
  }
}

// Every call runs all four stages; the output is the same whatever the number of workers, also when there are
// more workers than the jobs of a stage. One format goes through the resampler, the others are gathered from
// the caller's picture.
TEST(WorkerPool, OutputDoesNotDependOnTheNumberOfWorkers) {
  for (CompressionType type : kAllTypes) {
    const bool is720 = type == DVCPROHD720p60 || type == DVCPROHD720p50;
    const int fullRaster = type == DVCPROHD720p60;
    const FormatInfo* format = FindFormat(type);
    const int width = fullRaster ? format->inputWidth : format->codedWidth;
    const std::vector<uint8_t> picture = TexturedPicture(DVCPROHDGetImageSize(type, fullRaster), width, type);
    AlignedBytes input = MakeAligned(picture.size());
    memcpy(input.get(), picture.data(), picture.size());
    Encoder one = Open(type, 1);
    Encoder eight = Open(type, 8);
    Encoder many = Open(type, 32);
    for (unsigned long frame = 0; frame < (is720 ? 2u : 1u); frame++) {
      const std::vector<uint8_t> reference = Encode(one, type, input.get(), frame, 0, fullRaster);
      ASSERT_FALSE(reference.empty());
      EXPECT_TRUE(Encode(eight, type, input.get(), frame, 0, fullRaster) == reference) << type << " 8 workers";
      EXPECT_TRUE(Encode(many, type, input.get(), frame, 0, fullRaster) == reference) << type << " 32 workers";
    }
  }
}

TEST(WorkerPool, CloseRightAfterOpen) {
  for (int threads : {1, 32}) {
    void* h = DVCPROHDOpenEncoder(DVCPROHD1080i60, threads);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DVCPROHDCloseEncoder(h), 0);
  }
}

// The 1080-line formats ignore the frame number; the 720-line ones pick the half frame by its parity.
TEST(WorkerPool, FrameNumberParity) {
  for (CompressionType type : kAllTypes) {
    const std::vector<uint8_t> picture = TexturedPicture(DVCPROHDGetImageSize(type, 0), FindFormat(type)->codedWidth, 3);
    AlignedBytes input = MakeAligned(picture.size());
    memcpy(input.get(), picture.data(), picture.size());
    Encoder e = Open(type, 3);
    const std::vector<uint8_t> even = Encode(e, type, input.get(), 6, 0, 0);
    const std::vector<uint8_t> odd = Encode(e, type, input.get(), 7, 0, 0);
    if (type == DVCPROHD1080i60 || type == DVCPROHD1080i50) {
      EXPECT_TRUE(even == odd) << type;
    } else {
      EXPECT_EQ(even[1], 0x07) << type;
      EXPECT_EQ(odd[1], 0x03) << type;
      const size_t secondChannel = even.size() / 2;
      EXPECT_EQ(even[secondChannel + 1], 0x0F) << type;
      EXPECT_EQ(odd[secondChannel + 1], 0x0B) << type;
    }
  }
}

}  // namespace
}  // namespace centcore::test
