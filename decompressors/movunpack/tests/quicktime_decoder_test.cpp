// The ProRes decoder on its own: frames against ffmpeg's decode of the same frames, its refusals and failures.
#include "movunpack_test_support.h"
#include "test_registry.h"

#include <gtest/gtest.h>

namespace {

constexpr DWORD kApch = 0x61706368;
constexpr int kWidth = 128;
constexpr int kHeight = 96;
// Coded narrower than displayed, as anamorphic HD is (1440 shown as 1920).
constexpr int kNarrowWidth = 96;

// Same size: our picture goes through the same conversion as ffmpeg's, so only rounding differs.
constexpr double kSameSizePsnr = 45.0;
// Resized: our cubic interpolation against ffmpeg's bicubic scaler, two different kernels.
constexpr double kResizedPsnr = 35.0;

// The folder and both clips are built once per suite, since each clip costs two ffmpeg runs; each
// test still gets a fresh filter.
class QuicktimeDecoderTest : public CRegistryTest {
 protected:
  static void SetUpTestSuite() {
    s_folder = new CTestFolder;
    // Two 128x96 frames, and below it one 96x96 frame, both with the default profile; the tests
    // only read them.
    s_clip = new ProResClip(MakeProResClip(*s_folder, kWidth, kHeight, 2));
    s_narrow = new ProResClip(MakeProResClip(*s_folder, kNarrowWidth, kHeight, 1));
  }
  static void TearDownTestSuite() {
    delete s_narrow;
    delete s_clip;
    delete s_folder;
  }
  void SetUp() override {
    CRegistryTest::SetUp();
    m_filter = NewFilter();
  }
  void TearDown() override {
    m_filter.reset();
    CRegistryTest::TearDown();
  }

  // Zero-fills a buffer sized for width x height BGR24 and offers exactly that length. On success
  // the decoder must report the whole buffer written, for example 36864 bytes at 128x96.
  HRESULT Decode(QuicktimeDecoder& decoder, Frame& frame, Frame* out, int width = kWidth, int height = kHeight) {
    out->assign(static_cast<size_t>(width) * height * 3, 0);
    DWORD length = static_cast<DWORD>(out->size());
    HRESULT hr = decoder.DecodeSample(frame.data(), static_cast<DWORD>(frame.size()), out->data(), &length);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(length, out->size());
    }
    return hr;
  }

  static CTestFolder* s_folder;
  static ProResClip* s_clip;
  static ProResClip* s_narrow;
  FilterPtr m_filter;
};
CTestFolder* QuicktimeDecoderTest::s_folder = nullptr;
ProResClip* QuicktimeDecoderTest::s_clip = nullptr;
ProResClip* QuicktimeDecoderTest::s_narrow = nullptr;

TEST_F(QuicktimeDecoderTest, DecodesTopDownBgrFramesAsFfmpegDoes) {
  QuicktimeDecoder decoder;
  // Same coded and target size, so there is no resizing; the filter must take on the size Init was
  // given.
  ASSERT_EQ(decoder.Init(m_filter.get(), 0, kApcn, kWidth, kHeight, kWidth, kHeight), S_OK);
  EXPECT_EQ(m_filter->FrameWidth(), static_cast<DWORD>(kWidth));
  EXPECT_EQ(m_filter->FrameHeight(), static_cast<DWORD>(kHeight));
  // Holds both frames back to back; FrameAt picks frame i out of them.
  const Frame expected = FfmpegBgrFrames(*s_folder, s_clip->movie, kWidth, kHeight, kWidth, kHeight);
  for (size_t i = 0; i < s_clip->frames.size(); ++i) {
    Frame out;
    ASSERT_EQ(Decode(decoder, s_clip->frames[i], &out), S_OK);
    const double psnr = Psnr(out, FrameAt(expected, i, kWidth, kHeight));
    // Puts each PSNR into the test report, so the margin shows even when the test passes.
    RecordProperty("psnr" + std::to_string(i), std::to_string(psnr));
    EXPECT_GE(psnr, kSameSizePsnr) << "frame " << i;
  }
}

TEST_F(QuicktimeDecoderTest, ResizesToTheDisplaySizeWithCubicInterpolation) {
  QuicktimeDecoder decoder;
  // Coded 96 wide but shown 128 wide, so the filter must get the target width, not the coded one.
  ASSERT_EQ(decoder.Init(m_filter.get(), 0, kApch, kNarrowWidth, kHeight, kWidth, kHeight), S_OK);
  EXPECT_EQ(m_filter->FrameWidth(), static_cast<DWORD>(kWidth));
  // ffmpeg converts at the coded size and then scales to 128x96, the same target the decoder
  // writes.
  const Frame expected = FfmpegBgrFrames(*s_folder, s_narrow->movie, kNarrowWidth, kHeight, kWidth, kHeight);
  Frame out;
  ASSERT_EQ(Decode(decoder, s_narrow->frames[0], &out), S_OK);
  const double psnr = Psnr(out, expected);
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GE(psnr, kResizedPsnr);
  // The in-place reorder of the picture must not leak into the next frame.
  ASSERT_EQ(Decode(decoder, s_narrow->frames[0], &out), S_OK);
  EXPECT_GE(Psnr(out, expected), kResizedPsnr);
}

TEST_F(QuicktimeDecoderTest, RefusesSizesItCannotServe) {
  struct Case {
    const char* name;
    LONG sourceWidth, sourceHeight, targetWidth, targetHeight;
    HRESULT expected;
  };
  // The last three cases put the output limit between a 1920x1440 target, which is accepted, and
  // 1920x1441, which is refused.
  const Case cases[] = {
      {"no source width", 0, kHeight, kWidth, kHeight, E_INVALIDARG},
      {"negative source height", kWidth, -kHeight, kWidth, kHeight, E_INVALIDARG},
      {"no target height", kWidth, kHeight, kWidth, 0, E_INVALIDARG},
      {"source beyond QuickTime's 16 bits", 70000, kHeight, kWidth, kHeight, E_INVALIDARG},
      {"target frame beyond the output buffer", 2048, 1556, 2048, 1556, E_INVALIDARG},
      {"target frame one row beyond the output buffer", 1920, 1080, 1920, 1441, E_INVALIDARG},
      {"target frame filling the output buffer", 1920, 1080, 1920, 1440, S_OK},
  };
  for (const Case& c : cases) {
    QuicktimeDecoder decoder;
    // Reset to 1x1 before each case, so a refused Init that touched the frame size shows as a
    // width other than 1.
    m_filter->SetFrameSize(1, 1);
    EXPECT_EQ(decoder.Init(m_filter.get(), 0, kApcn, c.sourceWidth, c.sourceHeight, c.targetWidth,
                           c.targetHeight),
              c.expected)
        << c.name;
    if (FAILED(c.expected)) {
      EXPECT_EQ(m_filter->FrameWidth(), 1u) << c.name << ": frame size changed";
    }
  }
  QuicktimeDecoder decoder;
  // A missing filter gives E_POINTER even with valid sizes.
  EXPECT_EQ(decoder.Init(nullptr, 0, 0, kWidth, kHeight, kWidth, kHeight), E_POINTER);
}

TEST_F(QuicktimeDecoderTest, ARefusedTypeLeavesTheDecoderAsItWas) {
  QuicktimeDecoder decoder;
  ASSERT_EQ(decoder.Init(m_filter.get(), 0, kApcn, kWidth, kHeight, kWidth, kHeight), S_OK);
  // The refused second Init must not disturb the first one's setup, which the following decode
  // still relies on.
  ASSERT_EQ(decoder.Init(m_filter.get(), 0, kApcn, 0, 0, kWidth, kHeight), E_INVALIDARG);
  Frame out;
  EXPECT_EQ(Decode(decoder, s_clip->frames[0], &out), S_OK);
}

TEST_F(QuicktimeDecoderTest, ReportsFramesItCannotDecode) {
  QuicktimeDecoder decoder;
  ASSERT_EQ(decoder.Init(m_filter.get(), 0, kApcn, kWidth, kHeight, kWidth, kHeight), S_OK);
  Frame good = s_clip->frames[0];
  // Each bad input is built from a real frame: half of it, the same length of one repeated byte,
  // bytes 8 to 39 overwritten, a valid frame of the other coded size, and 4 bytes.
  Frame truncated(good.begin(), good.begin() + good.size() / 2);
  Frame garbage(good.size(), 0x5A);
  Frame corrupt = good;
  std::fill(corrupt.begin() + 8, corrupt.begin() + 40, 0xFF);   // the frame header's sizes and format
  Frame otherSize = s_narrow->frames[0];
  Frame tiny(good.begin(), good.begin() + 4);
  struct Case {
    const char* name;
    Frame* frame;
  };
  const Case cases[] = {{"truncated", &truncated},
                        {"garbage", &garbage},
                        {"corrupt header", &corrupt},
                        {"another coded size", &otherSize},
                        {"shorter than a frame header", &tiny}};
  Frame first;
  // Decoded before the failures, so the final comparison proves they changed nothing, byte for
  // byte.
  ASSERT_EQ(Decode(decoder, good, &first), S_OK);
  for (const Case& c : cases) {
    Frame out;
    EXPECT_EQ(Decode(decoder, *c.frame, &out), E_FAIL) << c.name;
  }
  // The failures left the decoder able to go on.
  Frame again;
  ASSERT_EQ(Decode(decoder, good, &again), S_OK);
  EXPECT_EQ(again, first);
}

TEST_F(QuicktimeDecoderTest, RefusesMissingArgumentsAndShortBuffers) {
  QuicktimeDecoder decoder;
  Frame frame = s_clip->frames[0];
  Frame out(static_cast<size_t>(kWidth) * kHeight * 3);
  DWORD length = static_cast<DWORD>(out.size());
  const DWORD size = static_cast<DWORD>(frame.size());
  // Not initialised: no picture to decode into.
  EXPECT_EQ(decoder.DecodeSample(frame.data(), size, out.data(), &length), E_POINTER);
  ASSERT_EQ(decoder.Init(m_filter.get(), 0, kApcn, kWidth, kHeight, kWidth, kHeight), S_OK);
  EXPECT_EQ(decoder.DecodeSample(nullptr, size, out.data(), &length), E_POINTER);
  EXPECT_EQ(decoder.DecodeSample(frame.data(), size, nullptr, &length), E_POINTER);
  EXPECT_EQ(decoder.DecodeSample(frame.data(), size, out.data(), nullptr), E_POINTER);
  // One byte short of the frame size is refused outright, rather than partly written.
  length = static_cast<DWORD>(out.size()) - 1;
  EXPECT_EQ(decoder.DecodeSample(frame.data(), size, out.data(), &length), E_INVALIDARG);
  length = static_cast<DWORD>(out.size());
  // An empty sample is refused, even with a valid pointer.
  EXPECT_EQ(decoder.DecodeSample(frame.data(), 0, out.data(), &length), E_INVALIDARG);
  EXPECT_EQ(decoder.DecodeSample(frame.data(), size, out.data(), &length), S_OK);
  // Closed, the decoder has no picture again; a new Init builds one.
  decoder.Close();
  EXPECT_EQ(decoder.DecodeSample(frame.data(), size, out.data(), &length), E_POINTER);
  // A second Close on a closed decoder must leave it ready for a new Init.
  decoder.Close();
  ASSERT_EQ(decoder.Init(m_filter.get(), 0, kApcn, kWidth, kHeight, kWidth, kHeight), S_OK);
  EXPECT_EQ(decoder.DecodeSample(frame.data(), size, out.data(), &length), S_OK);
}

}  // namespace
