// `zarn convert` as a user runs it: KEMU files made by the fixture builder from ffmpeg's frames, converted through
// the registered modules, and the movies read by ffprobe and ffmpeg: codec tags, frames, PCM audio and the
// timecode track for the Direct Convert codecs; decoded pictures against the test source for the encoding
// codecs; and the job's failures, each with its exit code and its one line.
#include "FCPEncoder.h"
#include "WriterThreadHarness.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/FfmpegFrames.h"
#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/RegisteredFilters.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace zarn::test;
using writertest::ProbedMovie;
using writertest::ProbeMovie;

constexpr int kChannels = 2;

struct Clip {
  fs::path path;
  FfmpegFrames video;
  Bytes pcm;   // interleaved 16-bit little-endian, as the KEMU audio track carries it
};

// The audio of a frame at the source's rate: 48 kHz samples per frame, spread evenly.
size_t SamplesBefore(size_t frames, double rate) {
  return static_cast<size_t>(std::llround(static_cast<double>(frames) * 48000.0 / rate));
}

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestRegistry(m_folder.Path());
    const CommandRun reg = RunCommand(ZarnProgram() + " register");
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
    setenv("XDG_CACHE_HOME", (m_folder / "cache").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZARN_REGISTRY");
    unsetenv("XDG_CACHE_HOME");
  }

  // A KEMU file of the ffmpeg frames with stereo PCM and timecodes from the first one on.
  Clip MakeClip(FfmpegVideo kind, int frames, uint32_t firstTimecode, const std::string& name,
                const std::vector<Bytes>* replaceFrames = nullptr) {
    Clip clip;
    clip.path = m_folder / name;
    clip.video = MakeFfmpegFrames(kind, frames, m_folder.Path());
    if (replaceFrames) clip.video.frames = *replaceFrames;
    const double rate = clip.video.track.frameRate;
    CKemuStreamBuilder builder;
    builder.AddVideoTrack(clip.video.track);
    KemuAudioTrackDesc audio;
    audio.channels = kChannels;
    builder.AddAudioTrack(audio);
    clip.pcm = writertest::PcmPattern(SamplesBefore(clip.video.frames.size(), rate), kChannels, 2, 11);
    for (size_t i = 0; i < clip.video.frames.size(); ++i) {
      builder.AddVideoFrame(clip.video.frames[i], firstTimecode + static_cast<uint32_t>(i));
      const size_t from = SamplesBefore(i, rate) * kChannels * 2, to = SamplesBefore(i + 1, rate) * kChannels * 2;
      builder.AddAudioFrame(
          "p16s", Bytes(clip.pcm.begin() + static_cast<long>(from), clip.pcm.begin() + static_cast<long>(to)));
    }
    builder.WriteFile(clip.path);
    return clip;
  }

  // Thirty small ProRes frames with the interleaved 16-bit samples of kChannels channels (a second of them at
  // 48 kHz), each frame with its share.
  Clip MakeClipWithSamples(const std::vector<int32_t>& interleaved, const std::string& name) {
    Clip clip;
    clip.path = m_folder / name;
    clip.video = MakeFfmpegFrames(FfmpegVideo::ProRes422Small, 30, m_folder.Path());
    CKemuStreamBuilder builder;
    builder.AddVideoTrack(clip.video.track);
    KemuAudioTrackDesc audio;
    audio.channels = kChannels;
    builder.AddAudioTrack(audio);
    const double rate = clip.video.track.frameRate;
    for (size_t i = 0; i < clip.video.frames.size(); ++i) {
      builder.AddVideoFrame(clip.video.frames[i], KemuTimecodeWord(1, 0, 0, 0, true) + static_cast<uint32_t>(i));
      const size_t from = SamplesBefore(i, rate) * kChannels, to = SamplesBefore(i + 1, rate) * kChannels;
      builder.AddAudioFrame("p16s", KemuPcm("p16s", std::span<const int32_t>(interleaved.data() + from, to - from)));
    }
    builder.WriteFile(clip.path);
    clip.pcm = KemuPcm("p16s", std::span<const int32_t>(interleaved));
    return clip;
  }
  // The sample frames such a clip takes: its frames run at 29.97.
  static size_t ClipSamples() { return SamplesBefore(30, 29.97); }

  CommandRun Convert(const std::string& arguments) {
    return RunCommand(ZarnProgram() + " convert " + arguments);
  }
  std::string Out(const std::string& name) const { return (m_folder / name).string(); }

  // The video packets as stored, cut by the sizes ffprobe reports.
  std::vector<Bytes> Packets(const std::string& movie, const ProbedMovie& probed) {
    const std::string raw = Out("packets.bin");
    const CommandRun run = RunCommand("ffmpeg -nostdin -v error -y -i '" + movie + "' -map 0:v:0 -c copy -f data '" +
                                      raw + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::ifstream file(raw, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<Bytes> packets;
    size_t at = 0;
    for (const writertest::Packet& p : probed.video.at(0).packets) {
      const size_t size = static_cast<size_t>(p.size);
      if (at + size > bytes.size()) break;
      packets.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
      at += size;
    }
    return packets;
  }

  // The source frames, one file each, as an ffmpeg input pattern.
  std::string SourceFrames(const Clip& clip) const {
    for (size_t i = 0; i < clip.video.frames.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "source-%04zu.bin", i + 1);
      std::ofstream file(m_folder / name, std::ios::binary);
      file.write(reinterpret_cast<const char*>(clip.video.frames[i].data()),
                 static_cast<std::streamsize>(clip.video.frames[i].size()));
    }
    return (m_folder / "source-%04d.bin").string();
  }
  // The MD5 of each decoded picture; inputOptions come before the input (the decoder of a frame pattern).
  static std::vector<std::string> DecodedMd5s(const std::string& input, const std::string& inputOptions) {
    const std::string pattern = input.find('%') != std::string::npos ? " -f image2 " : " ";
    const CommandRun run = RunCommand("ffmpeg -nostdin -v error" + pattern + inputOptions + " -i '" + input +
                                          "' -map 0:v:0 -f framemd5 -",
                                      true);
    std::vector<std::string> md5s;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') md5s.push_back(line.substr(line.rfind(',') + 1));
    return md5s;
  }

  CTempFolder m_folder{"zarn-convert"};
};

// Direct Convert: the compressed frames reach the movie as they were, with the PCM and the source timecode.
struct DirectCase {
  const char* name;
  FfmpegVideo kind;
  const char* codec;
  const char* tag;
  size_t framePrefix;     // bytes a stored sample holds before the frame (the IMX KLV item)
  bool decodeToCompare;   // the writer may rewrite the headers: the pictures are compared instead
  bool pal;               // 10:00:00:00 at 25 or 50 frames/s, else 01:00:00;00 drop-frame
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

class DirectConvertTest : public ConvertTest, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectConvertTest, KeepsFramesAudioAndTimecode) {
  const DirectCase& c = GetParam();
  const uint32_t timecode = c.pal ? KemuTimecodeWord(10, 0, 0, 0) : KemuTimecodeWord(1, 0, 0, 0, true);
  const Clip clip = MakeClip(c.kind, 3, timecode, "source.kemu");
  const std::string movie = Out("direct.mov");
  const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' --codec '" + c.codec + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0]["codec_tag_string"], c.tag);
  ASSERT_EQ(probed.video[0].packets.size(), clip.video.frames.size());
  if (c.decodeToCompare) {
    // The stored pictures decode as the source frames do.
    EXPECT_EQ(DecodedMd5s(movie, ""), DecodedMd5s(SourceFrames(clip), "-c:v mpeg2video"));
  } else {
    const std::vector<Bytes> packets = Packets(movie, probed);
    ASSERT_EQ(packets.size(), clip.video.frames.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      const Bytes& frame = clip.video.frames[i];
      // ProRes samples have a fixed size: the frame opens its sample.
      ASSERT_GE(packets[i].size(), c.framePrefix + frame.size()) << "frame " << i;
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), packets[i].begin() + static_cast<long>(c.framePrefix)))
          << "frame " << i;
    }
  }
  // One mono track per channel, each the source's channel.
  ASSERT_EQ(probed.audio.size(), static_cast<size_t>(kChannels));
  const writertest::ExtractedMovie extracted = writertest::ExtractMovie(movie, false, kChannels);
  for (int ch = 0; ch < kChannels; ++ch)
    EXPECT_EQ(extracted.audio[static_cast<size_t>(ch)], writertest::Channel(clip.pcm, kChannels, 2, ch))
        << "channel " << ch;
  ASSERT_EQ(probed.data.size(), 1u);
  EXPECT_EQ(probed.data[0]["tags.timecode"], c.pal ? "10:00:00:00" : "01:00:00;00");
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, DirectConvertTest,
    ::testing::Values(
        DirectCase{"ProRes", FfmpegVideo::ProRes422Sd, "Apple ProRes422 Direct Convert", "apcn", 0, false, false},
        DirectCase{"DNxHD", FfmpegVideo::DnxHd1080, "DNxHD Direct Convert", "AVdn", 0, false, false},
        DirectCase{"DV25", FfmpegVideo::Dv25Ntsc, "DVCPRO Direct Convert", "dvc ", 0, false, false},
        DirectCase{"DV25Pal", FfmpegVideo::Dv25Pal, "DVCPRO Direct Convert", "dvcp", 0, false, true},
        DirectCase{"DVCProHD1080i60", FfmpegVideo::Dv100_1080i60, "DVCPRO HD Direct Convert", "dvh6", 0, false, false},
        DirectCase{"DVCProHD1080i50", FfmpegVideo::Dv100_1080i50, "dvcpro hd direct convert", "dvh5", 0, false, true},
        DirectCase{"DVCProHD720p60", FfmpegVideo::Dv100_720p60, "DVCPRO HD Direct Convert", "dvhp", 0, false, false},
        DirectCase{"DVCProHD720p50", FfmpegVideo::Dv100_720p50, "DVCPRO HD Direct Convert", "dvhq", 0, false, true},
        DirectCase{"IMX", FfmpegVideo::Mpeg2Ntsc, "IMX Direct Convert", "mx5n", 20, true, false}),
    [](const ::testing::TestParamInfo<DirectCase>& info) { return std::string(info.param.name); });

// The timecode label: the engine makes one from the source's first frame, or hands over the job document's own.
// At 25 frames/s, where the label's frame count is not the movie's (it is taken before the source connects).
TEST_F(ConvertTest, TheTimecodeLabelSetsTheMoviesTimecode) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Pal, 2, KemuTimecodeWord(10, 0, 0, 0), "pal.kemu");
  const auto job = [&](const std::string& name, const std::string& label) {
    const fs::path path = m_folder / name;
    std::ofstream(path) << "<job><file path=\"" << clip.path.string() << "\"/>" << label << "</job>";
    return "'" + path.string() + "'";
  };
  const std::string timecodeLabel = "<label uuid=\"{1F3C112C-744A-4763-8914-1B1B622B5E86}\">";
  // Frames whose metadata blob Kemusource delivers in place of their timecode word: the writer reads the blob's
  // timecode, and the engine makes no label that would override it.
  CKemuStreamBuilder withBlob;
  withBlob.AddVideoTrack(clip.video.track);
  const Bytes blob = CMetadataBlobBuilder().AddTime(5, 0, 0, 0, false).Build();
  for (const Bytes& frame : clip.video.frames)
    withBlob.AddVideoFrame(frame, KemuTimecodeWord(10, 0, 0, 0), {KemuPair{ToBytes("meta_atom"), blob}});
  withBlob.WriteFile(m_folder / "blob.kemu");
  // Frame headers longer than the engine reads at once: it still finds the first frame's timecode and counts
  // every frame.
  CKemuStreamBuilder longHeaders;
  longHeaders.AddVideoTrack(clip.video.track);
  for (const Bytes& frame : clip.video.frames)
    longHeaders.AddVideoFrame(frame, KemuTimecodeWord(10, 0, 0, 0), {MakePair("note", std::string(3000, 'n'))});
  longHeaders.WriteFile(m_folder / "long.kemu");
  struct Case {
    const char* name;
    std::string input;
    const char* timecode;     // as ffprobe shows it
    const char* labelText;    // the label text the writer reports taking; none: it reports none
  } const cases[] = {
      {"made from the source", "'" + clip.path.string() + "'", "10:00:00:00", "Timecode string: 10:00:00:00"},
      {"the job's own", job("own.xml", timecodeLabel + "<timecode>02:00:00:00</timecode></label>"), "02:00:00:00",
       "Timecode string: 02:00:00:00"},
      // A label of another kind (a capture's marks) leaves the timecode to the source's.
      {"another kind", job("marks.xml", "<label><markin>00:00:01:00</markin></label>"), "10:00:00:00",
       "Timecode string: 10:00:00:00"},
      {"none over a metadata blob", "'" + Out("blob.kemu") + "'", "05:00:00:00", nullptr},
      {"made from long frame headers", "'" + Out("long.kemu") + "'", "10:00:00:00", "Timecode string: 10:00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = Out("label.mov");
    const CommandRun run = RunCommand("ZARN_DEBUG=1 " + ZarnProgram() + " convert " + c.input + " --out '" + movie +
                                      "' --codec 'DVCPRO Direct Convert'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find(c.labelText ? c.labelText : "Timecode string:") != std::string::npos, !!c.labelText)
        << run.output;
    EXPECT_NE(run.output.find("2/2 frames"), std::string::npos) << run.output;
    const ProbedMovie probed = ProbeMovie(movie);
    ASSERT_EQ(probed.data.size(), 1u);
    EXPECT_EQ(probed.data[0]["tags.timecode"], c.timecode);
  }
  // A label the writer cannot take (a timecode at 0 frames/s) ends the job before it starts.
  const CommandRun run = Convert(job("bad.xml", timecodeLabel + "<timecode>00:00:10:00@0</timecode></label>") +
                                 " --out '" + Out("bad.mov") + "' --codec 'DVCPRO Direct Convert'");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("zarn convert: the job's label: the movie writer refuses it"), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(Out("bad.mov")));
}

// The job's failures: one line naming the cause, a non-zero exit, and no movie left behind.
TEST_F(ConvertTest, FailuresEndWithOneLineAndLeaveNoMovie) {
  const Clip prores = MakeClip(FfmpegVideo::ProRes422Small, 2, 0, "prores.kemu");
  // A capture cut short: two frames, then the record of a lost connection.
  CKemuStreamBuilder cut;
  cut.AddVideoTrack(prores.video.track);
  cut.AddVideoFrame(prores.video.frames[0]).AddVideoFrame(prores.video.frames[1]).AddFailRecord("cnct");
  const fs::path cutPath = m_folder / "cut.kemu";
  cut.WriteFile(cutPath);
  { std::ofstream(m_folder / "a-file") << "not a folder"; }
  // A KEMU file whose stream header claims more bytes than the file holds.
  const fs::path damagedPath = m_folder / "damaged.kemu";
  {
    std::ifstream whole(prores.path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    bytes.resize(12);
    std::ofstream(damagedPath, std::ios::binary) << bytes;
  }

  const Clip imx = MakeClip(FfmpegVideo::Imx50Pal, 2, 0, "imx.kemu");
  // Stream headers that cannot be read as they stand: each refused before the job starts, with its reason.
  struct BadHeader {
    const char* file;
    KemuAudioTrackDesc audio;
    uint32_t version;   // the version the header says
    std::string reason;
  };
  auto audioTrack = [](uint32_t channels, uint32_t bytesPerSample, double rate) {
    KemuAudioTrackDesc audio;
    audio.channels = channels;
    audio.bytesPerSample = bytesPerSample;
    audio.sampleRate = rate;
    return audio;
  };
  const std::vector<BadHeader> badHeaders = {
      {"version.kemu", audioTrack(2, 2, 48000), 1, "Invalid KEMU stream header: its version 1 fields take"},
      {"format0.kemu", audioTrack(2, 0, 48000), 2, "KEMU audio track of 0 bytes per sample refused"},
      {"format1.kemu", audioTrack(2, 1, 48000), 2, "KEMU audio track of 1 bytes per sample refused"},
      {"format65536.kemu", audioTrack(2, 65536, 48000), 2, "KEMU audio track of 65536 bytes per sample refused"},
      {"channels.kemu", audioTrack(0x80000000u, 2, 48000), 2, "KEMU audio track of 2147483648 channels refused"},
      {"channels33.kemu", audioTrack(33, 2, 48000), 2, "KEMU audio track of 33 channels refused"},
      {"rate1.kemu", audioTrack(2, 2, 1), 2, "KEMU audio track of 1 Hz refused: a source carries 8000 to 192000 Hz"},
      {"rate10.kemu", audioTrack(2, 2, 10), 2, "KEMU audio track of 10 Hz refused"},
      {"rate384k.kemu", audioTrack(2, 2, 384000), 2, "KEMU audio track of 384000 Hz refused"},
  };
  for (const BadHeader& bad : badHeaders) {
    CKemuStreamBuilder builder;
    builder.AddVideoTrack(prores.video.track).AddAudioTrack(bad.audio);
    for (const Bytes& frame : prores.video.frames) builder.AddVideoFrame(frame).AddAudioFrame("p16s", Bytes(3200, 0));
    Bytes bytes = builder.Build();
    bytes[8 + 3] = static_cast<uint8_t>(bad.version);
    std::ofstream(m_folder / bad.file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
  }

  // Video frames that carry nothing: no picture reaches the movie.
  const fs::path emptyPath = m_folder / "empty-frames.kemu";
  CKemuStreamBuilder().AddVideoTrack(prores.video.track).AddVideoFrame({}).AddVideoFrame({}).WriteFile(emptyPath);

  const std::string in = "'" + prores.path.string() + "'";
  const std::string old = Out("existing.mov");
  struct Case {
    const char* name;
    std::string arguments;
    int exitCode;
    std::string message;
  };
  std::vector<Case> kCases = {
      {"missing input", "'" + Out("missing.kemu") + "' --out '" + old + "' --codec 'DNxHD Direct Convert'", 1,
       "zarn convert: " + Out("missing.kemu") + ": no such file"},
      {"input of another kind", "'" + Out("a-file") + "' --out '" + old + "' --codec 'DNxHD Direct Convert'", 1,
       "zarn convert: " + Out("a-file") + ": not a KEMU file and not a job XML document"},
      {"damaged input", "'" + damagedPath.string() + "' --out '" + old + "' --codec 'DNxHD Direct Convert'", 1,
       "zarn convert: " + damagedPath.string() + ": "},
      {"unknown codec", in + " --out '" + old + "' --codec 'Cinepak'", 2, "zarn convert: unknown codec 'Cinepak'"},
      {"unknown profile", in + " --out '" + old + "' --codec DNxHD --profile 'HD 2160p'", 2,
       "zarn convert: unknown profile 'HD 2160p' of DNxHD"},
      {"no profile matches", in + " --out '" + old + "' --codec DNxHD", 1,
       "no profile of DNxHD matches the source's 320x240 at 29.97 frames/s"},
      {"codec refuses the source", in + " --out '" + old + "' --codec 'DNxHD Direct Convert'", 1,
       "zarn convert: DNxHD Direct Convert refuses the source's video (ProRes 320x240 at 29.97 frames/s)"},
      // Refused when the pins connect, before a frame is written, with the codec that takes the source.
      {"HDV Direct Convert of an IMX capture",
       "'" + imx.path.string() + "' --out '" + old + "' --codec 'HDV Direct Convert'", 1,
       "Mb/s); IMX Direct Convert takes it"},
      {"bit rate of a codec without one",
       in + " --out '" + old + "' --codec 'Apple ProRes422 Direct Convert' --bitrate 50000000", 2,
       "has no bit rate to choose"},
      {"output folder missing",
       in + " --out '" + Out("no/such/folder/x.mov") + "' --codec 'Apple ProRes422 Direct Convert'", 1,
       "cannot write " + Out("no/such/folder/x.mov") + ": no such folder"},
      {"output under a file", in + " --out '" + Out("a-file/x.mov") + "' --codec 'Apple ProRes422 Direct Convert'", 1,
       "no such folder"},
      {"error event", "'" + cutPath.string() + "' --out '" + old + "' --codec 'Apple ProRes422 Direct Convert'", 1,
       "zarn convert: " + cutPath.string() + ": Cordavex disconnected (0x80042224)"},
      {"AAC not offered", in + " --out '" + old + "' --codec 'Apple ProRes422 Direct Convert' --audio aac", 1,
       "fcp.encode.enable.mp4"},
      {"MPEG-4 not offered", in + " --out '" + old + "' --codec 'MPEG-4 QuickTime Movie (.mov)'", 2,
       "zarn convert: --codec MPEG-4 QuickTime Movie (.mov): the writer offers MPEG-4 only when its setting "
       "fcp.encode.enable.mp4 is 1"},
      {"bad option value", in + " --out '" + old + "' --codec x --audio mp3", 2, "--audio takes pcm or aac"},
      {"no video frame", "'" + emptyPath.string() + "' --out '" + old + "' --codec 'Apple ProRes422 Direct Convert'", 1,
       "zarn convert: " + emptyPath.string() + ": the source gave no video frame to write\n"},
  };
  for (const BadHeader& bad : badHeaders) {
    const std::string path = (m_folder / bad.file).string();
    kCases.push_back({bad.file, "'" + path + "' --out '" + old + "' --codec 'Apple ProRes422 Direct Convert'", 1,
                      "zarn convert: " + path + ": " + bad.reason});
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(old, std::ios::trunc) << "the user's old movie"; }
    const CommandRun run = Convert(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    std::ifstream kept(old);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
              "the user's old movie");
    // No temporary movie is left beside it.
    for (const auto& entry : fs::directory_iterator(m_folder.Path()))
      EXPECT_EQ(entry.path().filename().string().rfind(".existing.mov", 0), std::string::npos) << entry.path();
  }

  // A compressor object that is not registered fails the start, with its name.
  const CommandRun unregistered =
      RunCommand(ZarnProgram() + " register --unregister '" + BuildModule("libsilkpack.so") + "'");
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.output;
  const CommandRun run = Convert(in + " --out '" + old + "' --codec 'Apple ProRes422 Direct Convert'");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("the compressor object of Apple ProRes422 Direct Convert cannot be created: its class is "
                            "not registered (0x80040154)"),
            std::string::npos)
      << run.output;
}

// Job documents the engine cannot carry out as they stand: each refused before the job starts with one line naming
// the element and its value, and no movie; a FIFO or a device named as the file does not block the job.
TEST_F(ConvertTest, BadLabelsAndPathsAreRefusedWithOneLine) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Pal, 2, KemuTimecodeWord(10, 0, 0, 0), "pal.kemu");
  const fs::path fifo = m_folder / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string label = "<label uuid=\"{1F3C112C-744A-4763-8914-1B1B622B5E86}\">";
  auto withTimecode = [&](const std::string& timecode) {
    return "<job><file path=\"" + clip.path.string() + "\"/>" + label + "<timecode>" + timecode +
           "</timecode></label></job>";
  };
  auto withPath = [](const std::string& file) { return "<job>" + file + "</job>"; };
  const std::string labelLine = "zarn convert: the job's label: timecode ";
  struct Case {
    const char* name;
    std::string document;
    std::string line;   // the job's last line after the input's name, or whole when it names no input
    bool namesInput;
  };
  const Case cases[] = {
      {"timecode 00:00:00:00", withTimecode("00:00:00:00"),
       labelLine + "\"00:00:00:00\": a start at frame 0 counts as none, 00:00:00:01 to 23:59:59:24", false},
      {"hour 25", withTimecode("25:00:00:00"), labelLine + "\"25:00:00:00\": out of range, 00:00:00:01 to 23:59:59:24",
       false},
      {"every field too large", withTimecode("99:99:99:99"),
       labelLine + "\"99:99:99:99\": out of range, 00:00:00:01 to 23:59:59:24", false},
      {"frames beyond the rate", withTimecode("01:00:00:25"),
       labelLine + "\"01:00:00:25\": out of range, 00:00:00:01 to 23:59:59:24", false},
      {"a negative hour", withTimecode("-1:00:00:00"), labelLine + "\"-1:00:00:00\": not a timecode HH:MM:SS:FF", false},
      {"not a timecode", withTimecode("soon"), labelLine + "\"soon\": not a timecode HH:MM:SS:FF", false},
      {"no timecode element", "<job><file path=\"" + clip.path.string() + "\"/>" + label + "</label></job>",
       "zarn convert: the job's label: the timecode label has no timecode element", false},
      {"a FIFO", withPath("<file path=\"" + fifo.string() + "\"/>"),
       "the job's file element names \"" + fifo.string() + "\", which is not a regular file", true},
      {"a device", withPath("<file path=\"/dev/zero\"/>"),
       "the job's file element names \"/dev/zero\", which is not a regular file", true},
      {"no path attribute", withPath("<file/>"), "the job's file element has no path attribute", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path job = m_folder / "job.xml";
    std::ofstream(job) << c.document;
    const std::string movie = Out("refused.mov");
    const CommandRun run = Convert("'" + job.string() + "' --out '" + movie + "' --codec 'DVCPRO Direct Convert'");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::string line = c.namesInput ? "zarn convert: " + job.string() + ": " + c.line : c.line;
    EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_FALSE(fs::exists(movie));
  }
}

// Runs a command as a user other than the owner of the test's files when the test runs as root, for whom
// permissions do not stop a write.
std::string AsAnotherUser() { return geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : ""; }

// What a job that cannot write its movie leaves behind: the user's existing movie as it was, and nothing else.
TEST_F(ConvertTest, AnOutputThatCannotBeWrittenLeavesTheExistingMovie) {
  // Ten 1080-line DNxHD frames are more than one media chunk: the limit stops the writer after its first chunks.
  const Clip clip = MakeClip(FfmpegVideo::DnxHd1080, 10, KemuTimecodeWord(1, 0, 0, 0, true), "dnxhd.kemu");
  const fs::path locked = m_folder / "locked";
  fs::create_directory(locked);
  // The other user reads the registry, the clip and the modules, and may write nowhere under locked/.
  fs::permissions(m_folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  const fs::path unreadable = m_folder / "unreadable.kemu";
  fs::copy_file(clip.path, unreadable);
  fs::permissions(unreadable, fs::perms::none);
  const std::string in = "'" + clip.path.string() + "'";
  struct Case {
    const char* name;
    std::string command;
    fs::path movie;
    std::string message;
  } const cases[] = {
      {"a folder that is not writable",
       AsAnotherUser() + ZarnProgram() + " convert " + in + " --out '" + (locked / "x.mov").string() +
           "' --codec 'DNxHD Direct Convert'",
       locked / "x.mov", "zarn convert: cannot write " + (locked / "x.mov").string() + ": Permission denied"},
      // A file-size limit fails a write of the writer thread after the movie has begun; the signal it would
      // raise is ignored, so that the write returns its error.
      {"a write that fails mid-job",
       "trap '' XFSZ; prlimit --fsize=2000000 " + ZarnProgram() + " convert " + in + " --out '" +
           Out("limited.mov") + "' --codec 'DNxHD Direct Convert'",
       Out("limited.mov"),
       "; the unfinished movie was deleted and " + Out("limited.mov") + " left as it was"},
      {"a source that cannot be read",
       AsAnotherUser() + ZarnProgram() + " convert '" + unreadable.string() + "' --out '" + Out("unread.mov") +
           "' --codec 'DNxHD Direct Convert'",
       Out("unread.mov"), "zarn convert: " + unreadable.string() + ": Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(locked, fs::perms::owner_all);
    { std::ofstream(c.movie, std::ios::trunc) << "the user's old movie"; }
    fs::permissions(c.movie, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    const CommandRun run = RunCommand(c.command);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // One line says why, after the progress lines.
    std::istringstream lines(run.output);
    int messages = 0;
    for (std::string line; std::getline(lines, line);)
      messages += line.rfind("zarn convert: ", 0) == 0 && line.find(" frames/s") == std::string::npos;
    EXPECT_EQ(messages, 1) << run.output;
    std::ifstream kept(c.movie);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
              "the user's old movie");
    for (const fs::path& folder : {m_folder.Path(), locked})
      for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
  }
  fs::permissions(locked, fs::perms::owner_all);
}

// The PSNR of the movie's pictures against the source's, both decoded by ffmpeg and brought to the movie's
// raster and paired frame by frame: the loss of the conversion alone. Both sides count their frames in one time
// base: a frame's index in the movie's time base and in the image sequence's are different times, and the filter
// would pair each movie frame with another source frame.
double Psnr(const std::string& movie, const std::string& reference, int width, int height, size_t frames) {
  const std::string size = std::to_string(width) + ":" + std::to_string(height);
  const std::string byIndex = "settb=1/30,setpts=N,scale=" + size + ",format=yuv422p";
  const CommandRun run = RunCommand("ffmpeg -nostdin -hide_banner -i '" + movie + "' " + reference + " -lavfi \"[0:v]" +
                                    byIndex + "[a];[1:v]" + byIndex + "[b];[a][b]psnr\" -frames:v " +
                                    std::to_string(frames) + " -f null -");
  const size_t at = run.output.find("average:");
  if (const size_t line = run.output.rfind("PSNR y:", at); line != std::string::npos)
    std::printf("%s\n", run.output.substr(line, run.output.find('\n', line) - line).c_str());
  return run.exitCode == 0 && at != std::string::npos ? std::atof(run.output.c_str() + at + 8) : 0;
}

// Encoding codecs: the source is decoded, pre-processed to the profile and encoded by the codec's compressor
// object (or QuickTime's MPEG-4 compression); ffmpeg decodes the movie.
struct EncodingCase {
  const char* name;
  FfmpegVideo kind;
  const char* decoder;   // ffmpeg's decoder of the source frames
  const char* options;   // codec, profile, bit rate
  const char* tag;
  int width, height;     // the movie's raster
  double minimumPsnr;    // dB, measured against the source's own decode
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class EncodingTest : public ConvertTest, public ::testing::WithParamInterface<EncodingCase> {
 protected:
  void SetUp() override {
    ConvertTest::SetUp();
    SetZarnSetting("fcp.encode.enable.mp4", 1);
  }
};

TEST_P(EncodingTest, MakesAMovieFfmpegDecodes) {
  const EncodingCase& c = GetParam();
  const Clip clip = MakeClip(c.kind, 3, KemuTimecodeWord(1, 0, 0, 0, true), "source.kemu");
  const std::string movie = Out("encoded.mov");
  const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' " + c.options);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0]["codec_tag_string"], c.tag);
  EXPECT_EQ(probed.video[0].packets.size(), clip.video.frames.size());
  EXPECT_EQ(probed.audio.size(), static_cast<size_t>(kChannels));
  const double psnr = Psnr(movie, "-f image2 -c:v " + std::string(c.decoder) + " -i '" + SourceFrames(clip) + "'",
                           c.width, c.height, clip.video.frames.size());
  std::printf("%s: PSNR %.2f dB\n", c.name, psnr);
  EXPECT_GE(psnr, c.minimumPsnr);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EncodingTest,
    ::testing::Values(
        // DVCPRO HD sources keep their levels and colours through every compressor (sources coded in BT.709, as
        // HD is), at every raster and rate: measured 40.0 to 41.9 dB through Centpack, whose full-raster
        // resampling to the coded width aligns its samples on the row's first pixel where the decoders align them
        // on the row's centre (a quarter or a sixth of a display pixel apart), which costs about 4 dB of what the
        // DV coding alone keeps; 47.5 to 47.8 dB through Korbpack; DNxHD through Korbpack 45.4 dB (luma 57 dB:
        // the codec layer's interpolated chroma, up on decoding and filtered down on encoding, holds the colour
        // differences at 45 and 41 dB).
        EncodingCase{"DVCProHDThroughCentpack", FfmpegVideo::Dv100_720p60, "dvvideo", "--codec 'DVCPRO HD'", "dvhp",
                     1280, 720, 39.5},
        EncodingCase{"DVCProHD1080ThroughCentpack", FfmpegVideo::Dv100_1080i60, "dvvideo", "--codec 'DVCPRO HD'",
                     "dvh6", 1920, 1080, 40},
        EncodingCase{"DVCProHD1080i50ThroughCentpack", FfmpegVideo::Dv100_1080i50, "dvvideo", "--codec 'DVCPRO HD'",
                     "dvh5", 1920, 1080, 41.5},
        EncodingCase{"DVCProHD720p50ThroughCentpack", FfmpegVideo::Dv100_720p50, "dvvideo", "--codec 'DVCPRO HD'",
                     "dvhq", 1280, 720, 39.5},
        EncodingCase{"DVCProHD720pThroughKorbpack", FfmpegVideo::Dv100_720p60, "dvvideo", "--codec DNxHD", "AVdn",
                     1280, 720, 47},
        EncodingCase{"DVCProHDThroughKorbpack", FfmpegVideo::Dv100_1080i60, "dvvideo", "--codec DNxHD", "AVdn", 1920,
                     1080, 47},
        EncodingCase{"DNxHDThroughKorbpack", FfmpegVideo::DnxHd1080, "dnxhd", "--codec DNxHD", "AVdn", 1920, 1080, 45},
        EncodingCase{"DVThroughTheOutsideDvEncoder", FfmpegVideo::ProRes422Sd, "prores",
                     "--codec DV --profile 'NTSC (720 x 480)'", "dvc ", 720, 480, 31.5},
        EncodingCase{"IMXThroughTheOutsideMpeg2Encoder", FfmpegVideo::ProRes422Sd, "prores",
                     "--codec IMX --profile 'NTSC (720 x 512)' --bitrate 50000000", "mx5n", 720, 512, 34},
        EncodingCase{"MPEG4", FfmpegVideo::ProRes422Small, "prores", "--codec 'MPEG-4 QuickTime Movie (.mov)'",
                     "mp4v", 320, 240, 34}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

// Every DV-family codec and profile is labelled with the codec type of the frames it writes; ffmpeg's DV decoder
// tells the frames apart by their chroma: consumer DV PAL 4:2:0, DV and DVCPRO NTSC and DVCPRO PAL 4:1:1,
// DVCPRO50 4:2:2.
TEST_F(ConvertTest, DvCodecsAreLabelledAsTheFramesTheyWrite) {
  const Clip clip = MakeClip(FfmpegVideo::ProRes422Sd, 2, KemuTimecodeWord(1, 0, 0, 0, true), "source.kemu");
  struct Case {
    const char* options;
    const char* tag;
    const char* chroma;   // ffprobe's pix_fmt
  } const cases[] = {
      {"--codec DV --profile 'NTSC (720 x 480)'", "dvc ", "yuv411p"},
      {"--codec DV --profile 'PAL (720 x 576)'", "dvcp", "yuv420p"},
      {"--codec DVCPRO --profile 'NTSC (720 x 480)'", "dvc ", "yuv411p"},
      {"--codec DVCPRO --profile 'PAL (720 x 576)'", "dvpp", "yuv411p"},
      {"--codec DVCPRO --profile 'NTSC (720 x 480)' --bitrate 50000000", "dv5n", "yuv422p"},
      {"--codec DVCPRO --profile 'PAL (720 x 576)' --bitrate 50000000", "dv5p", "yuv422p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string movie = Out("dv.mov");
    const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' " + c.options);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const ProbedMovie probed = ProbeMovie(movie, false);
    ASSERT_EQ(probed.video.size(), 1u);
    EXPECT_EQ(probed.video[0]["codec_tag_string"], c.tag);
    EXPECT_EQ(probed.video[0]["pix_fmt"], c.chroma);
  }
}

// The MPEG-2 streams the outside encoder writes say what the movie's descriptions say: the picture's shape, the
// field order and the rate. ffprobe reads the elementary stream taken out of the movie, and the movie itself.
TEST_F(ConvertTest, Mpeg2StreamsSayTheMoviesShapeFieldOrderAndRate) {
  const Clip clip = MakeClip(FfmpegVideo::ProRes422Sd, 6, KemuTimecodeWord(1, 0, 0, 0, true), "source.kemu");
  struct Case {
    const char* options;
    const char* tag;
    const char* aspect;       // the stream's display aspect ratio
    const char* fieldOrder;   // the movie's ('fiel'), as ffprobe names it
    const char* topFirst;     // the stream's top_field_first of each picture ("" for progressive)
  } const cases[] = {
      {"--codec IMX --profile 'NTSC (720 x 512)' --bitrate 50000000", "mx5n", "4:3", "", ""},
      {"--codec HDV --profile 'HD 1080 60i (1440 x 1080)'", "hdv2", "16:9", "tt", "1"},
      {"--codec HDV --profile 'HD 720 60p (1280 x 720)'", "hdv9", "16:9", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string movie = Out("mpeg2.mov"), stream = Out("mpeg2.m2v");
    const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' " + c.options);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // A good job prints progress and its last line, nothing of the encoder's.
    EXPECT_EQ(run.output.find("impossible bitrate"), std::string::npos) << run.output;
    const ProbedMovie probed = ProbeMovie(movie, false);
    ASSERT_EQ(probed.video.size(), 1u);
    EXPECT_EQ(probed.video[0]["codec_tag_string"], c.tag);
    if (*c.fieldOrder) {
      EXPECT_EQ(probed.video[0]["field_order"], c.fieldOrder);
    }
    const CommandRun copy =
        RunCommand("ffmpeg -nostdin -v error -y -i '" + movie + "' -map 0:v:0 -c copy -f mpeg2video '" + stream + "'");
    ASSERT_EQ(copy.exitCode, 0) << copy.output;
    const CommandRun shape = RunCommand("ffprobe -v error -show_entries stream=display_aspect_ratio,bit_rate -of "
                                        "default=nw=1 '" + stream + "'",
                                        true);
    EXPECT_NE(shape.output.find("display_aspect_ratio=" + std::string(c.aspect)), std::string::npos)
        << shape.output;
    // The declared rate holds the stream: its bytes over its duration stay within it.
    const size_t at = shape.output.find("bit_rate=");
    ASSERT_NE(at, std::string::npos) << shape.output;
    const double declared = std::atof(shape.output.c_str() + at + 9);
    const double seconds = std::atof(probed.video[0]["duration"].c_str());
    ASSERT_GT(seconds, 0);
    EXPECT_LE(static_cast<double>(fs::file_size(stream)) * 8 / seconds, declared * 1.01);
    if (*c.topFirst) {
      const CommandRun frames = RunCommand("ffprobe -v error -show_entries frame=top_field_first -of csv=p=0 '" +
                                           stream + "'", true);
      std::istringstream in(frames.output);
      for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
          EXPECT_EQ(line.substr(0, line.find(',')), c.topFirst);
        }
      }
    }
  }
}

// The time_code of each GOP header of an MPEG-2 elementary stream ("HH:MM:SS:FF", ';' before the frames when its
// drop-frame flag is set) and the pictures that follow it up to the next.
struct GopHeader {
  std::string timecode;
  size_t pictures = 0;
};

std::vector<GopHeader> GopHeaders(const Bytes& stream) {
  std::vector<GopHeader> gops;
  for (size_t i = 0; i + 7 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    if (stream[i + 3] == 0xB8) {
      // drop_frame_flag, hours (5 bits), minutes (6), a marker bit, seconds (6), pictures (6).
      const uint32_t v = uint32_t{stream[i + 4]} << 24 | uint32_t{stream[i + 5]} << 16 |
                         uint32_t{stream[i + 6]} << 8 | stream[i + 7];
      char text[16];
      std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", (v >> 26) & 0x1F, (v >> 20) & 0x3F, (v >> 13) & 0x3F,
                    (v >> 31) ? ';' : ':', (v >> 7) & 0x3F);
      gops.push_back({text});
    } else if (stream[i + 3] == 0x00 && !gops.empty()) {
      ++gops.back().pictures;
    }
  }
  return gops;
}

// The timecode `frames` frames after `start` at fps whole frames a second, counted as drop-frame (frames 0 and 1
// of every minute but the tenth skipped) when start has ';'.
std::string TimecodeAfter(const std::string& start, size_t frames, unsigned fps) {
  const bool drop = start[8] == ';';
  const unsigned hours = std::stoul(start.substr(0, 2)), minutes = std::stoul(start.substr(3, 2)),
                 seconds = std::stoul(start.substr(6, 2)), ff = std::stoul(start.substr(9, 2));
  const unsigned totalMinutes = hours * 60 + minutes;
  size_t n = (totalMinutes * 60 + seconds) * size_t{fps} + ff - (drop ? 2 * (totalMinutes - totalMinutes / 10) : 0);
  n += frames;
  if (drop) {
    const size_t perTen = 17982, perMinute = 1798, tens = n / perTen, rest = n % perTen;
    n += 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / perMinute));
  }
  char text[48];
  std::snprintf(text, sizeof text, "%02zu:%02zu:%02zu%c%02zu", n / (size_t{fps} * 3600) % 24,
                n / (size_t{fps} * 60) % 60, n / fps % 60, drop ? ';' : ':', n % fps);
  return text;
}

// The GOP timecode of the IMX and HDV streams counts from the movie's timecode, whether that came from the source's
// first frame, from the job's label or from the source's metadata blob: the first GOP header carries it, and each
// later one the timecode of its first picture in display order (the pictures of the GOPs before it counted).
TEST_F(ConvertTest, Mpeg2GopTimecodeCountsFromTheMoviesTimecode) {
  const FfmpegFrames source = MakeFfmpegFrames(FfmpegVideo::ProRes422Small, 8, m_folder.Path());
  const auto kemu = [&](const std::string& name, uint32_t word, const Bytes* blob) {
    CKemuStreamBuilder builder;
    builder.AddVideoTrack(source.track);
    for (size_t i = 0; i < source.frames.size(); ++i) {
      if (blob)
        builder.AddVideoFrame(source.frames[i], word, {KemuPair{ToBytes("meta_atom"), *blob}});
      else
        builder.AddVideoFrame(source.frames[i], word + static_cast<uint32_t>(i));
    }
    builder.WriteFile(m_folder / name);
    return (m_folder / name).string();
  };
  // Two frames before a minute that drops frames 00 and 01.
  const std::string dropSource = "'" + kemu("drop.kemu", KemuTimecodeWord(1, 0, 59, 28, true), nullptr) + "'";
  const std::string plain = kemu("plain.kemu", KemuTimecodeWord(3, 0, 0, 0), nullptr);
  const fs::path label = m_folder / "label.xml";
  std::ofstream(label) << "<job><file path=\"" << plain << "\"/><label uuid=\"{1F3C112C-744A-4763-8914-"
                       << "1B1B622B5E86}\"><timecode>10:00:00:00</timecode></label></job>";
  const Bytes blob = CMetadataBlobBuilder().AddTime(5, 0, 0, 0, false).Build();
  const std::string blobSource = "'" + kemu("blob.kemu", KemuTimecodeWord(3, 0, 0, 0), &blob) + "'";
  struct Case {
    const char* name;
    std::string input;
    const char* options;
    const char* timecode;   // the movie's, as ffprobe shows the timecode track's
    unsigned fps;
  } const cases[] = {
      {"IMX NTSC from the source", dropSource, "--codec IMX --profile 'NTSC (720 x 512)' --bitrate 50000000",
       "01:00:59;28", 30},
      {"IMX PAL from the job's label", "'" + label.string() + "'",
       "--codec IMX --profile 'PAL (720 x 608)' --bitrate 50000000", "10:00:00:00", 25},
      {"HDV 1080i from the source", dropSource, "--codec HDV --profile 'HD 1080 60i (1440 x 1080)'", "01:00:59;28",
       30},
      {"HDV 1080i from a metadata blob", blobSource, "--codec HDV --profile 'HD 1080 60i (1440 x 1080)'",
       "05:00:00:00", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = Out("gop.mov"), stream = Out("gop.m2v");
    const CommandRun run = Convert(c.input + " --out '" + movie + "' " + c.options);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const ProbedMovie probed = ProbeMovie(movie, false);
    ASSERT_EQ(probed.data.size(), 1u);
    EXPECT_EQ(probed.data[0]["tags.timecode"], c.timecode);
    const CommandRun copy =
        RunCommand("ffmpeg -nostdin -v error -y -i '" + movie + "' -map 0:v:0 -c copy -f mpeg2video '" + stream + "'");
    ASSERT_EQ(copy.exitCode, 0) << copy.output;
    std::ifstream file(stream, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<GopHeader> gops = GopHeaders(bytes);
    ASSERT_GE(gops.size(), 2u);
    std::string expected;
    size_t before = 0;
    for (size_t g = 0; g < gops.size(); ++g) {
      EXPECT_EQ(gops[g].timecode, TimecodeAfter(c.timecode, before, c.fps)) << "GOP " << g;
      before += gops[g].pictures;
      expected += gops[g].timecode + "\n";
    }
    // ffmpeg's decoder reads the same GOP timecodes. It hands each with a picture after its own, so that of an
    // intra-only stream's first GOP never comes out (as with ffmpeg's own intra-only streams).
    const CommandRun decoded = RunCommand(
        "ffprobe -v error -show_entries frame_side_data=timecode -of default=nw=1:nk=1 '" + stream + "'", true);
    const std::string fromTheSecond = expected.substr(expected.find('\n') + 1);
    EXPECT_TRUE(decoded.output == expected || decoded.output == fromTheSecond) << decoded.output;
  }
}

// A good job prints its progress and its last line only: what the codec library says goes to the debugger
// output, shown with ZARN_DEBUG, and the codecs get values they do not complain about.
TEST_F(ConvertTest, AGoodJobPrintsOnlyProgressAndItsLastLine) {
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  const Clip clip = MakeClip(FfmpegVideo::ProRes422Sd, 3, KemuTimecodeWord(1, 0, 0, 0, true), "prores.kemu");
  const std::string arguments = "'" + clip.path.string() + "' --out '" + Out("quiet.mov") +
                                "' --codec DV --profile 'NTSC (720 x 480)' --audio aac";
  const CommandRun run = Convert(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      EXPECT_EQ(line.rfind("zarn convert: ", 0), 0u) << line;
    }
  }
  // With ZARN_DEBUG the codec library's own messages show, and the ProRes decoder knows its profile.
  const CommandRun debug = RunCommand("ZARN_DEBUG=1 " + ZarnProgram() + " convert " + arguments);
  ASSERT_EQ(debug.exitCode, 0) << debug.output;
  EXPECT_NE(debug.output.find("[aac"), std::string::npos) << debug.output;
  EXPECT_EQ(debug.output.find("Unknown prores profile"), std::string::npos) << debug.output;
  EXPECT_EQ(debug.output.find("picture resolution change"), std::string::npos) << debug.output;
}

// Whether a reader program is on the PATH; CI installs every one the tests use.
bool HaveProgram(const std::string& name) { return RunCommand("command -v " + name + " >/dev/null").exitCode == 0; }

// MediaInfo reads what the movies say of their video: the DV family's format, commercial name and chroma, the
// scan of a progressive and an interlaced DNxHD movie, the MPEG-2 streams' display aspect and scan order.
TEST_F(ConvertTest, MediaInfoReadsEachMoviesFormatChromaScanAndShape) {
  if (!HaveProgram("mediainfo")) GTEST_SKIP() << "mediainfo is not installed";
  const char* const dv = "%Format%|%Format_Commercial_IfAny%|%ChromaSubsampling%";
  const char* const shape = "%DisplayAspectRatio/String%|%ScanType%|%ScanOrder%";
  struct Case {
    const char* name;
    FfmpegVideo kind;
    const char* options;
    const char* inform;     // MediaInfo's fields of the video stream
    const char* expected;   // what it reads
  } const cases[] = {
      {"DV NTSC", FfmpegVideo::ProRes422Sd, "--codec DV --profile 'NTSC (720 x 480)'", dv, "DV||4:1:1"},
      {"DV PAL", FfmpegVideo::ProRes422Sd, "--codec DV --profile 'PAL (720 x 576)'", dv, "DV||4:2:0"},
      {"DVCPRO NTSC", FfmpegVideo::ProRes422Sd, "--codec DVCPRO --profile 'NTSC (720 x 480)'", dv, "DV||4:1:1"},
      {"DVCPRO PAL", FfmpegVideo::ProRes422Sd, "--codec DVCPRO --profile 'PAL (720 x 576)'", dv, "DV|DVCPRO|4:1:1"},
      // MediaInfo gives DVCPRO50 no commercial name of its own, as for ffmpeg's 'dv5n' and 'dv5p' movies.
      {"DVCPRO50 NTSC", FfmpegVideo::ProRes422Sd, "--codec DVCPRO --profile 'NTSC (720 x 480)' --bitrate 50000000",
       dv, "DV||4:2:2"},
      {"DVCPRO50 PAL", FfmpegVideo::ProRes422Sd, "--codec DVCPRO --profile 'PAL (720 x 576)' --bitrate 50000000", dv,
       "DV||4:2:2"},
      {"DVCPRO HD", FfmpegVideo::Dv100_720p60, "--codec 'DVCPRO HD'", dv, "DV|DVCPRO HD|4:2:2"},
      {"progressive DNxHD", FfmpegVideo::ProRes422Hd1080p, "--codec DNxHD", "%ScanType%", "Progressive"},
      {"interlaced DNxHD", FfmpegVideo::ProRes422Hd1080i, "--codec DNxHD", "%ScanType%", "Interlaced"},
      {"IMX", FfmpegVideo::ProRes422Sd, "--codec IMX --profile 'NTSC (720 x 512)' --bitrate 50000000", shape,
       "4:3|Interlaced|TFF"},
      {"HDV 1080i", FfmpegVideo::ProRes422Sd, "--codec HDV --profile 'HD 1080 60i (1440 x 1080)'", shape,
       "16:9|Interlaced|TFF"},
      {"HDV 720p", FfmpegVideo::ProRes422Sd, "--codec HDV --profile 'HD 720 60p (1280 x 720)'", shape,
       "16:9|Progressive|"},
  };
  std::map<FfmpegVideo, Clip> clips;   // one per kind of source
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!clips.count(c.kind)) {
      const std::string name = "mediainfo-" + std::to_string(clips.size()) + ".kemu";
      clips.emplace(c.kind, MakeClip(c.kind, 2, KemuTimecodeWord(1, 0, 0, 0, true), name));
    }
    const Clip& clip = clips.at(c.kind);
    const std::string movie = Out("mediainfo.mov");
    const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' " + c.options);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const CommandRun read =
        RunCommand("mediainfo '--Inform=Video;" + std::string(c.inform) + "' '" + movie + "'", true);
    EXPECT_EQ(read.output, std::string(c.expected) + "\n");
  }
}

// Whether each decoded picture is interlaced, as ffmpeg's decoder reads the movie's frames.
std::vector<std::string> InterlacedFrames(const std::string& movie) {
  const CommandRun run = RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=interlaced_frame "
                                    "-of csv=p=0 '" + movie + "'",
                                    true);
  std::vector<std::string> flags;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) flags.push_back(line);
  return flags;
}

// Without --profile the codec's profile of the source's raster and rate is taken, and of its scan where the
// codec has both: a progressive source stays progressive, an interlaced one interlaced.
TEST_F(ConvertTest, TheDefaultProfileFollowsTheSourcesScan) {
  struct Case {
    const char* name;
    FfmpegVideo kind;
    const char* interlaced;   // ffprobe's interlaced_frame of every picture
  } const cases[] = {
      {"progressive DNxHD", FfmpegVideo::DnxHd1080, "0"},
      {"interlaced DVCPRO HD", FfmpegVideo::Dv100_1080i60, "1"},
      {"progressive ProRes", FfmpegVideo::ProRes422Hd1080p, "0"},
      {"interlaced ProRes", FfmpegVideo::ProRes422Hd1080i, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clip clip = MakeClip(c.kind, 2, KemuTimecodeWord(1, 0, 0, 0, true), "scan.kemu");
    const std::string movie = Out("scan.mov");
    const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' --codec DNxHD");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(InterlacedFrames(movie), std::vector<std::string>(2, c.interlaced));
  }
  // The sample clip is progressive 1080 at 29.97.
  const std::string movie = Out("sample-dnxhd.mov");
  const CommandRun run = Convert("--sample --out '" + movie + "' --codec DNxHD");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(InterlacedFrames(movie), std::vector<std::string>(30, "0"));
}

// A source frame that cannot be decoded keeps its place: the movie has every frame, the damaged one showing the
// picture before it, and the job says how many with one warning; a source of which none decodes fails.
TEST_F(ConvertTest, AnUndecodableFrameKeepsTheTimelineWithAWarning) {
  struct Case {
    const char* name;
    std::vector<size_t> damaged;
    int exitCode;
    std::string line;
  };
  const Case cases[] = {
      {"one damaged frame in six", {2}, 0, "zarn convert: warning: 1 of 6 video frames could not be decoded; each "
                                           "shows the picture before it\n"},
      {"no frame decodes", {0, 1, 2, 3, 4, 5}, 1, ": 6 of 6 video frames could not be decoded\n"},
  };
  const FfmpegFrames source = MakeFfmpegFrames(FfmpegVideo::DnxHd1080, 6, m_folder.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> frames = source.frames;
    for (size_t i : c.damaged) frames[i].resize(frames[i].size() / 2);
    const Clip clip = MakeClip(FfmpegVideo::DnxHd1080, 6, KemuTimecodeWord(1, 0, 0, 0, true), "damaged.kemu", &frames);
    const std::string movie = Out("undecodable.mov");
    fs::remove(movie);
    const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' --codec DNxHD");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    if (c.exitCode != 0) {
      EXPECT_FALSE(fs::exists(movie));
      continue;
    }
    EXPECT_NE(run.output.find("zarn convert: wrote"), std::string::npos) << run.output;
    const ProbedMovie probed = ProbeMovie(movie);
    ASSERT_EQ(probed.video.size(), 1u);
    EXPECT_EQ(probed.video[0].packets.size(), 6u);
    // Frame by frame: the damaged frame is the picture before it again, every other one a picture of its own.
    const std::vector<std::string> md5s = DecodedMd5s(movie, "");
    ASSERT_EQ(md5s.size(), 6u);
    for (size_t i = 1; i < md5s.size(); ++i) EXPECT_EQ(md5s[i] == md5s[i - 1], i == 2) << "frame " << i;
  }
}

// AAC audio (offered with the MPEG-4 setting): a tone per channel comes back from ffmpeg's decoder.
TEST_F(ConvertTest, AacAudioDecodesToTheSourcesTones) {
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  // 1 kHz on the left, 2 kHz on the right.
  const size_t samples = ClipSamples();
  std::vector<int32_t> tones;
  for (size_t i = 0; i < samples; ++i)
    for (int ch = 0; ch < kChannels; ++ch)
      tones.push_back(
          static_cast<int32_t>(10000 * std::sin(2 * M_PI * 1000.0 * (ch + 1) * static_cast<double>(i) / 48000)));
  const fs::path kemu = MakeClipWithSamples(tones, "tones.kemu").path;
  const std::string movie = Out("aac.mov");
  const CommandRun run =
      Convert("'" + kemu.string() + "' --out '" + movie + "' --codec 'Apple ProRes422 Direct Convert' --audio aac");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.audio.size(), static_cast<size_t>(kChannels));
  const writertest::ExtractedMovie decoded = writertest::ExtractMovie(movie, false, kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    EXPECT_EQ(probed.audio[static_cast<size_t>(ch)]["codec_name"], "aac");
    const Bytes& pcm = decoded.audio[static_cast<size_t>(ch)];
    ASSERT_GT(pcm.size(), samples);   // about a second of 16-bit mono
    // The share of the track's power at its tone (Goertzel), past the encoder's start.
    const double w = 2 * M_PI * 1000.0 * (ch + 1) / 48000, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0, power = 0;
    size_t n = 0;
    for (size_t at = 4096; at + 1 < pcm.size(); at += 2, ++n) {
      const double x = static_cast<int16_t>(pcm[at] | pcm[at + 1] << 8);
      const double s0 = x + k * s1 - s2;
      s2 = s1;
      s1 = s0;
      power += x * x;
    }
    const double share = 2 * (s1 * s1 + s2 * s2 - k * s1 * s2) / (static_cast<double>(n) * power);
    EXPECT_GT(share, 0.95) << "channel " << ch;
  }
}

// Interleaved noise of kChannels channels smoothed over 8 samples (below about 3 kHz, where AAC keeps it well):
// one clear peak of correlation.
std::vector<int32_t> SmoothedNoise(size_t samples) {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> noise(-6000, 6000);
  std::vector<int32_t> interleaved(samples * kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    int window[8] = {};
    int sum = 0;
    for (size_t i = 0; i < samples; ++i) {
      const int x = noise(random);
      sum += x - window[i % 8];
      window[i % 8] = x;
      interleaved[i * kChannels + static_cast<size_t>(ch)] = sum / 4;
    }
  }
  return interleaved;
}

// The lag, in samples, at which the decoded 16-bit mono PCM best matches the source's (their cross-correlation's
// peak within 2,048 samples either way): positive when the decoded audio comes late.
long BestLag(const Bytes& source, const Bytes& decoded) {
  const auto sample = [](const Bytes& b, size_t i) {
    return static_cast<double>(static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8));
  };
  const long n = static_cast<long>(std::min(source.size(), decoded.size()) / 2);
  long bestLag = 0;
  double best = -1e300;
  for (long lag = -2048; lag <= 2048; ++lag) {
    double sum = 0;
    for (long i = std::max(0L, -lag); i < n && i + lag < n; ++i)
      sum += sample(source, static_cast<size_t>(i)) * sample(decoded, static_cast<size_t>(i + lag));
    if (sum > best) best = sum, bestLag = lag;
  }
  return bestLag;
}

// AAC audio plays in time with the picture: the encoder's priming is cut by the edit, the track lasts as long
// as the source's audio, and the movie as long as its video. ffmpeg decodes each track, and its best lag against
// the source's channel (by cross-correlation) is within 2 ms.
TEST_F(ConvertTest, AacAudioIsInTimeWithThePicture) {
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  const Clip clip = MakeClipWithSamples(SmoothedNoise(ClipSamples()), "aac.kemu");
  const std::string movie = Out("aac-timing.mov");
  const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie +
                                 "' --codec 'Apple ProRes422 Direct Convert' --audio aac");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const ProbedMovie probed = ProbeMovie(movie, false);
  ASSERT_EQ(probed.video.size(), 1u);
  ASSERT_EQ(probed.audio.size(), static_cast<size_t>(kChannels));
  const double video = std::atof(probed.video[0]["duration"].c_str());
  EXPECT_NEAR(std::atof(probed.format.at("duration").c_str()), video, 0.0015);
  const size_t sourceSamples = clip.pcm.size() / (kChannels * 2);
  const writertest::ExtractedMovie decoded = writertest::ExtractMovie(movie, false, kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    EXPECT_NEAR(std::atof(probed.audio[static_cast<size_t>(ch)]["duration"].c_str()), video, 0.0015);
    const Bytes source = writertest::Channel(clip.pcm, kChannels, 2, ch);
    const Bytes& pcm = decoded.audio[static_cast<size_t>(ch)];
    // The decoder gives whole packets: at most one packet more than the edit.
    EXPECT_GE(pcm.size() / 2, sourceSamples - 1);
    EXPECT_LE(pcm.size() / 2, sourceSamples + 1024);
    const long bestLag = BestLag(source, pcm);
    EXPECT_LE(std::labs(bestLag), 96) << "lag " << bestLag << " samples";
  }
}

// GStreamer plays the AAC in time as well: qtdemux and its AAC decoder (avdec_aac) turn each track into PCM, whose
// best lag against the source's channel is within 2 ms.
TEST_F(ConvertTest, AacAudioIsInTimeInGStreamer) {
  if (!HaveProgram("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  const Clip clip = MakeClipWithSamples(SmoothedNoise(ClipSamples()), "aac.kemu");
  const std::string movie = Out("aac-gstreamer.mov");
  const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie +
                                 "' --codec 'Apple ProRes422 Direct Convert' --audio aac");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const size_t sourceSamples = clip.pcm.size() / (kChannels * 2);
  for (int ch = 0; ch < kChannels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const std::string pcmPath = Out("gstreamer-" + std::to_string(ch) + ".raw");
    const CommandRun decode =
        RunCommand("gst-launch-1.0 -q filesrc location='" + movie + "' ! qtdemux name=demux demux.audio_" +
                   std::to_string(ch) + " ! queue ! avdec_aac ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! "
                   "filesink location='" + pcmPath + "'");
    ASSERT_EQ(decode.exitCode, 0) << decode.output;
    std::ifstream file(pcmPath, std::ios::binary);
    const Bytes pcm((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The edit's samples, give or take the last packet, which the edit cuts short: GStreamer leaves it out (as
    // it does of ffmpeg's own AAC movies).
    EXPECT_GE(pcm.size() / 2, sourceSamples - 1024);
    EXPECT_LE(pcm.size() / 2, sourceSamples + 1024);
    const long bestLag = BestLag(writertest::Channel(clip.pcm, kChannels, 2, ch), pcm);
    EXPECT_LE(std::labs(bestLag), 96) << "lag " << bestLag << " samples";
  }
}

// The README's main command: the sample clip is made at first use and converted by DNxHD Direct Convert.
TEST_F(ConvertTest, ConvertsTheSampleClip) {
  const std::string movie = Out("sample.mov");
  const CommandRun run = Convert("--sample --out '" + movie + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::exists(m_folder / "cache" / "zarn" / "sample.kemu"));
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0]["codec_tag_string"], "AVdn");
  EXPECT_EQ(probed.video[0].packets.size(), 30u);
  EXPECT_EQ(probed.audio.size(), 2u);
  ASSERT_EQ(probed.data.size(), 1u);
  EXPECT_EQ(probed.data[0]["tags.timecode"], "01:00:00;00");
  // Progress ended with the whole clip.
  EXPECT_NE(run.output.find("zarn convert: 30/30 frames"), std::string::npos) << run.output;
}

// --fast-start: the movie resource comes before the media data, for players that read as they download.
TEST_F(ConvertTest, FastStartPutsTheMovieResourceFirst) {
  const Clip clip = MakeClip(FfmpegVideo::ProRes422Small, 2, KemuTimecodeWord(1, 0, 0, 0, true), "prores.kemu");
  const auto topAtoms = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> atoms;
    uint8_t header[8];
    for (uint64_t at = 0;
         file.seekg(static_cast<std::streamoff>(at)) && file.read(reinterpret_cast<char*>(header), 8);) {
      uint64_t size = uint64_t(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
      atoms.emplace_back(reinterpret_cast<char*>(header + 4), 4);
      uint8_t large[8];
      if (size == 1 && file.read(reinterpret_cast<char*>(large), 8)) {   // a 64-bit size follows the type
        size = 0;
        for (uint8_t b : large) size = size << 8 | b;
      }
      if (size < 8) break;
      at += size;
    }
    return atoms;
  };
  for (const bool fastStart : {false, true}) {
    SCOPED_TRACE(fastStart ? "fast start" : "plain");
    const std::string movie = Out(fastStart ? "fast.mov" : "plain.mov");
    const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie +
                                   "' --codec 'Apple ProRes422 Direct Convert'" + (fastStart ? " --fast-start" : ""));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> atoms = topAtoms(movie);
    const auto moov = std::find(atoms.begin(), atoms.end(), "moov"),
               mdat = std::find(atoms.begin(), atoms.end(), "mdat");
    ASSERT_NE(moov, atoms.end());
    ASSERT_NE(mdat, atoms.end());
    EXPECT_EQ(moov < mdat, fastStart);
    EXPECT_EQ(ProbeMovie(movie).video.at(0).packets.size(), 2u);
  }
}

std::string WriterClassKey() { return "CLSID\\" + com::GuidToString(CLSID_Reelscribe) + "\\InprocServer32"; }

// `zarn register` lists the writer in the product's category, where automatic graph building never picks it,
// and its class where the engine creates it.
TEST_F(ConvertTest, RegistersTheWriterInTheProductCategory) {
  const std::string module = fs::canonical(BuildModule("libreelscribe.so")).string();
  EXPECT_EQ(ClassesRootValue(WriterClassKey()), module);
  const auto writers = [] {
    std::vector<RegisteredFilter> found;
    for (const RegisteredFilter& filter : CategoryFilters(CLSID_ZarnServerCategory))
      if (filter.name == u"Reelscribe") found.push_back(filter);
    return found;
  };
  ASSERT_EQ(writers().size(), 1u);
  EXPECT_EQ(writers()[0].instance, u"Reelscribe");
  EXPECT_EQ(writers()[0].dwMerit, static_cast<DWORD>(MERIT_DO_NOT_USE));
  const CommandRun unregistered = RunCommand(ZarnProgram() + " register --unregister '" + module + "'");
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.output;
  EXPECT_TRUE(writers().empty());
  EXPECT_EQ(ClassesRootValue(WriterClassKey()), "<missing>");
}

TEST_F(ConvertTest, ListsTheWritersCodecsAndProfiles) {
  const CommandRun run = Convert("--list");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const char* line : {"DNxHD Direct Convert", "Apple ProRes422 Direct Convert", "DVCPRO HD\n",
                           "    HD 1080i 29.97 (1920 x 1080)     1920x1080 29.97 interlaced",
                           "    PAL (720 x 608)                  720x608 25 interlaced"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  // MPEG-4 and AAC are offered only with their setting.
  EXPECT_EQ(run.output.find("AAC"), std::string::npos);
}

// A capture whose audio stops early, or whose video does: the movie holds every frame and every sample that
// came, the other stream's track ending where its samples end.
TEST_F(ConvertTest, AStreamThatEndsEarlyLeavesEveryFrameAndSampleThatCame) {
  const FfmpegFrames dnxhd = MakeFfmpegFrames(FfmpegVideo::DnxHd1080, 10, m_folder.Path());
  const double rate = dnxhd.track.frameRate;
  struct Case {
    const char* name;
    size_t videoFrames;
    size_t audioFrames;   // frames' worth of samples
  } const cases[] = {{"audio ends first", 150, 5}, {"video ends first", 5, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKemuStreamBuilder builder;
    builder.AddVideoTrack(dnxhd.track);
    KemuAudioTrackDesc audio;
    audio.channels = kChannels;
    builder.AddAudioTrack(audio);
    const Bytes pcm = writertest::PcmPattern(SamplesBefore(c.audioFrames, rate), kChannels, 2, 5);
    for (size_t i = 0; i < std::max(c.videoFrames, c.audioFrames); ++i) {
      if (i < c.videoFrames)
        builder.AddVideoFrame(dnxhd.frames[i % dnxhd.frames.size()],
                              KemuTimecodeWord(1, 0, 0, 0, true) + static_cast<uint32_t>(i));
      if (i < c.audioFrames) {
        const size_t from = SamplesBefore(i, rate) * kChannels * 2, to = SamplesBefore(i + 1, rate) * kChannels * 2;
        builder.AddAudioFrame("p16s", Bytes(pcm.begin() + static_cast<long>(from), pcm.begin() + static_cast<long>(to)));
      }
    }
    const fs::path kemu = m_folder / "early.kemu";
    builder.WriteFile(kemu);
    const std::string out = Out("early.mov");
    const CommandRun run = Convert("'" + kemu.string() + "' --out '" + out + "' --codec 'DNxHD Direct Convert'");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const writertest::ExtractedMovie movie = writertest::ExtractMovie(out, true, kChannels);
    EXPECT_EQ(movie.videoMd5s.size(), c.videoFrames);
    ASSERT_EQ(movie.audio.size(), static_cast<size_t>(kChannels));
    for (int channel = 0; channel < kChannels; ++channel)
      EXPECT_EQ(movie.audio[channel], writertest::Channel(pcm, kChannels, 2, channel)) << "channel " << channel;
  }
}

// SIGINT and SIGTERM in the middle of a job end it as a failure: one line, 128 + the signal, no temporary movie
// left, the existing movie as it was.
TEST_F(ConvertTest, ASignalMidJobLeavesNoTemporaryMovieAndTheExistingOne) {
  // An encoding job of 150 frames runs for seconds: long enough to be interrupted after its first progress line.
  const FfmpegFrames dnxhd = MakeFfmpegFrames(FfmpegVideo::DnxHd1080, 5, m_folder.Path());
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(dnxhd.track);
  for (size_t i = 0; i < 150; ++i) builder.AddVideoFrame(dnxhd.frames[i % dnxhd.frames.size()]);
  const fs::path kemu = m_folder / "long.kemu";
  builder.WriteFile(kemu);
  const std::string old = Out("existing.mov");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    { std::ofstream(old, std::ios::trunc) << "the user's old movie"; }
    CChildProcess job("/bin/sh", {"-c", "exec " + ZarnProgram() + " convert '" + kemu.string() + "' --out '" + old +
                                            "' --codec DNxHD 2>&1"});
    std::string output, line;
    // The job runs once it reports progress (non-terminal output: a line a second).
    while (!(line = job.ReadLine()).empty() && line.find(" frames,") == std::string::npos) output += line + "\n";
    ASSERT_NE(line, "") << output;
    job.Signal(signal);
    while (!(line = job.ReadLine()).empty()) output += line + "\n";
    EXPECT_EQ(job.Wait(), 128 + signal) << output;
    EXPECT_NE(output.find(std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM")),
              std::string::npos)
        << output;
    std::ifstream kept(old);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
              "the user's old movie");
    for (const auto& entry : fs::directory_iterator(m_folder.Path()))
      EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
  }
}

}  // namespace
