// `zarn register` and `zarn extract` run as programs on KEMU files made at test time, with a registry file of
// each test's own; what the graph delivered is read back with ffprobe and ffmpeg.
#include "FilterRegistration.h"

#include "testsupport/FfmpegFrames.h"
#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/ZarnExtractTest.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zarn::test::BuildModule;
using zarn::test::Bytes;
using zarn::test::CommandRun;
using zarn::test::RunCommand;
using zarn::test::ZarnProgram;

DEFINE_GUID(CLSID_KemusourceUnderTest, 0x5EE743C8, 0x3751, 0x4898, 0xBA, 0xA4, 0x29, 0xFC, 0x68, 0x27, 0xD9, 0x02);

Bytes ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// "PIN FIELD VALUE" lines as "PIN FIELD" -> "VALUE".
std::map<std::string, std::string> MediaTypes(const fs::path& path) {
  std::map<std::string, std::string> types;
  for (const std::string& line : Lines(path)) {
    const size_t first = line.find(' ');
    const size_t second = line.find(' ', first + 1);
    types[line.substr(0, second)] = line.substr(second + 1);
  }
  return types;
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

class ZarnExtract : public zarn::test::CZarnExtractTest {
 protected:
  ZarnExtract() : CZarnExtractTest("zarn-extract", {"libkemusource.so"}) {}
};

// Interleaved stereo 16-bit samples, a ramp per channel.
std::vector<int32_t> Samples(size_t frames) {
  std::vector<int32_t> samples;
  for (size_t i = 0; i < frames; ++i) {
    samples.push_back((int32_t)(i % 65536) - 32768);
    samples.push_back((int32_t)((i * 7) % 65536) - 32768);
  }
  return samples;
}

Bytes LittleEndian16(const std::vector<int32_t>& samples) {
  Bytes bytes;
  for (int32_t s : samples) {
    bytes.push_back((uint8_t)s);
    bytes.push_back((uint8_t)(s >> 8));
  }
  return bytes;
}

uint32_t Timecode(size_t frame) { return zarn::test::KemuTimecodeWord(1, 2, 3, (unsigned)frame); }

// The 'time' entry of frame i as the Blank pin writes it: one digit per byte from frame units up.
std::string TimeEntryHex(size_t frame) {
  Bytes entry = {'e', 'm', 'i', 't', 16, 0, 0, 0};
  const unsigned f = (unsigned)frame;
  const Bytes digits = {(uint8_t)(f % 10), (uint8_t)(f / 10), 3, 0, 2, 0, 1, 0};
  entry.insert(entry.end(), digits.begin(), digits.end());
  return Hex(entry);
}

struct CodecCase {
  const char* name;
  zarn::test::FfmpegVideo kind;
  const char* demuxer;   // ffprobe's elementary-stream format
  const char* subtype;
  const char* codec;     // ffprobe's codec name
};

class ZarnExtractCodec : public ZarnExtract, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(ZarnExtractCodec, DeliversEveryFrameTheSamplesAndTheTimecodes) {
  const CodecCase& c = GetParam();
  constexpr int kFrames = 4;
  const zarn::test::FfmpegFrames video = zarn::test::MakeFfmpegFrames(c.kind, kFrames, m_folder.Path());
  const std::vector<int32_t> samples = Samples(72000);   // 1.5 s at 48 kHz

  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack(video.track).AddAudioTrack({});
  Bytes expectedVideo;
  for (int i = 0; i < kFrames; ++i) {
    builder.AddVideoFrame(video.frames[i], Timecode(i));
    expectedVideo.insert(expectedVideo.end(), video.frames[i].begin(), video.frames[i].end());
    if (i < 3) {
      const std::vector<int32_t> part(samples.begin() + i * 48000, samples.begin() + (i + 1) * 48000);
      builder.AddAudioFrame("p16S", zarn::test::KemuPcm("p16S", part));
    }
  }
  const fs::path input = m_folder / "clip.kemu";
  builder.WriteFile(input);

  const CommandRun run = Extract(input);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  // The elementary stream: the frames' bytes in order, and ffprobe counts every one of them.
  EXPECT_TRUE(ReadFile(Out() / "video.raw") == expectedVideo);
  const CommandRun probe = RunCommand(std::string("ffprobe -v error -f ") + c.demuxer +
                           " -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 '" +
                           (Out() / "video.raw").string() + "'",
                           true);
  // The first line; ffprobe may add empty fields of side data after the two asked for.
  const std::string stream = probe.output.substr(0, probe.output.find('\n'));
  EXPECT_EQ(stream.substr(0, stream.find(',', stream.find(',') + 1)), std::string(c.codec) + "," + std::to_string(kFrames));

  const std::vector<std::string> videoLines = Lines(Out() / "video.txt");
  ASSERT_EQ(videoLines.size(), (size_t)kFrames);
  const long long duration = (long long)(10000000.0 / video.track.frameRate);
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(videoLines[i], std::to_string(i * duration) + " " + std::to_string((i + 1) * duration) + " " +
                                 std::to_string(video.frames[i].size()) + " 1 0");
  }

  // The audio as ffmpeg reads the WAV file: the source's samples, in order.
  const CommandRun pcm = RunCommand("ffmpeg -v error -i '" + (Out() / "audio.wav").string() + "' -f s16le -", true);
  const Bytes expectedPcm = LittleEndian16(samples);
  EXPECT_EQ(pcm.exitCode, 0);
  EXPECT_TRUE(Bytes(pcm.output.begin(), pcm.output.end()) == expectedPcm) << pcm.output.size();

  const std::vector<std::string> blank = Lines(Out() / "blank.txt");
  ASSERT_EQ(blank.size(), (size_t)kFrames);
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(blank[i], std::to_string(i * duration) + " " + std::to_string((i + 1) * duration) + " 6d6f7461" +
                            "18000000" + TimeEntryHex(i));
  }

  auto types = MediaTypes(Out() / "mediatypes.txt");
  EXPECT_EQ(types["Video subtype"], c.subtype);
  EXPECT_EQ(types["Audio subtype"], "{00000001-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(types["Audio nChannels"], "2");
  EXPECT_EQ(types["Audio nSamplesPerSec"], "48000");
  EXPECT_EQ(types["Audio wBitsPerSample"], "16");
  EXPECT_EQ(types["Blank majortype"], "{1D21BFB6-6C84-4908-9BE2-661A5E7FC146}");
  EXPECT_EQ(types["Blank AvgTimePerFrame"], std::to_string(duration));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ZarnExtractCodec,
    ::testing::Values(
        CodecCase{"Dv25", zarn::test::FfmpegVideo::Dv25Ntsc, "dv", "{0B19483C-6FBF-4B4D-B0B1-677D32F2B72E}", "dvvideo"},
        CodecCase{"Dv100", zarn::test::FfmpegVideo::Dv100_720p60, "dv", "{ABFF35B8-7B48-4A0E-9F9D-2D437D72D54B}",
                  "dvvideo"},
        CodecCase{"DnxHd", zarn::test::FfmpegVideo::DnxHd1080, "dnxhd", "{FB9104A5-A0D4-45DA-BDD4-88D30E3BE7BF}",
                  "dnxhd"},
        CodecCase{"Mpeg2", zarn::test::FfmpegVideo::Mpeg2Ntsc, "mpegvideo", "{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}",
                  "mpeg2video"}),
    [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

TEST_F(ZarnExtract, AnnouncesEachCodecAsTheMediaTypeTableSays) {
  struct Case {
    zarn::test::FfmpegVideo kind;
    std::map<std::string, std::string> fields;
  };
  const Case cases[] = {
      // 29.97 DV25: byte 3 of a 525-line frame is 0x3F.
      {zarn::test::FfmpegVideo::Dv25Ntsc,
       {{"Video lSampleSize", "120000"}, {"Video biCompression", "0x64737664"}, {"Video rcTarget", "0 0 720 480"}}},
      {zarn::test::FfmpegVideo::Dv50Pal,
       {{"Video subtype", "{4E852FFE-3F2E-48FF-8695-B0944DA73729}"}, {"Video lSampleSize", "288000"}}},
      {zarn::test::FfmpegVideo::Dv100_1080i60,
       {{"Video lSampleSize", "480000"}, {"Video biWidth", "1920"}, {"Video rcSource", "0 0 1920 1080"}}},
      // ffmpeg codes 1080 frames at 145 Mb/s with compression ID 1237.
      {zarn::test::FfmpegVideo::DnxHd1080, {{"Video biCompression", "0x000004D5"}, {"Video lSampleSize", "0"}}},
      {zarn::test::FfmpegVideo::Mpeg2Ntsc,
       {{"Video formattype", "{E06D80E3-DB46-11CF-B4D1-00805F6CBBEA}"},
        {"Video dwBitRate", "50000000"},
        {"Video lSampleSize", "208541"},
        {"Video biHeight", "480"},
        {"Video dwPictAspectRatioX", "4"},
        {"Video dwProfile", "2"}}},
  };
  for (const Case& c : cases) {
    const zarn::test::FfmpegFrames video = zarn::test::MakeFfmpegFrames(c.kind, 1, m_folder.Path());
    zarn::test::CKemuStreamBuilder builder;
    builder.AddVideoTrack(video.track).AddVideoFrame(video.frames[0], Timecode(0));
    const fs::path input = m_folder / "one.kemu";
    builder.WriteFile(input);
    const CommandRun run = Extract(input);
    ASSERT_EQ(run.exitCode, 0) << video.track.codec << ": " << run.output;
    auto types = MediaTypes(Out() / "mediatypes.txt");
    for (const auto& [field, value] : c.fields) EXPECT_EQ(types[field], value) << video.track.codec << " " << field;
    EXPECT_EQ(types.count("Audio subtype"), 0u) << video.track.codec;
    if (c.kind == zarn::test::FfmpegVideo::Mpeg2Ntsc) {
      // The sequence header and its extension, as the frame begins.
      const std::string header = types["Video sequenceHeader"];
      EXPECT_EQ(header, Hex(Bytes(video.frames[0].begin(), video.frames[0].begin() + header.size() / 2)));
      EXPECT_EQ(types["Video cbSequenceHeader"], std::to_string(header.size() / 2));
    }
  }
}

TEST_F(ZarnExtract, ProResAndUncompressedFramesKeepTheirRasterAndAspect) {
  // ProRes frames pass through as bytes: any payload will do for the pin.
  zarn::test::KemuVideoTrackDesc prores;
  prores.codec = "apch";
  prores.width = 1280;
  prores.height = 1080;
  prores.aspectNumerator = 3.0f;
  prores.aspectDenominator = 2.0f;
  zarn::test::CKemuStreamBuilder proresFile;
  proresFile.AddVideoTrack(prores).AddVideoFrame(Bytes(5000, 0x11)).AddVideoFrame(Bytes(7000, 0x22));
  proresFile.WriteFile(m_folder / "prores.kemu");
  CommandRun run = Extract(m_folder / "prores.kemu");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  auto types = MediaTypes(Out() / "mediatypes.txt");
  EXPECT_EQ(types["Video subtype"], "{053E1EB1-19EA-45DE-849A-CA5998039703}");
  EXPECT_EQ(types["Video rcSource"], "0 0 1280 1080");
  EXPECT_EQ(types["Video rcTarget"], "0 0 1920 1080");
  EXPECT_EQ(types["Video biCompression"], "0x68637061");   // "apch"
  EXPECT_EQ(ReadFile(Out() / "video.raw").size(), 12000u);

  // A 1920x1080 "ar32" picture is 6 MB as RGB24: larger than a 2 MB buffer.
  constexpr uint32_t kWidth = 1920, kHeight = 1080;
  zarn::test::KemuVideoTrackDesc rgb;
  rgb.codec = "ar32";
  rgb.width = kWidth;
  rgb.height = kHeight;
  zarn::test::CKemuStreamBuilder rgbFile;
  rgbFile.AddVideoTrack(rgb);
  Bytes expected;
  for (int frame = 0; frame < 2; ++frame) {
    Bytes argb((size_t)kWidth * kHeight * 4);
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = (uint8_t)(i * 13 + frame * 101 + i / 4096);
    rgbFile.AddVideoFrame(argb);
    for (uint32_t y = kHeight; y-- > 0;) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint8_t* p = &argb[((size_t)y * kWidth + x) * 4];
        expected.insert(expected.end(), {p[3], p[2], p[1]});
      }
    }
  }
  rgbFile.WriteFile(m_folder / "rgb.kemu");
  run = Extract(m_folder / "rgb.kemu");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  types = MediaTypes(Out() / "mediatypes.txt");
  EXPECT_EQ(types["Video subtype"], "{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
  EXPECT_EQ(types["Video biSizeImage"], "6220800");
  EXPECT_TRUE(ReadFile(Out() / "video.raw") == expected);
  const CommandRun probe = RunCommand("ffprobe -v error -f rawvideo -pixel_format bgr24 -video_size 1920x1080 -count_frames "
                           "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                           (Out() / "video.raw").string() + "'",
                           true);
  EXPECT_EQ(probe.output, "2\n");
}

TEST_F(ZarnExtract, AFailRecordFailsTheRunWithItsTextAfterTheFramesBeforeIt) {
  zarn::test::KemuVideoTrackDesc track;
  track.codec = "dvh6";
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack(track);
  for (int i = 0; i < 3; ++i) builder.AddVideoFrame(Bytes(1000, (uint8_t)i), Timecode(i));
  builder.AddFailRecord("cnct");
  builder.AddVideoFrame(Bytes(1000, 9), Timecode(3));
  builder.WriteFile(m_folder / "cut.kemu");

  const CommandRun run = Extract(m_folder / "cut.kemu");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.output.find("Cordavex disconnected"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(Out() / "video.raw").size(), 3000u);
  EXPECT_EQ(Lines(Out() / "blank.txt").size(), 3u);
}

// The video is written on a thread of the sink's own: a write that fails still fails the run.
TEST_F(ZarnExtract, AnOutputThatCannotBeWrittenFailsTheRun) {
  zarn::test::KemuVideoTrackDesc track;
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack(track);
  for (int i = 0; i < 3; ++i) builder.AddVideoFrame(Bytes(100000, (uint8_t)i), Timecode(i));
  builder.WriteFile(m_folder / "clip.kemu");
  fs::create_directories(Out());
  fs::create_symlink("/dev/full", Out() / "video.raw");   // every write fails: no space left

  const CommandRun run = Extract(m_folder / "clip.kemu");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.output.find("cannot write " + Out().string() + ": the disk is full"), std::string::npos) << run.output;
}

TEST_F(ZarnExtract, AJobDocumentNamesTheFileAndABadInputFailsClearly) {
  zarn::test::KemuVideoTrackDesc track;
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack(track).AddVideoFrame(Bytes(100, 1)).AddVideoFrame(Bytes(100, 2));
  builder.WriteFile(m_folder / "a & b.kemu");
  std::ofstream(m_folder / "job.xml") << "<job><file path=\"" << (m_folder / "a &amp; b.kemu").string()
                                      << "\"/></job>";
  CommandRun run = Extract(m_folder / "job.xml");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadFile(Out() / "video.raw").size(), 200u);

  std::ofstream(m_folder / "missing.xml") << "<job><file path=\"" << (m_folder / "none.kemu").string() << "\"/></job>";
  run = Extract(m_folder / "missing.xml");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.output.find("names \"" + (m_folder / "none.kemu").string() + "\": no such file"), std::string::npos)
      << run.output;
}

TEST_F(ZarnExtract, RegisteringTwiceLeavesOneEntryAndUnregisteringRemovesIt) {
  ASSERT_EQ(zarn::test::RegisterBuildModules({"libkemusource.so"}).exitCode, 0);
  std::vector<RegisteredFilter> filters;
  ASSERT_EQ(EnumCategoryFilters(CLSID_ZarnServerCategory, &filters), S_OK);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Kemusource");
  EXPECT_EQ(filters[0].dwMerit, 0x600000u);
  EXPECT_TRUE(IsEqualCLSID(filters[0].clsid, CLSID_KemusourceUnderTest));
  filters.clear();
  ASSERT_EQ(EnumCategoryFilters(CLSID_LegacyAmFilterCategory, &filters), S_OK);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Zarn: Kemusource");
  ASSERT_EQ(filters[0].pins.size(), 2u);

  const CommandRun unreg = RunCommand(ZarnProgram() + " register --unregister " + BuildModule("libkemusource.so"));
  ASSERT_EQ(unreg.exitCode, 0) << unreg.output;
  filters.clear();
  EXPECT_EQ(EnumCategoryFilters(CLSID_ZarnServerCategory, &filters), S_OK);
  EXPECT_TRUE(filters.empty());
  HKEY key = nullptr;
  const std::string clsidKey = "CLSID\\" + com::GuidToString(CLSID_KemusourceUnderTest);
  EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, clsidKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
}

}  // namespace
