// Framewright against ffmpeg's scale filter, and its frame-rate change by time stamps.
#include "Framewright.h"

#include "av_fixture.h"
#include "libav/av_picture.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Frame {
  std::vector<BYTE> data;
  REFERENCE_TIME time = 0;
};

// Takes every picture that is ready, as the writer's video path does after each input.
void Drain(CFramewright& framewright, std::vector<Frame>& out) {
  for (;;) {
    BYTE* p = nullptr;
    LONG length = 0;
    REFERENCE_TIME time = 0;
    ASSERT_EQ(framewright.GetSample(&p, &length, &time), S_OK);
    if (!p) return;
    out.push_back({std::vector<BYTE>(p, p + length), time});
  }
}

// Picture i lasts from i to i + 1 frames of the rate, or of inFrame 100 ns units when it is given.
std::vector<Frame> Process(CFramewright& framewright, std::vector<std::vector<BYTE>>& pictures, double rate,
                           REFERENCE_TIME inFrame = 0) {
  std::vector<Frame> out;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const auto at = [&](size_t n) {
      return inFrame ? static_cast<REFERENCE_TIME>(n) * inFrame : std::llround(n * UNITS / rate);
    };
    const REFERENCE_TIME start = at(i), stop = at(i + 1);
    EXPECT_EQ(framewright.PutSample(pictures[i].data(), (LONG)pictures[i].size(), (LONG)pictures[i].size(), start,
                                    stop),
              S_OK);
    Drain(framewright, out);
  }
  framewright.SetFlushInProcess();
  Drain(framewright, out);
  return out;
}

// Small pictures whose every byte is the picture's number.
std::vector<std::vector<BYTE>> NumberedPictures(int count, int width, int height) {
  std::vector<std::vector<BYTE>> pictures;
  for (int i = 0; i < count; ++i) pictures.emplace_back(((width * 3 + 3) & ~3) * height, static_cast<BYTE>(i));
  return pictures;
}

// Small numbered pictures taken from one rate to another.
std::vector<Frame> ChangeRate(double inRate, int inCount, double outRate, REFERENCE_TIME inFrame = 0) {
  std::vector<std::vector<BYTE>> pictures = NumberedPictures(inCount, 16, 8);
  CFramewright framewright;
  EXPECT_EQ(framewright.Open(16, 8, inRate, MEDIASUBTYPE_RGB24, 16, 8, outRate, MEDIASUBTYPE_RGB24, 0,
                             OutputFrameProgressive),
            S_OK);
  return Process(framewright, pictures, inRate, inFrame);
}

TEST(Framewright, ScalesFullHdToHdAsLibswscaleDoes) {
  zarn::test::CTempFolder folder("framewright");
  const std::string source = (folder / "source.bgr").string();
  const std::string reference = (folder / "reference.bgr").string();
  ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v 3 -pix_fmt bgr24 -f rawvideo " + source));
  ASSERT_TRUE(RunFfmpeg("-f rawvideo -pix_fmt bgr24 -s 1920x1080 -i " + source +
                        " -vf scale=1280:720 -pix_fmt bgr24 -f rawvideo " + reference));
  const std::vector<uint8_t> all = ReadWholeFile(source);
  const std::vector<uint8_t> scaled = ReadWholeFile(reference);
  const size_t inBytes = 1920 * 1080 * 3, outBytes = 1280 * 720 * 3;
  ASSERT_EQ(all.size(), 3 * inBytes);
  ASSERT_EQ(scaled.size(), 3 * outBytes);

  // The raw rows are read as a bottom-up picture on both sides, so the two scalers see the same rows.
  std::vector<std::vector<BYTE>> pictures;
  for (int i = 0; i < 3; ++i) pictures.emplace_back(all.begin() + i * inBytes, all.begin() + (i + 1) * inBytes);
  CFramewright framewright;
  ASSERT_EQ(framewright.Open(1920, 1080, 25.0, MEDIASUBTYPE_RGB24, 1280, 720, 25.0, MEDIASUBTYPE_RGB24, 0,
                             OutputFrameProgressive),
            S_OK);
  const std::vector<Frame> out = Process(framewright, pictures, 25.0);
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].time, i * 400000);
    const std::vector<uint8_t> expected(scaled.begin() + i * outBytes, scaled.begin() + (i + 1) * outBytes);
    ASSERT_EQ(out[i].data.size(), outBytes);
    const double psnr = Psnr(out[i].data, expected);
    RecordProperty("psnr_db_" + std::to_string(i), std::to_string(psnr));
    EXPECT_GT(psnr, 40.0) << "picture " << i;
  }
}

// Which input picture stands at each output slot: the last one that started at or before it. The output holds
// the slots of its rate whose middle lies within the source's duration: its picture lasts as long as the source
// (and its audio) within half a frame.
std::vector<int> ExpectedPictures(double inRate, int inCount, double outRate) {
  std::vector<int> expected;
  const auto slots = static_cast<LONGLONG>(std::ceil(inCount * outRate / inRate - 0.5 - 1e-6));
  for (LONGLONG k = 0; k < slots; ++k) {
    const REFERENCE_TIME slot = std::llround(k * UNITS / outRate);
    int picture = 0;
    while (picture + 1 < inCount && std::llround((picture + 1) * UNITS / inRate) <= slot) ++picture;
    expected.push_back(picture);
  }
  return expected;
}

TEST(Framewright, ChangesTheFrameRateByTimeStamps) {
  const struct {
    double inRate;
    int inCount;
    double outRate;
    size_t outCount;
  } kCases[] = {
      {25.0, 25, 29.97, 30},   // one second: 30 frames last 1.001 s, 29 would end 0.968 s
      {29.97, 30, 25.0, 25},   // 1.001 s: five pictures dropped, and a 26th slot would last to 1.04 s
      {50.0, 10, 25.0, 5},     // every other picture
      {25.0, 30, 30000.0 / 1001, 36},   // 1.2 s: the 36th slot starts at 1.168 s and ends at 1.201 s
      {25.0, 30, 24000.0 / 1001, 29},   // the 29th slot starts at 1.168 s and ends at 1.21 s
      // Durations of exactly whole output frames: the last slot ends where the source does.
      {30000.0 / 1001, 20, 24000.0 / 1001, 16},
      {24000.0 / 1001, 16, 30000.0 / 1001, 20},
      {60000.0 / 1001, 20, 30.0, 10},
      // The last input frame, shorter than an output frame, covers most of the slot it starts.
      {60000.0 / 1001, 22, 24000.0 / 1001, 9},
      // ... or less than half of it: that slot is left out.
      {60000.0 / 1001, 21, 24000.0 / 1001, 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.inRate) + " to " + std::to_string(c.outRate));
    const std::vector<Frame> out = ChangeRate(c.inRate, c.inCount, c.outRate);
    const std::vector<int> expected = ExpectedPictures(c.inRate, c.inCount, c.outRate);
    ASSERT_EQ(out.size(), c.outCount);
    ASSERT_EQ(expected.size(), c.outCount);
    for (size_t k = 0; k < out.size(); ++k) {
      EXPECT_EQ(out[k].time, std::llround(k * UNITS / c.outRate)) << k;
      EXPECT_EQ(out[k].data[0], expected[k]) << k;
      EXPECT_EQ(out[k].data.back(), expected[k]) << k;
    }
  }
}

// A source that times its frames by a frame length in whole 100 ns units ends a little early or late; its last
// whole output frame still counts, and no frame more.
TEST(Framewright, ToleratesTimesRoundedToWhole100NsUnits) {
  const struct {
    double inRate;
    REFERENCE_TIME inFrame;
    int inCount;
    double outRate;
    size_t outCount;
  } kCases[] = {
      {24000.0 / 1001, 417083, 16, 30000.0 / 1001, 20},   // ends 5 units before the 20th output frame does
      {30000.0 / 1001, 333667, 20, 24000.0 / 1001, 16},   // ends 7 units after the 16th output frame does
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.inRate) + " to " + std::to_string(c.outRate));
    const std::vector<Frame> out = ChangeRate(c.inRate, c.inCount, c.outRate, c.inFrame);
    ASSERT_EQ(out.size(), c.outCount);
    EXPECT_EQ(out.back().time, std::llround((c.outCount - 1) * UNITS / c.outRate));
  }
}

TEST(Framewright, PassesEqualPicturesUnchanged) {
  std::vector<std::vector<BYTE>> pictures = NumberedPictures(3, 18, 4);   // rows of 54 bytes padded to 56
  CFramewright framewright;
  // 29.97 against 30000/1001 is one rate.
  ASSERT_EQ(framewright.Open(18, 4, 30000.0 / 1001, MEDIASUBTYPE_RGB24, 18, 4, 29.97, MEDIASUBTYPE_RGB24, 0, 2),
            S_OK);
  ASSERT_EQ(framewright.PutSample(pictures[1].data(), 224, 224, 777, 888), S_OK);
  BYTE* p = nullptr;
  LONG length = 0;
  REFERENCE_TIME time = 0;
  ASSERT_EQ(framewright.GetSample(&p, &length, &time), S_OK);
  EXPECT_EQ(p, pictures[1].data());
  EXPECT_EQ(length, 224);
  EXPECT_EQ(time, 777);
  ASSERT_EQ(framewright.GetSample(&p, &length, &time), S_OK);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(framewright.SetFlushInProcess(), S_FALSE);
}

TEST(Framewright, ScalesInterlacedPicturesFieldByField) {
  // Even rows of one field at 200, the other field's at 50: halving the height keeps the fields apart.
  const int width = 16, height = 8, stride = 48;
  std::vector<std::vector<BYTE>> pictures(1, std::vector<BYTE>(stride * height));
  for (int row = 0; row < height; ++row)
    std::memset(pictures[0].data() + row * stride, row % 2 ? 50 : 200, stride);
  for (OutputFrameType type : {OutputFrameUpperFirst, OutputFrameLowerFirst, OutputFrameProgressive}) {
    SCOPED_TRACE(type);
    CFramewright framewright;
    ASSERT_EQ(framewright.Open(width, height, 25, MEDIASUBTYPE_RGB24, width, height / 2, 25, MEDIASUBTYPE_RGB24, 0,
                               type),
              S_OK);
    const std::vector<Frame> out = Process(framewright, pictures, 25);
    ASSERT_EQ(out.size(), 1u);
    int pureRows = 0;
    for (int row = 0; row < height / 2; ++row) {
      const BYTE value = out[0].data[row * stride + 20];
      pureRows += value == (row % 2 ? 50 : 200);
    }
    EXPECT_EQ(pureRows == height / 2, type != OutputFrameProgressive);
  }
}

// Pictures are scaled several at a time on worker threads while the caller's buffer is already reused for the
// next one: each must come out in its place, the same as when it is scaled alone.
TEST(Framewright, ScalesPicturesInParallelAsOneAtATime) {
  const int inWidth = 640, inHeight = 360, inStride = inWidth * 3;
  const int count = 12;
  std::vector<std::vector<BYTE>> pictures;
  uint32_t seed = 2024;
  for (int i = 0; i < count; ++i) {
    std::vector<BYTE> picture(static_cast<size_t>(inStride) * inHeight);
    for (size_t b = 0; b < picture.size(); ++b) {
      seed = seed * 1103515245u + 12345u;
      picture[b] = static_cast<BYTE>((b % inStride) / 3 + (b / inStride) * (i + 1) + (seed >> 28));
    }
    pictures.push_back(std::move(picture));
  }
  const struct {
    LONG outWidth, outHeight;
    double inRate, outRate;
    OutputFrameType type;
  } kCases[] = {
      {240, 160, 29.97, 29.97, OutputFrameLowerFirst},
      {320, 180, 25.0, 29.97, OutputFrameProgressive},   // pictures repeated
      {320, 180, 50.0, 25.0, OutputFrameProgressive},    // pictures dropped
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.outWidth) + "x" + std::to_string(c.outHeight) + " at " + std::to_string(c.outRate));
    // Each picture scaled on its own, on this thread: field by field for interlaced output, rows bottom-up.
    std::vector<std::vector<BYTE>> alone;
    const int fields = c.type == OutputFrameProgressive ? 1 : 2;
    const int outStride = (c.outWidth * 3 + 3) & ~3;
    CAvPictureConverter scaler(AvRounding::Accurate);
    for (int i = 0; i < count; ++i) {
      std::vector<BYTE> scaled(static_cast<size_t>(outStride) * c.outHeight);
      for (int field = 0; field < fields; ++field)
        ASSERT_EQ(scaler.Convert(AvPackedPicture(pictures[i].data() + field * inStride, inStride * fields, inWidth,
                                                 inHeight / fields, AV_PIX_FMT_BGR24),
                                 AvPackedPicture(scaled.data() + field * outStride, outStride * fields, c.outWidth,
                                                 c.outHeight / fields, AV_PIX_FMT_BGR24),
                                 AvColourMatrix::Bt709),
                  0);
      alone.push_back(std::move(scaled));
    }

    CFramewright framewright;
    ASSERT_EQ(framewright.Open(inWidth, inHeight, c.inRate, MEDIASUBTYPE_RGB24, c.outWidth, c.outHeight, c.outRate,
                               MEDIASUBTYPE_RGB24, 0, c.type),
              S_OK);
    std::vector<BYTE> lent(pictures[0].size());
    std::vector<Frame> out;
    for (int i = 0; i < count; ++i) {
      lent = pictures[i];
      ASSERT_EQ(framewright.PutSample(lent.data(), static_cast<LONG>(lent.size()), static_cast<LONG>(lent.size()),
                                      std::llround(i * UNITS / c.inRate), std::llround((i + 1) * UNITS / c.inRate)),
                S_OK);
      Drain(framewright, out);
      std::fill(lent.begin(), lent.end(), BYTE{0});
    }
    // S_OK exactly when pictures were still to come.
    const HRESULT flushed = framewright.SetFlushInProcess();
    const size_t before = out.size();
    Drain(framewright, out);
    EXPECT_EQ(flushed == S_OK, out.size() > before);
    const std::vector<int> expected = ExpectedPictures(c.inRate, count, c.outRate);
    ASSERT_EQ(out.size(), expected.size());
    for (size_t k = 0; k < out.size(); ++k) {
      EXPECT_EQ(out[k].time, std::llround(k * UNITS / c.outRate)) << k;
      EXPECT_TRUE(out[k].data == alone[expected[k]]) << "output " << k << " is not picture " << expected[k];
    }
  }

  // A stream cut off with pictures still being scaled: the chain is closed without waiting for its end.
  CFramewright cut;
  ASSERT_EQ(cut.Open(inWidth, inHeight, 25, MEDIASUBTYPE_RGB24, 240, 160, 25, MEDIASUBTYPE_RGB24, 0, 3), S_OK);
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(cut.PutSample(pictures[i].data(), static_cast<LONG>(pictures[i].size()),
                            static_cast<LONG>(pictures[i].size()), i * 400000, (i + 1) * 400000),
              S_OK);
}

TEST(Framewright, TurnsTopDownPicturesBottomUp) {
  const int width = 4, height = 3, stride = 12;
  std::vector<std::vector<BYTE>> pictures(1, std::vector<BYTE>(stride * height));
  for (int row = 0; row < height; ++row) std::memset(pictures[0].data() + row * stride, row + 1, stride);
  CFramewright framewright;
  ASSERT_EQ(framewright.Open(width, -height, 25, MEDIASUBTYPE_RGB24, width, height, 25, MEDIASUBTYPE_RGB24, 0, 3),
            S_OK);
  const std::vector<Frame> out = Process(framewright, pictures, 25);
  ASSERT_EQ(out.size(), 1u);
  for (int row = 0; row < height; ++row) EXPECT_EQ(out[0].data[row * stride], height - row);
}

TEST(Framewright, RefusesWhatItCannotTake) {
  CFramewright framewright;
  BYTE picture[48 * 8] = {};
  EXPECT_EQ(framewright.PutSample(picture, sizeof picture, sizeof picture, 0, 0), E_UNEXPECTED);
  EXPECT_EQ(framewright.Open(16, 8, 25, MEDIASUBTYPE_RGB32, 16, 8, 25, MEDIASUBTYPE_RGB24, 0, 3), E_INVALIDARG);
  EXPECT_EQ(framewright.Open(0, 8, 25, MEDIASUBTYPE_RGB24, 16, 8, 25, MEDIASUBTYPE_RGB24, 0, 3), E_INVALIDARG);
  EXPECT_EQ(framewright.Open(16, 8, 0, MEDIASUBTYPE_RGB24, 16, 8, 25, MEDIASUBTYPE_RGB24, 0, 3), E_INVALIDARG);
  ASSERT_EQ(framewright.Open(16, 8, 25, MEDIASUBTYPE_RGB24, 8, 4, 25, MEDIASUBTYPE_RGB24, 0, 3), S_OK);
  // A picture shorter than the input size is never read past its end.
  EXPECT_EQ(framewright.PutSample(picture, sizeof picture - 1, sizeof picture, 0, 0), E_INVALIDARG);
  EXPECT_EQ(framewright.PutSample(picture, sizeof picture, sizeof picture - 1, 0, 0), E_INVALIDARG);
  EXPECT_EQ(framewright.SetFilter(nullptr), E_POINTER);
  EXPECT_EQ(framewright.SetLabel(nullptr), E_POINTER);
}

}  // namespace
