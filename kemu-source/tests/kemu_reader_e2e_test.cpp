// The reader on real payloads made by ffmpeg, and its conversions checked against ffmpeg's own.
#include "KEMUFileReader.h"

#include "ReaderTestSupport.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/FfmpegFrames.h"
#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace zarn::test;

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void Ffmpeg(const std::string& arguments) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class ReaderE2eTest : public ::testing::Test {
 protected:
  StreamOut ReadFileStream(const CKemuStreamBuilder& builder) {
    const auto path = m_folder / "stream.kemu";
    builder.WriteFile(path);
    CKEMUFileReader reader;
    EXPECT_TRUE(reader.Init(path.string().c_str(), &m_owner, false, false, 0, 0));
    return ReadAll(reader);
  }

  CTempFolder m_folder{"kemu-reader-e2e"};
  CShortReaderLimits m_limits;
  CTestOwner m_owner;
};

TEST_F(ReaderE2eTest, CodedFramesPassUnchanged) {
  for (FfmpegVideo kind : {FfmpegVideo::Dv25Ntsc, FfmpegVideo::Dv50Pal, FfmpegVideo::Dv100_1080i60,
                           FfmpegVideo::DnxHd1080, FfmpegVideo::Mpeg2Ntsc}) {
    const FfmpegFrames made = MakeFfmpegFrames(kind, 3, m_folder.Path());
    SCOPED_TRACE(made.track.codec);
    CKemuStreamBuilder builder;
    builder.AddVideoTrack(made.track);
    for (size_t i = 0; i < made.frames.size(); ++i)
      builder.AddVideoFrame(made.frames[i], KemuTimecodeWord(0, 0, 1, (unsigned)i));
    const StreamOut out = ReadFileStream(builder);
    ASSERT_EQ(out.video.size(), made.frames.size());
    for (size_t i = 0; i < made.frames.size(); ++i) {
      EXPECT_EQ(out.video[i].data, made.frames[i]);
      EXPECT_EQ(out.video[i].timecode, KemuTimecodeWord(0, 0, 1, (unsigned)i));
    }
  }
}

// MPEG-2 frames wrapped in a KLV packet as "mx5n": the prefix goes, the frame comes out at its fixed size
// and still decodes to the same pictures.
TEST_F(ReaderE2eTest, ImxFramesDecodeAfterUnwrapping) {
  const FfmpegFrames made = MakeFfmpegFrames(FfmpegVideo::Mpeg2Ntsc, 3, m_folder.Path());
  KemuVideoTrackDesc track = made.track;
  track.codec = "mx5n";
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(track);
  Bytes original, unwrapped;
  for (const Bytes& frame : made.frames) {
    Bytes wrapped = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01,
                     0x03, 0x01, 0x05, 0x01, 0x01, 0x01, 0x83, 0,    0,    0};
    wrapped.insert(wrapped.end(), frame.begin(), frame.end());
    KemuFrameDesc desc;
    desc.format = "mx5n";
    desc.payload = wrapped;
    builder.AddFrame(desc);
    original.insert(original.end(), frame.begin(), frame.end());
  }
  const StreamOut out = ReadFileStream(builder);
  ASSERT_EQ(out.video.size(), made.frames.size());
  for (size_t i = 0; i < made.frames.size(); ++i) {
    ASSERT_EQ(out.video[i].size, 208541u);
    Bytes expected(made.frames[i].begin(), made.frames[i].begin() + std::min<size_t>(made.frames[i].size(), 208541));
    expected.resize(208541, 0);
    EXPECT_EQ(out.video[i].data, expected);
    unwrapped.insert(unwrapped.end(), out.video[i].data.begin(), out.video[i].data.end());
  }
  WriteFile(m_folder / "original.m2v", original);
  WriteFile(m_folder / "unwrapped.m2v", unwrapped);
  for (const char* name : {"original", "unwrapped"})
    Ffmpeg("-f mpegvideo -i '" + (m_folder / (std::string(name) + ".m2v")).string() +
           "' -f rawvideo -pix_fmt yuv422p '" + (m_folder / (std::string(name) + ".yuv")).string() + "'");
  const Bytes decodedOriginal = ReadFile(m_folder / "original.yuv");
  EXPECT_EQ(decodedOriginal.size(), 3u * 720 * 480 * 2);
  EXPECT_EQ(ReadFile(m_folder / "unwrapped.yuv"), decodedOriginal);
}

// Each PCM format against the same samples converted by ffmpeg: integer formats exactly; floats, which
// the reader scales by 32767 and truncates where ffmpeg scales by 32768 and rounds, within 2, both
// clipping out-of-range values.
TEST_F(ReaderE2eTest, PcmAgainstFfmpeg) {
  struct Case {
    const char* format;
    const char* ffmpegIn;
    const char* ffmpegOut;
    uint32_t bytesPerSample;
  };
  const Case cases[] = {
      {"p16S", "s16be", "s16le", 2}, {"p16s", "s16le", "s16le", 2}, {"p24S", "s24be", "s24le", 3},
      {"p24s", "s24le", "s24le", 3}, {"f32b", "f32be", "s16le", 4}, {"f32l", "f32le", "s16le", 4},
  };
  constexpr size_t kSamples = 2 * 30000;   // stereo, more than half a second at 48 kHz
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const bool isFloat = c.bytesPerSample == 4;
    Bytes raw;
    if (isFloat) {
      std::vector<float> samples(kSamples);
      for (size_t i = 0; i < kSamples; ++i)
        samples[i] = 1.6f * (float)std::sin(0.001 * (double)i * (double)(i % 7 + 1));
      raw = KemuPcm(c.format, samples);
    } else {
      const int32_t top = c.bytesPerSample == 2 ? 32767 : 8388607;
      std::vector<int32_t> samples(kSamples);
      for (size_t i = 0; i < kSamples; ++i)
        samples[i] = i % 97 == 0 ? (i % 2 ? top : -top - 1) : (int32_t)(top * std::sin(0.003 * (double)i));
      raw = KemuPcm(c.format, samples);
    }
    KemuAudioTrackDesc track;
    track.channels = 2;
    track.bytesPerSample = c.bytesPerSample;
    track.sampleRate = 48000.0;
    CKemuStreamBuilder builder;
    builder.AddAudioTrack(track);
    const size_t frameBytes = 1601 * 2 * c.bytesPerSample;   // frames that do not line up with seconds
    for (size_t at = 0; at < raw.size(); at += frameBytes)
      builder.AddAudioFrame(c.format, Bytes(raw.begin() + at, raw.begin() + std::min(raw.size(), at + frameBytes)));
    const Bytes delivered = ReadFileStream(builder).AllAudio();

    WriteFile(m_folder / "in.raw", raw);
    Ffmpeg(std::string("-f ") + c.ffmpegIn + " -ar 48000 -ac 2 -i '" + (m_folder / "in.raw").string() + "' -c:a pcm_" +
           c.ffmpegOut + " -f " + c.ffmpegOut + " '" + (m_folder / "out.raw").string() + "'");
    const Bytes reference = ReadFile(m_folder / "out.raw");
    ASSERT_EQ(delivered.size(), reference.size());
    if (!isFloat) {
      EXPECT_EQ(delivered, reference);
      continue;
    }
    int worst = 0;
    for (size_t i = 0; i + 1 < delivered.size(); i += 2) {
      const int ours = (int16_t)(delivered[i] | delivered[i + 1] << 8);
      const int theirs = (int16_t)(reference[i] | reference[i + 1] << 8);
      worst = std::max(worst, std::abs(ours - theirs));
    }
    EXPECT_LE(worst, 2);
  }
}

class Ar32E2eTest : public ReaderE2eTest {
 protected:
  void SetUp() override {
    // Two high-definition frames: 8 MB each, far more than a read block of the file or of the feed.
    Ffmpeg("-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 2 -pix_fmt argb -f rawvideo '" +
           (m_folder / "in.argb").string() + "'");
    Ffmpeg("-f rawvideo -pix_fmt argb -s 1920x1080 -i '" + (m_folder / "in.argb").string() +
           "' -vf vflip -pix_fmt bgr24 -f rawvideo '" + (m_folder / "out.bgr").string() + "'");
    const Bytes argb = ReadFile(m_folder / "in.argb");
    const Bytes bgr = ReadFile(m_folder / "out.bgr");
    ASSERT_EQ(argb.size(), 2u * 1920 * 1080 * 4);
    ASSERT_EQ(bgr.size(), 2u * 1920 * 1080 * 3);
    KemuVideoTrackDesc track;
    track.codec = "ar32";
    track.frameRate = 25.0;
    m_builder.AddVideoTrack(track);
    const size_t in = 1920 * 1080 * 4, out = 1920 * 1080 * 3;
    for (size_t i = 0; i < 2; ++i) {
      KemuFrameDesc frame;
      frame.format = "ar32";
      frame.payload.assign(argb.begin() + i * in, argb.begin() + (i + 1) * in);
      m_builder.AddFrame(frame);
      m_expected.emplace_back(bgr.begin() + i * out, bgr.begin() + (i + 1) * out);
    }
  }
  void ExpectPictures(const StreamOut& out) {
    ASSERT_EQ(out.video.size(), m_expected.size());
    for (size_t i = 0; i < m_expected.size(); ++i) {
      EXPECT_EQ(out.video[i].size, 1920u * 1080 * 3);
      EXPECT_TRUE(out.video[i].data == m_expected[i]) << "picture " << i;
    }
  }
  CKemuStreamBuilder m_builder;
  std::vector<Bytes> m_expected;
};

TEST_F(Ar32E2eTest, FromFileAgainstFfmpeg) { ExpectPictures(ReadFileStream(m_builder)); }

TEST_F(Ar32E2eTest, FromFeedProducerAgainstFfmpeg) {
  const auto source = m_folder / "feed.kemu";
  m_builder.WriteFile(source);
  const std::string prefix = "zarn-ar32-feed-" + std::to_string(GetCurrentProcessId());
  CChildProcess producer(TestProgram("kemu_feed_producer"),
                         {prefix + "-map", prefix + "-ready", prefix + "-done", source.string(), "524288"});
  ASSERT_EQ(producer.ReadLine(), "ready");
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, (prefix + "-map").c_str());
  ASSERT_NE(mapping, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, KEMU_FEED_MAPPING_SIZE);
  HANDLE ready = OpenEventA(EVENT_ALL_ACCESS, FALSE, (prefix + "-ready").c_str());
  HANDLE done = OpenEventA(EVENT_ALL_ACCESS, FALSE, (prefix + "-done").c_str());
  ASSERT_TRUE(view && ready && done);
  {
    CKEMUFileReader reader;
    m_owner.m_feed = {static_cast<const BYTE*>(view), ready, done};
    ASSERT_TRUE(reader.Init(nullptr, &m_owner, true, false, 0, 0));
    ExpectPictures(ReadAll(reader));
  }
  EXPECT_EQ(producer.ReadLine(), "finished");
  EXPECT_EQ(producer.Wait(), 0);
  UnmapViewOfFile(view);
  for (HANDLE h : {mapping, ready, done}) CloseHandle(h);
}

}  // namespace
