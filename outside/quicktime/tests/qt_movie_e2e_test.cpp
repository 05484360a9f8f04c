// Movies written through the layer the movie writer's way, read back by ffprobe and ffmpeg: DV, DNxHD and
// ProRes frames made by ffmpeg with PCM tracks, a timecode track, the fast-start copy and a file past 4 GB.
#include "qt_movie_fixture.h"

#include "testsupport/FfmpegFrames.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace qttest;
using zarn::test::CTempFolder;
using zarn::test::FfmpegVideo;

namespace {

struct SoundCase {
  int channels;
  int bits;
  bool bigEndian;
  const char* codecName;   // as ffprobe names it
  const char* layout;
};

struct MovieCase {
  const char* name;
  FfmpegVideo video;
  CodecType type;
  const char* compressor;
  int16_t depth;
  TimeScale timeScale;
  double frameRate;
  uint32_t alignment;
  std::vector<SoundCase> sound;
  const char* codecTag;
  const char* timecode;   // ffprobe's timecode of 01:00:00:00
};

void PrintTo(const MovieCase& c, std::ostream* os) { *os << c.name; }

// The DNxHD description's extensions: 'ACLR', 'APRG', 'ARES' (compression ID 1237: 1920 x 1080, one field).
Bytes DnxHdExtensions() {
  Bytes e;
  auto u32 = [&e](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) e.push_back(static_cast<uint8_t>(v >> s));
  };
  auto text = [&e](const char* t) { e.insert(e.end(), t, t + 4); };
  u32(24), text("ACLR"), text("ACLR"), text("0001"), u32(1), u32(0);
  u32(24), text("APRG"), text("APRG"), text("0001"), u32(2), u32(0);
  u32(120), text("ARES"), text("ARES"), text("0001");
  for (const uint32_t v : {1237u, 1920u, 1080u, 1u, 0u, 5u}) u32(v);
  e.resize(e.size() + 80, 0);
  u32(0);
  return e;
}

// Samples per frame of 48 kHz audio: the writer's cadence.
std::vector<uint32_t> Cadence(double frameRate) {
  if (frameRate == 29.97) return {1602, 1601, 1602, 1601, 1602};
  const uint32_t n = static_cast<uint32_t>(48000 / frameRate);
  return {n, n, n, n, n};
}

Bytes Pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    bytes[i] = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

struct WrittenMovie {
  std::vector<Bytes> frames;
  std::vector<Bytes> tracks;   // each sound track's bytes
};

// Writes the frames two per chunk with their share of every sound track, then the timecode track.
WrittenMovie WriteMovie(const MovieCase& c, const std::string& path, const CTempFolder& folder) {
  WrittenMovie written;
  const zarn::test::FfmpegFrames made = zarn::test::MakeFfmpegFrames(c.video, 3, folder.Path());
  written.frames = made.frames;
  CMovieWriterDriver writer(path, c.alignment);
  EXPECT_EQ(writer.Create(), noErr);
  const Bytes extensions = c.type == 0x4156646E ? DnxHdExtensions() : Bytes{};
  const auto width = static_cast<int16_t>(made.track.width), height = static_cast<int16_t>(made.track.height);
  auto image = MakeImageDescription(c.type, width, height, c.compressor, c.depth, extensions);
  EXPECT_EQ(writer.AddVideoTrack(image.get(), c.timeScale, width << 16, height << 16), noErr);
  std::vector<CHandle<SoundDescription>> sounds;
  for (const SoundCase& s : c.sound) {
    sounds.push_back(MakePcmDescription(48000, s.bits, s.channels, s.bigEndian));
    EXPECT_EQ(writer.AddSoundTrack(sounds.back().get(), 48000), noErr);
    written.tracks.emplace_back();
  }
  const std::vector<uint32_t> cadence = Cadence(c.frameRate);
  for (size_t first = 0; first < written.frames.size(); first += 2) {
    std::vector<std::vector<CMovieWriterDriver::AudioEntry>> audio(c.sound.size());
    std::vector<CMovieWriterDriver::VideoFrame> video;
    for (size_t f = first; f < std::min(first + 2, written.frames.size()); ++f) {
      video.push_back({written.frames[f], 0});
      for (size_t t = 0; t < c.sound.size(); ++t) {
        const size_t bytes = cadence[f % 5] * static_cast<size_t>(c.sound[t].channels * c.sound[t].bits / 8);
        Bytes pcm = Pattern(bytes, static_cast<uint32_t>(f * 31 + t));
        written.tracks[t].insert(written.tracks[t].end(), pcm.begin(), pcm.end());
        audio[t].push_back({std::move(pcm), cadence[f % 5]});
      }
    }
    EXPECT_EQ(writer.WriteChunk(audio, video), noErr);
  }
  EXPECT_EQ(writer.Finish(c.timeScale), noErr);
  return written;
}

class MovieE2eTest : public ::testing::TestWithParam<MovieCase> {};

TEST_P(MovieE2eTest, FfmpegReadsEveryPacketTrackAndTimecodeAndTheFastStartCopy) {
  const MovieCase& c = GetParam();
  CTempFolder folder("zarn-qt-movie");
  const std::string path = (folder / "movie.mov").string();
  const WrittenMovie written = WriteMovie(c, path, folder);
  const TimeCodeRecord oneHour{{1, 0, 0, 0}};
  ASSERT_EQ(AddTimecodeTrack(path, c.frameRate, {{oneHour, 0}}), noErr);

  const auto video = ProbeStream(path, "v:0");
  EXPECT_EQ(video.at("codec_tag_string"), c.codecTag);
  EXPECT_EQ(video.at("time_base"), "1/" + std::to_string(c.timeScale));
  EXPECT_EQ(video.at("nb_frames"), std::to_string(written.frames.size()));
  EXPECT_EQ(video.at("duration_ts"), std::to_string(written.frames.size() * 100));
  EXPECT_EQ(video.count("TAG:timecode") ? video.at("TAG:timecode") : "", c.timecode);
  std::vector<std::string> expected;
  for (const Bytes& frame : written.frames) expected.push_back(Md5Hex(frame));
  EXPECT_EQ(PacketMd5s(path, "v:0"), expected);

  for (size_t t = 0; t < c.sound.size(); ++t) {
    SCOPED_TRACE("sound track " + std::to_string(t));
    const std::string stream = "a:" + std::to_string(t);
    const auto sound = ProbeStream(path, stream);
    const size_t frameBytes = static_cast<size_t>(c.sound[t].channels * c.sound[t].bits / 8);
    EXPECT_EQ(sound.at("codec_name"), c.sound[t].codecName);
    EXPECT_EQ(sound.at("sample_rate"), "48000");
    EXPECT_EQ(sound.at("time_base"), "1/48000");
    EXPECT_EQ(sound.at("channel_layout"), c.sound[t].layout);
    EXPECT_EQ(sound.at("duration_ts"), std::to_string(written.tracks[t].size() / frameBytes));
      EXPECT_EQ(StreamMd5(path, stream), Md5Hex(written.tracks[t]));
  }

  // The fast-start copy: 'moov' before the one 'mdat', the same packets.
  const std::string copy = path + ".tmp";
  ASSERT_EQ(MakeFastStartCopy(path, copy), noErr);

  const std::vector<std::string> atoms = TopLevelAtoms(copy);
  const auto moov = std::find(atoms.begin(), atoms.end(), "moov");
  const auto mdat = std::find(atoms.begin(), atoms.end(), "mdat");
  ASSERT_NE(moov, atoms.end());
  ASSERT_NE(mdat, atoms.end());
  EXPECT_LT(moov, mdat);
  EXPECT_EQ(std::count(atoms.begin(), atoms.end(), "mdat"), 1);
  EXPECT_EQ(PacketMd5s(copy, "v:0"), expected);
  for (size_t t = 0; t < c.sound.size(); ++t)
    EXPECT_EQ(StreamMd5(copy, "a:" + std::to_string(t)), Md5Hex(written.tracks[t]));
  EXPECT_EQ(ProbeStream(copy, "v:0").at("TAG:timecode"), c.timecode);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, MovieE2eTest,
    ::testing::Values(
        MovieCase{"DvPalTwoMonoTracks", FfmpegVideo::Dv25Pal, 0x64766370, "DV25 PAL", 24, 2500, 25.0, 512,
                  {{1, 16, false, "pcm_s16le", "mono"}, {1, 16, false, "pcm_s16le", "mono"}}, "dvcp", "01:00:00:00"},
        MovieCase{"DnxHdStereo24BitBigEndian", FfmpegVideo::DnxHd1080, 0x4156646E, "DNxHD", 32, 2997, 29.97, 4096,
                  {{2, 24, true, "pcm_s24be", "stereo"}}, "AVdn", "01:00:00;00"},
        MovieCase{"ProResStereo16BitBigEndian", FfmpegVideo::ProRes422Sd, 0x6170636E, "Apple ProRes", 24, 2997,
                  29.97, 512, {{2, 16, true, "pcm_s16be", "stereo"}, {1, 24, false, "pcm_s24le", "mono"}}, "apcn",
                  "01:00:00;00"}),
    [](const ::testing::TestParamInfo<MovieCase>& info) { return std::string(info.param.name); });

TEST(MovieE2e, DisabledTracksStayInTheMovieAndTheTimecodeFollowsItsSamples) {
  CTempFolder folder("zarn-qt-disabled");
  const std::string path = (folder / "movie.mov").string();
  const auto frames = zarn::test::MakeFfmpegFrames(FfmpegVideo::Dv25Pal, 3, folder.Path()).frames;
  {
    CMovieWriterDriver writer(path, 512);
    ASSERT_EQ(writer.Create(), noErr);
    auto image = MakeImageDescription(0x64766370, 720, 576, "DV25 PAL", 24);
    auto sound = MakePcmDescription(48000, 16, 1, true);
    ASSERT_EQ(writer.AddVideoTrack(image.get(), 2500, 720 << 16, 576 << 16), noErr);
    ASSERT_EQ(writer.AddSoundTrack(sound.get(), 48000), noErr);
    ASSERT_EQ(writer.AddSoundTrack(sound.get(), 48000), noErr);
    std::vector<CMovieWriterDriver::VideoFrame> video;
    for (const Bytes& f : frames) video.push_back({f, 0});
    const CMovieWriterDriver::AudioEntry entry{Pattern(1920 * 3 * 2, 7), 1920 * 3};
    ASSERT_EQ(writer.WriteChunk({{entry}, {entry}}, video), noErr);
    ASSERT_EQ(writer.Finish(2500, {true, false}), noErr);
  }
  // A second start 0.08 s (2 frames at 25 fps) after the first makes a second timecode sample.
  ASSERT_EQ(AddTimecodeTrack(path, 25.0, {{TimeCodeRecord{{10, 0, 0, 0}}, 0}, {TimeCodeRecord{{12, 0, 0, 0}}, 800000}},
                             false),
            noErr);
  EXPECT_EQ(ProbeStream(path, "a:0").at("DISPOSITION:default"), "1");
  EXPECT_EQ(ProbeStream(path, "a:1").at("DISPOSITION:default"), "0");
  EXPECT_EQ(ProbeStream(path, "v:0").at("TAG:timecode"), "10:00:00:00");
  const auto timecode = ProbePackets(path, "d:0");
  ASSERT_EQ(timecode.size(), 2u);
  EXPECT_EQ(timecode[0].size, 4);
}

TEST(MovieE2e, AFileOver4GigabytesUsesSixtyFourBitOffsetsAndReadsBack) {
  CTempFolder folder("zarn-qt-large");
  const std::string path = (folder / "large.mov").string();
  const auto frames = zarn::test::MakeFfmpegFrames(FfmpegVideo::Dv25Pal, 3, folder.Path()).frames;
  {
    CMovieWriterDriver writer(path, 512);
    ASSERT_EQ(writer.Create(), noErr);
    auto image = MakeImageDescription(0x64766370, 720, 576, "DV25 PAL", 24);
    ASSERT_EQ(writer.AddVideoTrack(image.get(), 2500, 720 << 16, 576 << 16), noErr);
    ASSERT_EQ(writer.WriteChunk({}, {{frames[0], 0}}), noErr);
    // The media in between are a hole in a sparse file.
    writer.SetNextOffset((uint64_t{9} << 29));
    ASSERT_EQ(writer.WriteChunk({}, {{frames[1], 0}, {frames[2], 0}}), noErr);
    ASSERT_EQ(writer.Finish(2500), noErr);
  }
  const std::vector<std::string> types = AtomTypes(path);
  EXPECT_NE(std::find(types.begin(), types.end(), "co64"), types.end());
  EXPECT_EQ(std::find(types.begin(), types.end(), "stco"), types.end());
  std::vector<std::string> expected;
  for (const Bytes& frame : frames) expected.push_back(Md5Hex(frame));
  EXPECT_EQ(PacketMd5s(path, "v:0"), expected);
  const std::vector<std::string> top = TopLevelAtoms(path);
  EXPECT_NE(std::find(top.begin(), top.end(), "moov"), top.end());
}

}  // namespace
