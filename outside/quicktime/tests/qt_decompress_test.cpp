#include "qt_test_support.h"

#include "av_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int16_t kWidth = 1280;
constexpr int16_t kHeight = 720;

// One 720p ProRes 422 frame made by ffmpeg, shared by the tests of this file.
class ProResFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_frame = new std::vector<uint8_t>(FfmpegOutput(
        "-f lavfi -i testsrc2=s=1280x720 -frames:v 1 -pix_fmt yuv422p10le -c:v prores_ks -profile:v 2 -f rawvideo"));
  }
  static void TearDownTestSuite() { delete s_frame; }
  void SetUp() override {
    ASSERT_GT(s_frame->size(), 8u);
    m_picture = NewPicture(kWidth, kHeight);
    ASSERT_NE(m_picture, nullptr);
  }
  void TearDown() override {
    if (m_sequence) CDSequenceEnd(m_sequence);
  }
  OSErr Begin(const DescriptionPtr& desc, GWorldPtr port) {
    MatrixRecord matrix;
    const Rect frame{0, 0, kHeight, kWidth};
    RectMatrix(&matrix, &frame, &frame);
    return DecompressSequenceBeginS(&m_sequence, desc.get(), nullptr, 0, port, nullptr, nullptr, &matrix, srcCopy,
                                    nullptr, 0, codecHighQuality, nullptr);
  }
  OSErr Decode(std::vector<uint8_t>& frame) {
    return DecompressSequenceFrameWhen(m_sequence, reinterpret_cast<Ptr>(frame.data()),
                                       static_cast<int32_t>(frame.size()), 0, nullptr, nullptr, nullptr);
  }

  static std::vector<uint8_t>* s_frame;
  GWorldOwner m_picture;
  ImageSequence m_sequence = 0;
};
std::vector<uint8_t>* ProResFrameTest::s_frame = nullptr;

struct BeginCase {
  const char* name;
  OSErr expected;
  CodecType type = kProRes422Type;
  int16_t descWidth = kWidth;
  int16_t portWidth = kWidth;
  Fixed scale = fixed1;
  int16_t mode = srcCopy;
  bool partialSource = false;
};

class BeginTest : public ProResFrameTest, public ::testing::WithParamInterface<BeginCase> {};

TEST_P(BeginTest, AnswersForWhatItCanDraw) {
  const BeginCase c = GetParam();
  DescriptionPtr desc = NewProResDescription(c.descWidth, kHeight, c.type);
  GWorldOwner port = NewPicture(c.portWidth, kHeight);
  MatrixRecord matrix{{{c.scale, 0, 0}, {0, fixed1, 0}, {0, 0, fract1}}};
  const Rect part{0, 0, kHeight / 2, kWidth};
  EXPECT_EQ(DecompressSequenceBeginS(&m_sequence, desc.get(), nullptr, 0, port.get(), nullptr,
                                     c.partialSource ? &part : nullptr, &matrix, c.mode, nullptr, 0,
                                     codecHighQuality, nullptr),
            c.expected);
  EXPECT_EQ(m_sequence != 0, c.expected == noErr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeginTest,
    ::testing::Values(BeginCase{"ProRes422", noErr}, BeginCase{"ProRes4444", noErr, kProRes4444Type},
                      BeginCase{"NotProRes", noCodecErr, 0x61766331 /* 'avc1' */},
                      BeginCase{"EmptyDescription", paramErr, kProRes422Type, 0},
                      BeginCase{"PortOfAnotherSize", unimpErr, kProRes422Type, kWidth, 1920},
                      BeginCase{"ScalingMatrix", unimpErr, kProRes422Type, kWidth, kWidth, 2 * fixed1},
                      BeginCase{"OtherTransferMode", unimpErr, kProRes422Type, kWidth, kWidth, fixed1, 1},
                      BeginCase{"PartOfTheFrame", unimpErr, kProRes422Type, kWidth, kWidth, fixed1, srcCopy, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProResFrameTest, BeginRefusesMissingArguments) {
  DescriptionPtr desc = NewProResDescription(kWidth, kHeight);
  EXPECT_EQ(DecompressSequenceBeginS(nullptr, desc.get(), nullptr, 0, m_picture.get(), nullptr, nullptr, nullptr,
                                     srcCopy, nullptr, 0, codecHighQuality, nullptr),
            paramErr);
  EXPECT_EQ(DecompressSequenceBeginS(&m_sequence, nullptr, nullptr, 0, m_picture.get(), nullptr, nullptr, nullptr,
                                     srcCopy, nullptr, 0, codecHighQuality, nullptr),
            nilHandleErr);
  EXPECT_EQ(DecompressSequenceBeginS(&m_sequence, desc.get(), nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                     srcCopy, nullptr, 0, codecHighQuality, nullptr),
            paramErr);
  // A handle too short to hold a description.
  Handle shortHandle = NewHandleClear(sizeof(ImageDescription) - 1);
  reinterpret_cast<ImageDescription*>(*shortHandle)->idSize = sizeof(ImageDescription);
  EXPECT_EQ(DecompressSequenceBeginS(&m_sequence, reinterpret_cast<ImageDescriptionHandle>(shortHandle), nullptr, 0,
                                     m_picture.get(), nullptr, nullptr, nullptr, srcCopy, nullptr, 0,
                                     codecHighQuality, nullptr),
            paramErr);
  DisposeHandle(shortHandle);
  EXPECT_EQ(m_sequence, 0);
}

void PutBigEndian32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

struct CorruptCase {
  const char* name;
  void (*damage)(std::vector<uint8_t>& frame);
};

const CorruptCase kCorruptCases[] = {
    {"ShorterThanItsHeader", [](std::vector<uint8_t>& f) { f.resize(7); }},
    {"NotAProResFrame", [](std::vector<uint8_t>& f) { f[4] = 'x'; }},
    {"SizeBeyondTheData", [](std::vector<uint8_t>& f) { PutBigEndian32(f, 0, static_cast<uint32_t>(f.size()) + 1); }},
    {"SizeBelowItsHeader", [](std::vector<uint8_t>& f) { PutBigEndian32(f, 0, 4); }},
    {"CutShort",
     [](std::vector<uint8_t>& f) {
       f.resize(f.size() / 2);
       PutBigEndian32(f, 0, static_cast<uint32_t>(f.size()));
     }},
    {"HeaderOnly", [](std::vector<uint8_t>& f) { f.resize(148); PutBigEndian32(f, 0, 148); }},
    {"OtherFrameSize", [](std::vector<uint8_t>& f) { f[16] = 0x07; f[17] = 0x80; }},   // 1920 wide
    {"GarbageSliceTable", [](std::vector<uint8_t>& f) { std::fill(f.begin() + 156, f.begin() + 400, 0xFF); }},
};

class ProResCorruptFrameTest : public ProResFrameTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(ProResCorruptFrameTest, GivesAnErrorAndKeepsThePreviousPicture) {
  DescriptionPtr desc = NewProResDescription(kWidth, kHeight);
  ASSERT_EQ(Begin(desc, m_picture.get()), noErr);
  std::vector<uint8_t> good = *s_frame;
  ASSERT_EQ(Decode(good), noErr);
  const uint8_t* pixels = Pixels(m_picture.get());
  const std::vector<uint8_t> before(pixels, pixels + kWidth * kHeight * 3);
  ASSERT_NE(std::count(before.begin(), before.end(), 0), static_cast<ptrdiff_t>(before.size()));

  std::vector<uint8_t> frame = *s_frame;
  GetParam().damage(frame);
  EXPECT_EQ(Decode(frame), codecBadDataErr);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), pixels));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProResCorruptFrameTest, ::testing::ValuesIn(kCorruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage the decoder cannot always see: it may draw a wrong picture, but it stays inside its buffers.
TEST_F(ProResFrameTest, RandomDamageNeverReachesOutsideTheBuffers) {
  DescriptionPtr desc = NewProResDescription(kWidth, kHeight);
  ASSERT_EQ(Begin(desc, m_picture.get()), noErr);
  std::mt19937 random(18);
  for (int round = 0; round < 12; ++round) {
    std::vector<uint8_t> frame = *s_frame;
    std::uniform_int_distribution<size_t> position(8, frame.size() - 1);
    for (int i = 0; i < 16 << (round % 6); ++i) frame[position(random)] = static_cast<uint8_t>(random());
    const OSErr result = Decode(frame);
    EXPECT_TRUE(result == noErr || result == codecBadDataErr) << result;
  }
  std::vector<uint8_t> good = *s_frame;
  EXPECT_EQ(Decode(good), noErr);
}

TEST_F(ProResFrameTest, FramesNeedALiveSequenceAndPort) {
  std::vector<uint8_t> frame = *s_frame;
  EXPECT_EQ(Decode(frame), paramErr);   // no sequence yet
  DescriptionPtr desc = NewProResDescription(kWidth, kHeight);
  GWorldPtr port = nullptr;
  const Rect bounds{0, 0, kHeight, kWidth};
  ASSERT_EQ(QTNewGWorld(&port, k24RGBPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
  ASSERT_EQ(Begin(desc, port), noErr);
  EXPECT_EQ(DecompressSequenceFrameWhen(m_sequence, reinterpret_cast<Ptr>(frame.data()), 0, 0, nullptr, nullptr,
                                        nullptr),
            paramErr);
  // The decoder disposes of the picture before it ends the sequence; a frame in between draws nowhere.
  DisposeGWorld(port);
  EXPECT_EQ(Decode(frame), paramErr);
  EXPECT_EQ(CDSequenceEnd(m_sequence), noErr);
  EXPECT_EQ(CDSequenceEnd(m_sequence), paramErr);
  m_sequence = 0;
}

// Each decoder thread of the ProRes filter has its own sequence and picture; they begin, decode and end at once.
TEST_F(ProResFrameTest, SequencesOnSeveralThreadsDrawTheSamePicture) {
  constexpr int kThreads = 4;
  std::vector<std::vector<uint8_t>> pictures(kThreads);
  std::vector<OSErr> results(kThreads, noErr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &pictures, &results] {
      DescriptionPtr desc = NewProResDescription(kWidth, kHeight);
      GWorldOwner picture = NewPicture(kWidth, kHeight);
      ImageSequence sequence = 0;
      OSErr result = DecompressSequenceBeginS(&sequence, desc.get(), nullptr, 0, picture.get(), nullptr, nullptr,
                                              nullptr, srcCopy, nullptr, 0, codecHighQuality, nullptr);
      std::vector<uint8_t> frame = *s_frame;
      for (int i = 0; i < 3 && result == noErr; ++i)
        result = DecompressSequenceFrameWhen(sequence, reinterpret_cast<Ptr>(frame.data()),
                                             static_cast<int32_t>(frame.size()), 0, nullptr, nullptr, nullptr);
      const uint8_t* pixels = Pixels(picture.get());
      pictures[t].assign(pixels, pixels + kWidth * kHeight * 3);
      DisposeGWorld(picture.release());
      if (CDSequenceEnd(sequence) != noErr && result == noErr) result = paramErr;
      results[t] = result;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], noErr) << t;
    EXPECT_EQ(pictures[t], pictures[0]) << t;
  }
}

}  // namespace
