// `zarn capture` as a user runs it: the device simulator serves clips of ffmpeg's frames with eight channels of
// audio and timecodes, the engine captures them live through the registered Wiresource into movies (or, with
// --extract, into files), and ffprobe and ffmpeg read what was written: every frame as the simulator sent it,
// the audio within a second of the video, the timecode track from the clip's first timecode; and the failures
// of a device, each named in the job's last line.
#include "DeviceSimulatorProcess.h"
#include "WriterThreadHarness.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/FfmpegFrames.h"
#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/KemuStreamReader.h"
#include "testsupport/SmallDisk.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace {

namespace fs = std::filesystem;
using namespace zarn::test;
using writertest::ProbedMovie;
using writertest::ProbeMovie;

constexpr int kChannels = 8;   // the device interleaves eight channels of 16-bit samples
constexpr double kRate = 30000.0 / 1001.0;

size_t SamplesBefore(size_t frames) { return static_cast<size_t>(std::llround(frames * 48000.0 / kRate)); }

// The timecode word of the frame this many frames after first, counted at the nominal rate (30 for 29.97)
// without drop frame.
uint32_t TimecodeAfter(uint32_t first, size_t frames, unsigned rate) {
  const size_t total = ((((first >> 24) * 60 + (first >> 16 & 0xFF)) * 60 + (first >> 8 & 0xFF)) * rate +
                        (first & 0x7F)) + frames;
  return KemuTimecodeWord(static_cast<unsigned>(total / rate / 3600), static_cast<unsigned>(total / rate / 60 % 60),
                          static_cast<unsigned>(total / rate % 60), static_cast<unsigned>(total % rate),
                          (first & 0x80) != 0);
}

struct Clip {
  fs::path path;
  FfmpegFrames video;
  Bytes pcm;   // interleaved 16-bit little-endian, as the movie's tracks carry it
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestRegistry(m_folder.Path());
    const CommandRun reg = RunCommand(ZarnProgram() + " register");
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
    fs::create_directories(m_folder / "dnssd");
    fs::create_directories(m_folder / "tmp");
    setenv("ZARN_DNSSD_DIR", (m_folder / "dnssd").c_str(), 1);
    setenv("TMPDIR", (m_folder / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (m_device) {
      EXPECT_EQ(m_device->Stop(), 0);
    }
    for (const char* name : {"ZARN_REGISTRY", "ZARN_DNSSD_DIR", "TMPDIR", "ZARN_WIRESOURCE_LIMITS"}) unsetenv(name);
  }

  // A KEMU clip of the ffmpeg frames (or of pFrames in their place), each followed by its audio frame of eight
  // big-endian channels.
  Clip MakeClip(FfmpegVideo kind, int frames, uint32_t firstTimecode, const std::string& name = "clip",
                uint32_t headerChannels = kChannels, const std::vector<Bytes>* pFrames = nullptr) {
    Clip clip;
    clip.path = m_folder / (name + ".kemu");
    clip.video = MakeFfmpegFrames(kind, frames, m_folder.Path());
    if (pFrames) clip.video.frames = *pFrames;
    CKemuStreamBuilder builder;
    builder.AddVideoTrack(clip.video.track);
    KemuAudioTrackDesc audio;
    audio.channels = headerChannels;
    builder.AddAudioTrack(audio);
    clip.pcm = writertest::PcmPattern(SamplesBefore(clip.video.frames.size()), kChannels, 2, 7);
    for (size_t i = 0; i < clip.video.frames.size(); ++i) {
      const unsigned rate = static_cast<unsigned>(std::ceil(clip.video.track.frameRate));
      builder.AddVideoFrame(clip.video.frames[i], TimecodeAfter(firstTimecode, i, rate));
      Bytes payload(clip.pcm.begin() + static_cast<long>(SamplesBefore(i) * kChannels * 2),
                    clip.pcm.begin() + static_cast<long>(SamplesBefore(i + 1) * kChannels * 2));
      for (size_t b = 0; b + 1 < payload.size(); b += 2) std::swap(payload[b], payload[b + 1]);
      builder.AddAudioFrame("p16S", payload);
    }
    builder.WriteFile(clip.path);
    return clip;
  }

  // The simulator serves the clip under the stream type; the capture filter is pointed at its port.
  void StartDevice(const std::string& address, const std::string& streamType, const Clip& clip,
                   const std::vector<std::string>& options, const std::string& limits = {}) {
    std::vector<std::string> args = {"--address", address, "--port", "0", "--name", "Dev"};
    if (!clip.path.empty()) args.insert(args.end(), {"--clip", streamType + "=" + clip.path.string()});
    args.insert(args.end(), options.begin(), options.end());
    m_device = std::make_unique<CDeviceSimulatorProcess>(args);
    ASSERT_TRUE(m_device->Ready()) << m_device->Failure();
    const std::string text = "controlPort=" + std::to_string(m_device->Port()) +
                             ",errorEventPauseMs=10,dataReceiveTimeoutMs=2000" + (limits.empty() ? "" : "," + limits);
    setenv("ZARN_WIRESOURCE_LIMITS", text.c_str(), 1);
  }

  CommandRun Capture(const std::string& arguments) { return RunCommand(ZarnProgram() + " capture " + arguments); }

  // A capture from a device started with "--report PLAY", once the device is asked for the stream.
  std::unique_ptr<CChildProcess> CaptureUntilPlay(const std::string& arguments) {
    auto job = std::make_unique<CChildProcess>(
        "/bin/sh", std::vector<std::string>{"-c", "exec " + ZarnProgram() + " capture " + arguments + " 2>&1"});
    std::string line;
    while (!(line = m_device->ReadLine()).empty() && line.rfind("PLAY ", 0) != 0) {
    }
    EXPECT_NE(line, "") << "the capture never asked for the stream";
    return job;
  }
  // The job's output to its end and its exit code; *pLast is when its last line came.
  static CommandRun Finish(CChildProcess& job, std::chrono::steady_clock::time_point* pLast = nullptr) {
    CommandRun run;
    for (std::string line; !(line = job.ReadLine()).empty();) {
      run.output += line + "\n";
      if (pLast) *pLast = std::chrono::steady_clock::now();
    }
    run.exitCode = job.Wait();
    return run;
  }
  // The capture timed from the device's PLAY to the job's last line.
  struct TimedRun {
    CommandRun run;
    double secondsAfterPlay = 0;
  };
  TimedRun CaptureTimedFromPlay(const std::string& arguments) {
    const std::unique_ptr<CChildProcess> job = CaptureUntilPlay(arguments);
    const auto play = std::chrono::steady_clock::now();
    auto last = play;
    TimedRun timed;
    timed.run = Finish(*job, &last);
    timed.secondsAfterPlay = std::chrono::duration<double>(last - play).count();
    return timed;
  }
  std::string Out(const std::string& name) const { return (m_folder / name).string(); }

  // The MD5 of each picture ffmpeg decodes from the input.
  static std::vector<std::string> DecodedMd5s(const std::string& input, const std::string& inputOptions = "") {
    const CommandRun run = RunCommand(
        "ffmpeg -nostdin -v error " + inputOptions + " -i '" + input + "' -map 0:v:0 -f framemd5 -", true);
    std::vector<std::string> md5s;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') md5s.push_back(line.substr(line.rfind(',') + 1));
    return md5s;
  }
  // The first frames of the clip as one MPEG-2 elementary stream.
  std::string ElementaryStream(const Clip& clip, size_t frames) const {
    const std::string path = Out("source.m2v");
    std::ofstream file(path, std::ios::binary);
    for (size_t i = 0; i < frames; ++i)
      file.write(reinterpret_cast<const char*>(clip.video.frames[i].data()),
                 static_cast<std::streamsize>(clip.video.frames[i].size()));
    return path;
  }

  // The movie's video holds the clip's first frames, stored as they were sent (or, for MPEG-2, decoding as they
  // do); returns how many.
  size_t ExpectFirstFrames(const std::string& movie, const Clip& clip, bool decodeToCompare) {
    const ProbedMovie probed = ProbeMovie(movie);
    EXPECT_EQ(probed.video.size(), 1u);
    if (probed.video.empty()) return 0;
    const size_t frames = probed.video[0].packets.size();
    EXPECT_LE(frames, clip.video.frames.size());
    if (decodeToCompare) {
      EXPECT_EQ(DecodedMd5s(movie), DecodedMd5s(ElementaryStream(clip, frames), "-f mpegvideo"));
    } else {
      const writertest::ExtractedMovie extracted = writertest::ExtractMovie(movie, true, 0);
      EXPECT_EQ(extracted.videoMd5s.size(), frames);
      for (size_t i = 0; i < frames && i < extracted.videoMd5s.size(); ++i)
        EXPECT_EQ(extracted.videoMd5s[i], writertest::Md5(clip.video.frames[i])) << "frame " << i;
    }
    return frames;
  }

  // The folder's video.raw holds the clip's first frames whole, as the device sent them; returns how many.
  static size_t ExpectFirstFramesExtracted(const fs::path& folder, const Clip& clip) {
    std::ifstream raw(folder / "video.raw", std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    Bytes expected;
    size_t frames = 0;
    for (const Bytes& frame : clip.video.frames) {
      if (expected.size() + frame.size() > written.size()) break;
      expected.insert(expected.end(), frame.begin(), frame.end());
      ++frames;
    }
    EXPECT_TRUE(written == expected) << written.size() << " bytes are not the device's first frames";
    return frames;
  }

  CTempFolder m_folder{"zarn-capture"};
  std::unique_ptr<CDeviceSimulatorProcess> m_device;
};

struct DirectCase {
  const char* name;
  FfmpegVideo kind;
  const char* streamType;   // the simulator's name for the clip's stream
  const char* address;
  bool byAddress;           // the device named by its address rather than its DNS-SD name
  const char* clip;         // the first four characters choose the stream type
  const char* codec;
  const char* tag;
  bool decodeToCompare;     // the writer stores MPEG-2 frames behind an item header of its own
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

class CaptureDirectTest : public CaptureTest, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(CaptureDirectTest, KeepsEveryFrameTheAudioAndTheTimecode) {
  const DirectCase& c = GetParam();
  constexpr int kFrames = 24;
  const Clip clip = MakeClip(c.kind, kFrames, KemuTimecodeWord(1, 0, 0, 0, true));
  StartDevice(c.address, c.streamType, clip, {"--pace", "realtime"});
  const std::string movie = Out("capture.mov");
  const std::string remote = std::string(c.byAddress ? c.address : "Dev") + "/" + c.clip;
  const CommandRun run = Capture(remote + " --out '" + movie + "' --codec '" + c.codec + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("zarn capture: wrote"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::is_empty(m_folder / "tmp")) << "the spool or its log is left behind";

  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0]["codec_tag_string"], c.tag);
  EXPECT_EQ(ExpectFirstFrames(movie, clip, c.decodeToCompare), clip.video.frames.size());

  // Eight mono tracks, each the clip's channel to its last sample; the audio ends within a second of the video.
  ASSERT_EQ(probed.audio.size(), static_cast<size_t>(kChannels));
  const writertest::ExtractedMovie extracted = writertest::ExtractMovie(movie, false, kChannels);
  const double videoSeconds = kFrames / kRate;
  for (int ch = 0; ch < kChannels; ++ch) {
    const Bytes expected = writertest::Channel(clip.pcm, kChannels, 2, ch);
    const Bytes& got = extracted.audio[static_cast<size_t>(ch)];
    ASSERT_EQ(got.size(), expected.size()) << "channel " << ch;
    EXPECT_TRUE(got == expected) << "channel " << ch;
    EXPECT_LT(std::fabs(static_cast<double>(got.size() / 2) / 48000.0 - videoSeconds), 1.0) << "channel " << ch;
  }
  ASSERT_EQ(probed.data.size(), 1u);
  EXPECT_EQ(probed.data[0]["tags.timecode"], "01:00:00;00");
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CaptureDirectTest,
    ::testing::Values(
        DirectCase{"DV25", FfmpegVideo::Dv25Ntsc, "DV", "127.0.41.10", false, "DV250001", "DVCPRO Direct Convert",
                   "dvc ", false},
        DirectCase{"DVCProHD", FfmpegVideo::Dv100_1080i60, "DVHD", "127.0.41.11", false, "DVHD0001",
                   "DVCPRO HD Direct Convert", "dvh6", false},
        DirectCase{"IMX", FfmpegVideo::Imx30Ntsc, "30MB", "127.0.41.12", true, "IMX30001", "IMX Direct Convert",
                   "mx3n", true}),
    [](const ::testing::TestParamInfo<DirectCase>& info) { return std::string(info.param.name); });

// `zarn sample` writes a clip in the device's form: the simulator serves it as DVCPRO, and a capture between two
// of its timecodes keeps those DV frames of the file, by index as the independent reader finds them, with eight
// channels and the timecode of the first.
TEST_F(CaptureTest, TheSampleClipIsOneTheDeviceServes) {
  Clip sample;
  sample.path = m_folder / "sample.kemu";
  const CommandRun made = RunCommand(ZarnProgram() + " sample --out '" + sample.path.string() + "'");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  KemuReadStream stream;
  std::string why;
  ASSERT_TRUE(ReadKemuStream(ReadFileBytes(sample.path), &stream, &why)) << why;
  std::vector<Bytes> pictures;
  for (const KemuReadFrame& frame : stream.frames)
    if (frame.type == "vide") pictures.push_back(frame.payload);
  EXPECT_EQ(pictures.size(), 300u);

  StartDevice("127.0.62.30", "DVCPRO", sample, {"--pace", "fast"});
  const std::string movie = Out("sample.mov");
  const CommandRun run = Capture("Dev/DVCP0001 --out '" + movie +
                                 "' --codec 'DVCPRO Direct Convert' --markin '01:00:02;00' --markout '01:00:02;10'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0]["codec_name"], "dvvideo");
  EXPECT_EQ(probed.video[0]["height"], "480");
  const writertest::ExtractedMovie extracted = writertest::ExtractMovie(movie, true, 0);
  ASSERT_EQ(extracted.videoMd5s.size(), 10u);
  for (size_t i = 0; i < extracted.videoMd5s.size(); ++i)
    EXPECT_EQ(extracted.videoMd5s[i], writertest::Md5(pictures[60 + i])) << "frame " << i;
  EXPECT_EQ(DecodedMd5s(movie).size(), 10u);
  EXPECT_EQ(probed.audio.size(), static_cast<size_t>(kChannels));
  ASSERT_EQ(probed.data.size(), 1u);
  EXPECT_EQ(probed.data[0]["tags.timecode"], "01:00:02;00");
}

// The device's error event at the end of the stream: its text is the job's last line; the movie keeps what
// arrived.
TEST_F(CaptureTest, ADeviceErrorEventsTextEndsTheJob) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, 6, KemuTimecodeWord(1, 0, 0, 0, true));
  StartDevice("127.0.41.20", "DV", clip, {"--pace", "fast", "--error-event", "Tape jammed at 01:00:00;05"});
  const std::string movie = Out("error.mov");
  const CommandRun run = Capture("Dev/DV250002 --out '" + movie + "' --codec 'DVCPRO Direct Convert'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("zarn capture: Dev/DV250002: Tape jammed at 01:00:00;05 (0x80004005); kept 6 frames in " +
                            movie + "\n"),
            std::string::npos)
      << run.output;
}

// The same event without Content-Length: the device's text follows the empty line all the same.
TEST_F(CaptureTest, ADeviceErrorTextWithoutALengthEndsTheJob) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, 6, KemuTimecodeWord(1, 0, 0, 0, true));
  StartDevice("127.0.41.23", "DV", clip, {"--pace", "fast", "--error-event-unsized", "Tape jammed"});
  const CommandRun run = Capture("Dev/DV250007 --out '" + Out("unsized.mov") + "' --codec 'DVCPRO Direct Convert'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("zarn capture: Dev/DV250007: Tape jammed (0x80004005); kept 6 frames in " +
                            Out("unsized.mov") + "\n"),
            std::string::npos)
      << run.output;
}

// A device that ends its stream with its error event, or that stops sending and keeps its connections open, ends
// the capture as soon as that is known, with the capture's own waits (the pauses between its error events): the
// event within two seconds, the silence after one receive time-out, each with its one line.
TEST_F(CaptureTest, AFailingDeviceEndsTheCaptureWhenItsFailureIsKnown) {
  constexpr double kTimeOutSeconds = 3;
  struct Case {
    const char* name;
    const char* address;
    std::vector<std::string> options;
    const char* line;       // after "zarn capture: Dev/CLIP: "
    int frames;             // kept
    double fewestSeconds;   // from PLAY to the job's last line
    double mostSeconds;
  };
  const Case cases[] = {
      {"an error event", "127.0.41.26", {"--error-event", "Tape jammed"}, "Tape jammed (0x80004005)", 30, 0, 2},
      // One time-out, not one for each of the capture's parts that wait for the device.
      {"a stall after 10 frames", "127.0.41.27", {"--silence-after", "10"},
       "Cordavex stopped sending (no data for 3 s) (0x80042224)", 10, kTimeOutSeconds, 2 * kTimeOutSeconds},
  };
  for (const Case& c : cases) {
    for (const bool extract : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (extract ? ", --extract" : ", a movie"));
      const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, 30, KemuTimecodeWord(1, 0, 0, 0, true));
      std::vector<std::string> options = {"--pace", "fast", "--report", "PLAY"};
      options.insert(options.end(), c.options.begin(), c.options.end());
      StartDevice(c.address, "DV", clip, options, "errorEventPauseMs=5000,dataReceiveTimeoutMs=3000");
      const std::string out = Out(extract ? "failing" : "failing.mov");
      const TimedRun timed = CaptureTimedFromPlay(
          "Dev/DV250014 --out '" + out + "'" + (extract ? " --extract" : " --codec 'DVCPRO Direct Convert'"));
      std::cout << c.name << ": the job's last line came " << timed.secondsAfterPlay << " s after PLAY\n";
      EXPECT_EQ(timed.run.exitCode, 1) << timed.run.output;
      const std::string line = std::string("zarn capture: Dev/DV250014: ") + c.line + "; kept " +
                               std::to_string(c.frames) + " frames in " + out + "\n";
      EXPECT_NE(timed.run.output.find(line), std::string::npos) << timed.run.output;
      EXPECT_EQ(timed.run.output.find("disconnected"), std::string::npos) << timed.run.output;
      EXPECT_GE(timed.secondsAfterPlay, c.fewestSeconds);
      EXPECT_LT(timed.secondsAfterPlay, c.mostSeconds);
      EXPECT_TRUE(fs::is_empty(m_folder / "tmp")) << "the spool or its log is left behind";
      EXPECT_EQ(m_device->Stop(), 0);
      m_device.reset();
      fs::remove_all(out);
    }
  }
}

struct RateCase {
  const char* name;
  FfmpegVideo kind;
  const char* address;
  size_t markedFrames;      // 01:00:00:00 to 01:00:01:05
  const char* shortRange;   // 00:00:01.5 to 00:00:01:20 as the device receives it
  size_t shortFrames;
  const char* mixedRange;   // 00:00:01;05 to 00:00:01.5, marks of two forms
  size_t mixedFrames;
  const char* lastOfHour;   // the timecode of the 40th frame from 01:00:00:00
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class CaptureRateTest : public CaptureTest, public ::testing::WithParamInterface<RateCase> {
 protected:
  // The value of the next PLAY Range the device reports; "" when none comes.
  std::string ReportedRange() {
    for (std::string line; !(line = m_device->ReadLine()).empty();)
      if (line.rfind("PLAY Range: ", 0) == 0) return line.substr(12);
    return "";
  }
};

// Marks count frames at the device's rate: the range the device plays, the capture's frame count (the
// progress total) and the frames written.
TEST_P(CaptureRateTest, MarksCountFramesAtTheDevicesRate) {
  const RateCase& c = GetParam();
  // Two clips of the device's rate, timecoded from 01:00:00:00 (DVCPRO) and from 00:00:01:00 (DV).
  const Clip hour = MakeClip(c.kind, 40, KemuTimecodeWord(1, 0, 0, 0), "hour");
  const Clip start = MakeClip(c.kind, 24, KemuTimecodeWord(0, 0, 1, 0), "start");
  StartDevice(c.address, "DVCPRO", hour,
              {"--clip", "DV=" + start.path.string(), "--pace", "fast", "--report", "PLAY"});

  const std::string movie = Out("marked.mov");
  CommandRun run = Capture("Dev/DVCP0001 --out '" + movie +
                           "' --codec 'DVCPRO Direct Convert' --markin 01:00:00:00 --markout 01:00:01:05");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReportedRange(), "smpte=01:00:00:00-01:00:01:05");
  EXPECT_NE(run.output.find("/" + std::to_string(c.markedFrames) + " frames"), std::string::npos) << run.output;
  EXPECT_EQ(ExpectFirstFrames(movie, hour, false), c.markedFrames);
  // The stream reached the mark-out: nothing to warn of.
  EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;

  // A mark-out past the clip's last frame: the job keeps the frames there are and succeeds, with a warning that
  // names the mark-out and the last timecode it received; a movie and --extract alike.
  const std::string past = "the stream ended before the mark-out 01:00:05:00; the last timecode received was " +
                           std::string(c.lastOfHour) + "\n";
  run = Capture("Dev/DVCP0001 --out '" + Out("past.mov") +
                "' --codec 'DVCPRO Direct Convert' --markin 01:00:00:10 --markout 01:00:05:00");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReportedRange(), "smpte=01:00:00:10-01:00:05:00");
  EXPECT_NE(run.output.find("zarn capture: warning: " + past), std::string::npos) << run.output;
  ProbedMovie probed = ProbeMovie(Out("past.mov"));
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0].packets.size(), hour.video.frames.size() - 10);
  run = Capture("Dev/DVCP0001 --out '" + Out("past") + "' --extract --markin 01:00:00:10 --markout 01:00:05:00");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReportedRange(), "smpte=01:00:00:10-01:00:05:00");
  EXPECT_NE(run.output.find("zarn capture: warning: " + past), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("zarn capture: wrote " + std::to_string(hour.video.frames.size() - 10) + " frames into "),
            std::string::npos)
      << run.output;

  const fs::path out = m_folder / "short";
  run = Capture("Dev/DV250001 --out '" + out.string() + "' --extract --markin 00:00:01.5 --markout 00:00:01:20");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReportedRange(), c.shortRange);
  std::ifstream raw(out / "video.raw", std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written.size(), c.shortFrames * start.video.frames[0].size());
  // The progress counts to the marks' frames, and the job ends with its own line.
  const std::string frames = std::to_string(c.shortFrames);
  EXPECT_NE(run.output.find("zarn capture: " + frames + "/" + frames + " frames"), std::string::npos) << run.output;
  const std::string last = "zarn capture: wrote " + frames + " frames into " + out.string() + "\n";
  ASSERT_GE(run.output.size(), last.size());
  EXPECT_EQ(run.output.substr(run.output.size() - last.size()), last) << run.output;

  // Marks of two forms name labels of the clip all the same: a drop-frame mark-in before a mark-out in seconds.
  const fs::path mixed = m_folder / "mixed";
  run = Capture("Dev/DV250001 --out '" + mixed.string() + "' --extract --markin '00:00:01;05' --markout 00:00:01.5");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReportedRange(), c.mixedRange);
  const std::string mixedFrames = std::to_string(c.mixedFrames);
  EXPECT_NE(run.output.find("zarn capture: " + mixedFrames + "/" + mixedFrames + " frames"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("zarn capture: wrote " + mixedFrames + " frames into "), std::string::npos) << run.output;

  // Marks between which the clip has no frame: the job says so and names them.
  run = Capture("Dev/DVCP0001 --out '" + (m_folder / "none").string() +
                "' --extract --markin '02:00:00;00' --markout 02:00:01.0");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("zarn capture: Dev/DVCP0001: No frames received from Cordavex between the marks "
                            "02:00:00;00 and 02:00:01.0 (0x80004005)"),
            std::string::npos)
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, CaptureRateTest,
    ::testing::Values(RateCase{"Pal", FfmpegVideo::Dv25Pal, "127.0.41.24", 30, "smpte=00:00:01:12-00:00:01:20", 8,
                               "smpte=00:00:01:05-00:00:01:12", 7, "01:00:01:14"},
                      RateCase{"Ntsc", FfmpegVideo::Dv25Ntsc, "127.0.41.25", 35, "smpte=00:00:01:15-00:00:01:20", 5,
                               "smpte=00:00:01:05-00:00:01:15", 10, "01:00:01:09"}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

// A device that goes away mid-capture: the job ends with the disconnection and a movie of the frames that came.
TEST_F(CaptureTest, ADeviceThatVanishesEndsTheJobWithTheDisconnectionAndAReadableMovie) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, 30, KemuTimecodeWord(1, 0, 0, 0, true));
  StartDevice("127.0.41.21", "DV", clip, {"--pace", "realtime", "--reset-after", "20"});
  const std::string movie = Out("vanished.mov");
  const CommandRun run = Capture("Dev/DV250003 --out '" + movie + "' --codec 'DVCPRO Direct Convert'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  ASSERT_TRUE(fs::exists(movie)) << run.output;
  const size_t frames = ExpectFirstFrames(movie, clip, false);
  EXPECT_NE(run.output.find("zarn capture: Dev/DV250003: Cordavex disconnected (0x80042224); kept " +
                            std::to_string(frames) + " frames in " + movie + "\n"),
            std::string::npos)
      << run.output;
  // The spool's whole slots that reached the disk before the device went: eight DV frames each.
  EXPECT_GE(frames, 8u);
  EXPECT_LE(frames, 20u);
}

// SIGINT mid-capture fails the capture as a device's error does: one line, exit 130, and the movie keeps the
// frames that arrived.
TEST_F(CaptureTest, ASignalEndsTheCaptureWithAMovieOfWhatArrived) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, 150, KemuTimecodeWord(1, 0, 0, 0, true));
  StartDevice("127.0.41.23", "DV", clip, {"--pace", "realtime"});
  const std::string movie = Out("interrupted.mov");
  CChildProcess job("/bin/sh", {"-c", "exec " + ZarnProgram() + " capture Dev/DV250007 --out '" + movie +
                                          "' --codec 'DVCPRO Direct Convert' 2>&1"});
  std::string output, line;
  // The capture runs once it reports frames (non-terminal output: a line a second).
  while (!(line = job.ReadLine()).empty() && line.find(" frames,") == std::string::npos) output += line + "\n";
  ASSERT_NE(line, "") << output;
  job.Signal(SIGINT);
  while (!(line = job.ReadLine()).empty()) output += line + "\n";
  EXPECT_EQ(job.Wait(), 130) << output;
  ASSERT_TRUE(fs::exists(movie)) << output;
  const size_t frames = ExpectFirstFrames(movie, clip, false);
  EXPECT_NE(output.find("zarn capture: Dev/DV250007: interrupted by SIGINT: kept " + std::to_string(frames) +
                        " frames in " + movie + "\n"),
            std::string::npos)
      << output;
  EXPECT_GE(frames, 1u);
  EXPECT_LT(frames, clip.video.frames.size()) << output;
}

const char* SignalText(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "?"; }

// Signals after the first change nothing of what a capture keeps, however soon they follow it: the job ends as the
// first signal ends it, with its exit status and one line that says what was kept, a movie (or the files of
// --extract) of the frames that arrived, each the device's frame of its index, and no spool or log left in the
// temporary folder. Before the first frame, two signals keep nothing and name no movie as deleted.
TEST_F(CaptureTest, SignalsAfterTheFirstKeepWhatTheFirstKeeps) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, 150, KemuTimecodeWord(1, 0, 0, 0, true));
  StartDevice("127.0.41.70", "DV", clip, {"--pace", "realtime"});
  struct Case {
    int first, second;
    int gapMs;   // from the first signal to the second
    bool extract;
  };
  // Two signals sent at once have no order: either may reach the job's handler first, and that one is the job's.
  const Case cases[] = {
      {SIGINT, SIGINT, 20, false},  {SIGTERM, SIGTERM, 50, false}, {SIGTERM, SIGINT, 35, false},
      {SIGINT, SIGTERM, 0, false},  {SIGINT, SIGINT, 400, false},  {SIGINT, SIGINT, 20, true},
      {SIGTERM, SIGTERM, 50, true}, {SIGTERM, SIGINT, 400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(SignalText(c.first)) + " then " + SignalText(c.second) + " " + std::to_string(c.gapMs) +
                 " ms later" + (c.extract ? ", --extract" : ", a movie"));
    const std::string out = Out(c.extract ? "twice" : "twice.mov");
    CChildProcess job("/bin/sh", {"-c", "exec " + ZarnProgram() + " capture Dev/DV250008 --out '" + out + "' " +
                                            (c.extract ? "--extract" : "--codec 'DVCPRO Direct Convert'") + " 2>&1"});
    std::string output, line;
    while (!(line = job.ReadLine()).empty() && line.find(" frames,") == std::string::npos) output += line + "\n";
    ASSERT_NE(line, "") << output;
    job.Signal(c.first);
    if (c.gapMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
    job.Signal(c.second);
    while (!(line = job.ReadLine()).empty()) output += line + "\n";
    const int status = job.Wait();
    const int first = c.gapMs == 0 && status == 128 + c.second ? c.second : c.first;
    EXPECT_EQ(status, 128 + first) << output;
    size_t frames = 0;
    if (c.extract) {
      frames = ExpectFirstFramesExtracted(out, clip);
    } else {
      ASSERT_TRUE(fs::exists(out)) << output;
      frames = ExpectFirstFrames(out, clip, false);
    }
    EXPECT_GE(frames, 1u);
    EXPECT_LT(frames, clip.video.frames.size());
    EXPECT_NE(output.find("zarn capture: Dev/DV250008: interrupted by " + std::string(SignalText(first)) +
                          ": kept " + std::to_string(frames) + " frames in " + out + "\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(fs::is_empty(m_folder / "tmp")) << "the spool or its log is left behind";
    fs::remove_all(out);
  }
  EXPECT_EQ(m_device->Stop(), 0);
  m_device.reset();

  // The device answers PLAY and sends nothing: two signals end the job before its first frame.
  for (const bool extract : {false, true}) {
    SCOPED_TRACE(extract ? "before the first frame, --extract" : "before the first frame, a movie");
    StartDevice(extract ? "127.0.41.71" : "127.0.41.72", "DV", clip,
                {"--pace", "realtime", "--silence-after", "0", "--report", "PLAY"});
    const std::string out = Out(extract ? "none" : "none.mov");
    const std::unique_ptr<CChildProcess> job = CaptureUntilPlay(
        "Dev/DV250009 --out '" + out + "' " + (extract ? "--extract" : "--codec 'DVCPRO Direct Convert'"));
    job->Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    job->Signal(SIGTERM);
    const CommandRun run = Finish(*job);
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.output;
    EXPECT_NE(run.output.find(extract ? "zarn capture: Dev/DV250009: interrupted by SIGTERM: no frame arrived; no "
                                        "files were kept\n"
                                      : "zarn capture: Dev/DV250009: interrupted by SIGTERM: the source gave no video "
                                        "frame to write\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_empty(m_folder / "tmp")) << "the spool or its log is left behind";
    EXPECT_EQ(m_device->Stop(), 0);
    m_device.reset();
  }
}

// A capture that ends before its first picture, by a signal or by the device's error, keeps no movie and says
// why in its one line, and leaves nothing in the temporary folder.
TEST_F(CaptureTest, ACaptureThatEndsBeforeItsFirstFrameKeepsNoMovie) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, 30, KemuTimecodeWord(1, 0, 0, 0, true));
  const std::string movie = Out("nothing.mov");
  {
    // The device answers PLAY, then sends nothing.
    StartDevice("127.0.41.60", "DV", clip, {"--pace", "realtime", "--silence-after", "0", "--report", "PLAY"});
    const std::unique_ptr<CChildProcess> job =
        CaptureUntilPlay("Dev/DV250012 --out '" + movie + "' --codec 'DVCPRO Direct Convert'");
    job->Signal(SIGINT);
    const CommandRun run = Finish(*job);
    const std::string& output = run.output;
    EXPECT_EQ(run.exitCode, 130) << output;
    // No movie was begun: none is said to be deleted.
    EXPECT_NE(output.find("zarn capture: Dev/DV250012: interrupted by SIGINT: the source gave no video frame to "
                          "write\n"),
              std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(movie));
    EXPECT_TRUE(fs::is_empty(m_folder / "tmp"));
    EXPECT_EQ(m_device->Stop(), 0);
    m_device.reset();
  }
  // A stream of no frame that ends with the device's error.
  Clip none;
  none.path = m_folder / "none.kemu";
  KemuAudioTrackDesc audio;
  audio.channels = kChannels;
  CKemuStreamBuilder().AddVideoTrack(clip.video.track).AddAudioTrack(audio).WriteFile(none.path);
  StartDevice("127.0.41.61", "DV", none, {"--pace", "fast", "--error-event", "Tape jammed"});
  const CommandRun run = Capture("Dev/DV250013 --out '" + movie + "' --codec 'DVCPRO Direct Convert'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("zarn capture: Dev/DV250013: Tape jammed (0x80004005)\n"), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(movie));
  EXPECT_TRUE(fs::is_empty(m_folder / "tmp"));
}

// A capture that fails on the way keeps every frame that arrived before the failure, in the movie and with
// --extract alike, names the failure, and leaves nothing in the temporary folder.
TEST_F(CaptureTest, AFailedCaptureKeepsEveryFrameThatArrived) {
  struct Case {
    const char* name;
    const char* address;
    int clipFrames;
    std::vector<std::string> options;
    const char* line;      // the job's last line after the remote path
    size_t frames;         // the frames that arrived
    size_t fewestFrames;   // a reset may take the last frames sent with it before they arrive
  };
  const Case cases[] = {
      {"an error event after 2 frames", "127.0.41.30", 2, {"--pace", "fast", "--error-event", "Tape jammed"},
       "Tape jammed (0x80004005)", 2, 2},
      {"an error event after 10 frames", "127.0.41.31", 10, {"--pace", "fast", "--error-event", "Tape jammed"},
       "Tape jammed (0x80004005)", 10, 10},
      {"a stall after 10 frames", "127.0.41.32", 30, {"--pace", "fast", "--silence-after", "10"},
       "Cordavex stopped sending (no data for 2 s) (0x80042224)", 10, 10},
      {"a reset after 10 frames", "127.0.41.33", 30, {"--pace", "realtime", "--reset-after", "10"},
       "Cordavex disconnected (0x80042224)", 10, 8},
      // The end of the control connection alone does not end the stream: the data connection's reset that
      // follows it loses the device.
      {"a reset of the control connection, then of the data, after 10 frames", "127.0.41.35", 30,
       {"--pace", "realtime", "--reset-after", "10", "--reset-first", "control"}, "Cordavex disconnected (0x80042224)",
       10, 10},
  };
  for (const Case& c : cases) {
    for (const bool extract : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (extract ? ", --extract" : ", a movie"));
      const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, c.clipFrames, KemuTimecodeWord(1, 0, 0, 0, true));
      StartDevice(c.address, "DV", clip, c.options);
      const std::string out = Out(extract ? "failed" : "failed.mov");
      const CommandRun run =
          Capture("Dev/DV250010 --out '" + out + "'" + (extract ? " --extract" : " --codec 'DVCPRO Direct Convert'"));
      EXPECT_EQ(run.exitCode, 1) << run.output;
      size_t frames = 0;
      if (extract) {
        frames = ExpectFirstFramesExtracted(out, clip);
      } else {
        ASSERT_TRUE(fs::exists(out)) << run.output;
        frames = ExpectFirstFrames(out, clip, false);
      }
      EXPECT_LE(frames, c.frames);
      EXPECT_GE(frames, c.fewestFrames);
      // The one line says what failed and what was kept, so that a script that sees the exit status knows.
      EXPECT_NE(run.output.find(std::string("zarn capture: Dev/DV250010: ") + c.line + "; kept " +
                                std::to_string(frames) + " frame" + (frames == 1 ? "" : "s") + " in " + out + "\n"),
                std::string::npos)
          << run.output;
      EXPECT_TRUE(fs::is_empty(m_folder / "tmp")) << "the spool or its log is left behind";
      EXPECT_EQ(m_device->Stop(), 0);
      m_device.reset();
      fs::remove_all(out);
    }
  }
}

// A stream whose header declares other than the eight channels the audio pin offers would have its samples cut
// at the wrong places: it is refused before PLAY, with its channel count.
TEST_F(CaptureTest, AStreamOfAnotherChannelCountIsRefused) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, 4, KemuTimecodeWord(1, 0, 0, 0, true), "clip", 2);
  StartDevice("127.0.41.34", "DV", clip, {"--pace", "fast", "--unchecked-clips"});
  const std::string movie = Out("stereo.mov");
  const CommandRun run = Capture("Dev/DV250011 --out '" + movie + "' --codec 'DVCPRO Direct Convert'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("zarn capture: Dev/DV250011: Cordavex stream carries 2 audio channels, not 8 "
                            "(0x80004005)\n"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(movie));
  EXPECT_TRUE(fs::is_empty(m_folder / "tmp"));
}

// The device's DVHD stream is 1920 x 1080: frames of 720 lines in it are plainly not of its format. As in a
// Direct Convert of a file, each keeps its slot with the picture before it and the warning counts them; a stream
// of such frames alone makes no movie, whether its frames go into the movie as they are or to a decoder.
TEST_F(CaptureTest, FramesNotOfTheStreamsFormatKeepTheirSlotsAndMakeNoMovieAlone) {
  constexpr int kFrames = 8;
  const FfmpegFrames hd = MakeFfmpegFrames(FfmpegVideo::Dv100_1080i60, kFrames, m_folder.Path());
  const FfmpegFrames lines720 = MakeFfmpegFrames(FfmpegVideo::Dv100_720p60, kFrames, m_folder.Path());
  std::vector<Bytes> mixed = hd.frames;
  mixed[2] = lines720.frames[2];
  mixed[5] = lines720.frames[5];
  const Clip clip =
      MakeClip(FfmpegVideo::Dv100_1080i60, kFrames, KemuTimecodeWord(1, 0, 0, 0, true), "mixed", kChannels, &mixed);
  StartDevice("127.0.41.35", "DVHD", clip, {"--pace", "fast"});
  const std::string movie = Out("mixed.mov");
  const CommandRun run = Capture("Dev/DVHD0002 --out '" + movie + "' --codec 'DVCPRO HD Direct Convert'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("zarn capture: warning: 2 of 8 video frames could not be decoded; each shows the "
                            "picture before it\n"),
            std::string::npos)
      << run.output;
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0]["codec_tag_string"], "dvh6");
  EXPECT_EQ(probed.video[0]["width"], "1280");   // as ffmpeg reads DVCPRO HD 1080i60 frames
  EXPECT_EQ(probed.video[0]["height"], "1080");
  // Slot by slot, by index: each slot holds its own frame, a foreign frame's slot the one before it.
  const writertest::ExtractedMovie extracted = writertest::ExtractMovie(movie, true, 0);
  ASSERT_EQ(extracted.videoMd5s.size(), static_cast<size_t>(kFrames));
  for (size_t i = 0, shown = 0; i < extracted.videoMd5s.size(); ++i) {
    if (i != 2 && i != 5) shown = i;
    EXPECT_EQ(extracted.videoMd5s[i], writertest::Md5(hd.frames[shown])) << "slot " << i;
  }
  EXPECT_EQ(DecodedMd5s(movie).size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(m_device->Stop(), 0);
  m_device.reset();

  // A 720p clip served as DVHD (the simulator serves it only when told to): no frame is of the stream's format.
  const Clip only720 = MakeClip(FfmpegVideo::Dv100_720p60, kFrames, KemuTimecodeWord(1, 0, 0, 0, true), "720p");
  StartDevice("127.0.41.36", "DVHD", only720, {"--pace", "fast", "--unchecked-clips"});
  const struct {
    const char* codec;
    const char* line;   // after "zarn capture: Dev/DVHD0003: "
  } codecs[] = {
      {"DVCPRO HD Direct Convert", "none of the 8 video frames is of the stream's format (DVCPRO HD 1920x1080 at "
                                   "29.97 frames/s)"},
      {"DVCPRO HD", "8 of 8 video frames could not be decoded"},
  };
  for (const auto& c : codecs) {
    SCOPED_TRACE(c.codec);
    const std::string none = Out("720p.mov");
    const CommandRun refused = Capture("Dev/DVHD0003 --out '" + none + "' --codec '" + c.codec + "'");
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("zarn capture: Dev/DVHD0003: " + std::string(c.line)), std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(none));
    EXPECT_TRUE(fs::is_empty(m_folder / "tmp"));
  }
}

// A device that cannot be found fails the job before anything runs, and leaves no movie.
TEST_F(CaptureTest, ADeviceThatCannotBeFoundIsNamed) {
  setenv("ZARN_WIRESOURCE_LIMITS", "resolveWaitMs=200", 1);
  const std::string movie = Out("none.mov");
  const CommandRun run = Capture("Nowhere/DV250004 --out '" + movie + "' --codec 'DVCPRO Direct Convert'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("zarn capture: Nowhere/DV250004: Cannot connect to Cordavex: no device named Nowhere "
                            "answered within 0.2 s (DNS-SD directory " +
                            (m_folder / "dnssd").string() + ") (0x80042223)\n"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(movie));
}

// --extract runs the same capture into the files of `zarn extract`: the frames as sent, eight channels of audio.
TEST_F(CaptureTest, ExtractWritesThePinsSamples) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, 8, KemuTimecodeWord(1, 0, 0, 0, true));
  StartDevice("127.0.41.22", "DV", clip, {"--pace", "fast"});
  const fs::path out = m_folder / "extract";
  const CommandRun run = Capture("Dev/DV250005 --out '" + out.string() + "' --extract");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Bytes frames;
  for (const Bytes& frame : clip.video.frames) frames.insert(frames.end(), frame.begin(), frame.end());
  std::ifstream raw(out / "video.raw", std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(written == frames);
  const CommandRun probe =
      RunCommand("ffprobe -v error -show_entries stream=channels,sample_rate -of csv=p=0 '" +
                 (out / "audio.wav").string() + "'", true);
  EXPECT_EQ(probe.output, "48000,8\n");
  // Without marks the device sends up to ten seconds, fewer of a shorter clip: the progress names no total.
  EXPECT_NE(run.output.find("zarn capture: 8 frames, "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(" frames, 0:"), std::string::npos) << run.output;
  const std::string last = "zarn capture: wrote 8 frames into " + out.string() + "\n";
  ASSERT_GE(run.output.size(), last.size());
  EXPECT_EQ(run.output.substr(run.output.size() - last.size()), last) << run.output;
}

// A capture --extract that got no frame leaves nothing it made: no files, no folder it made; a folder that was
// there keeps what it held.
TEST_F(CaptureTest, AnExtractionThatGotNoFrameLeavesNothingItMade) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, 30, KemuTimecodeWord(1, 0, 0, 0, true));
  const fs::path existing = m_folder / "existing";
  struct Case {
    const char* name;
    fs::path out;
    fs::path removed;   // the outermost folder the job made, gone again
  };
  const Case cases[] = {
      {"a new folder", m_folder / "new", m_folder / "new"},
      {"new folders in a new folder", m_folder / "outer" / "inner", m_folder / "outer"},
      {"a folder that was there", existing, {}},
  };
  // The device has no DVCPRO stream: the job fails at the device's answer, before any frame.
  StartDevice("127.0.41.28", "DV", clip, {"--pace", "fast"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(existing);
    std::ofstream(existing / "notes.txt") << "the user's";
    const CommandRun run = Capture("Dev/DVCP0015 --out '" + c.out.string() + "' --extract");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("zarn capture: Dev/DVCP0015: the device has no DVCPRO stream (404 Not Found)"),
              std::string::npos)
        << run.output;
    if (!c.removed.empty()) {
      EXPECT_FALSE(fs::exists(c.removed));
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(existing)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
  }
  EXPECT_EQ(m_device->Stop(), 0);
  m_device.reset();

  // The device answers PLAY and sends nothing; the job is stopped before the first frame.
  StartDevice("127.0.41.29", "DV", clip, {"--pace", "realtime", "--silence-after", "0", "--report", "PLAY"});
  const fs::path out = m_folder / "interrupted";
  const std::unique_ptr<CChildProcess> job = CaptureUntilPlay("Dev/DV250015 --out '" + out.string() + "' --extract");
  job->Signal(SIGINT);
  const CommandRun run = Finish(*job);
  EXPECT_EQ(run.exitCode, 130) << run.output;
  EXPECT_NE(run.output.find("zarn capture: Dev/DV250015: interrupted by SIGINT: no frame arrived; no files were kept\n"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(fs::is_empty(m_folder / "tmp"));
}

// What can no longer come ends the capture at once, and what arrived is kept: each case's exit status, its one
// line, the frames kept (by index) as the device sent them, no spool left in the temporary folder, and a movie
// that ffprobe opens, or none.
TEST_F(CaptureTest, WhatCannotComeEndsTheCaptureAtOnceAndWhatArrivedIsKept) {
  struct Case {
    const char* name;
    const char* address;
    const char* clipName;
    std::vector<std::string> options;
    const char* limits;
    int exitCode;
    const char* line;      // after "zarn capture: Dev/CLIP: "; for a success, a line the output holds
    size_t frames;         // kept, each the device's frame of that index
    size_t describes;      // the DESCRIBE requests the device reports, when it reports them
  };
  const Case cases[] = {
      // The device serves no DVCPRO stream: its answer ends the job, with no pause to ask again.
      {"a clip the device does not have", "127.0.41.40", "DVCP0020", {"--pace", "fast", "--report", "DESCRIBE"},
       "queueRecheckMs=600000", 1, "the device has no DVCPRO stream (404 Not Found) (0x80004005)", 0, 1},
      // Its process ends after 10 of 30 frames: both connections close in order, and no end message comes.
      {"a device that goes away", "127.0.41.41", "DV250020", {"--pace", "realtime", "--close-after", "10"}, "", 1,
       "Cordavex disconnected (0x80042224); kept 10 frames in MOVIE", 10, 0},
      // A device busy with another capture: the job waits for its turn, says so, and then captures every frame.
      {"a device busy once", "127.0.41.42", "DV250021", {"--pace", "fast", "--busy", "1"}, "queueRecheckMs=4000", 0,
       "waiting for a turn in the device's capture queue: the device is busy", 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, 30, KemuTimecodeWord(1, 0, 0, 0, true));
    StartDevice(c.address, "DV", clip, c.options, c.limits);
    const std::string movie = Out("ended.mov");
    const std::string remote = std::string("Dev/") + c.clipName;
    const CommandRun run = Capture(remote + " --out '" + movie + "' --codec 'DVCPRO Direct Convert'");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    std::string line = c.exitCode == 0 ? std::string(c.line) : "zarn capture: " + remote + ": " + c.line;
    if (const size_t at = line.find("MOVIE"); at != std::string::npos) line.replace(at, 5, movie);
    EXPECT_NE(run.output.find(line + (c.exitCode == 0 ? "" : "\n")), std::string::npos) << run.output;
    if (c.frames == 0) {
      // Nothing was kept, and no movie was begun: the line says neither.
      EXPECT_EQ(run.output.find("kept "), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("deleted"), std::string::npos) << run.output;
      // A movie left behind is one a reader opens.
      if (fs::exists(movie)) {
        EXPECT_EQ(RunCommand("ffprobe -v error '" + movie + "'", true).exitCode, 0);
      }
    } else {
      ASSERT_TRUE(fs::exists(movie)) << run.output;
      EXPECT_EQ(ExpectFirstFrames(movie, clip, false), c.frames);
    }
    EXPECT_TRUE(fs::is_empty(m_folder / "tmp")) << "the spool or its log is left behind";
    EXPECT_EQ(m_device->Stop(), 0);
    if (c.describes) {
      size_t describes = 0;
      for (std::string reported; !(reported = m_device->ReadLine()).empty();)
        describes += reported.rfind("DESCRIBE Accept:", 0) == 0;
      EXPECT_EQ(describes, c.describes);
    }
    m_device.reset();
    fs::remove_all(movie);
  }
}

// The frames of a clip the device sends for five seconds: a disk that fills ends its capture well before.
constexpr int kFiveSecondsOfFrames = 150;
// Wiresource's own waits at the end of a failed capture, in place of the tests' short ones.
constexpr char kCaptureWaits[] = "errorEventPauseMs=5000,dataReceiveTimeoutMs=30000";

// Runs zarn with the arguments on the disk; *pSeconds is how long it ran.
CommandRun RunOnDisk(const CSmallDisk& disk, const std::string& arguments, double* pSeconds) {
  const auto start = std::chrono::steady_clock::now();
  CommandRun run = RunCommand(disk.Command(ZarnProgram() + " " + arguments));
  *pSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// The spool's disk fills a second into a five-second capture: the job ends then, as a failure with its cause,
// and the movie keeps the frames the spool holds.
TEST_F(CaptureTest, ASpoolDiskThatFillsEndsTheCaptureWithItsCause) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, kFiveSecondsOfFrames, KemuTimecodeWord(1, 0, 0, 0, true));
  // The capture's own waits (three error events five seconds apart, a 30-second silence), not the tests' short
  // ones: they do not hold up the end.
  StartDevice("127.0.41.43", "DV", clip, {"--pace", "realtime"}, kCaptureWaits);
  const fs::path spool = m_folder / "small";
  CSmallDisk disk(spool, 3 << 20);
  setenv("TMPDIR", spool.c_str(), 1);
  const std::string movie = Out("full.mov");
  double seconds = 0;
  const CommandRun run =
      RunOnDisk(disk, "capture Dev/DV250022 --out '" + movie + "' --codec 'DVCPRO Direct Convert'", &seconds);
  std::cout << "a full spool disk ended the capture after " << seconds << " s\n";
  EXPECT_EQ(run.exitCode, 1) << run.output;
  // The line names the spool file that could not be written.
  const std::string folder = std::regex_replace(spool.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  // Not the device's five seconds: the capture ended with the failure.
  EXPECT_LT(seconds, kFiveSecondsOfFrames / kRate);
  ASSERT_TRUE(fs::exists(movie)) << run.output;
  const size_t frames = ExpectFirstFrames(movie, clip, false);
  const std::regex line("zarn capture: Dev/DV250022: cannot write " + folder +
                        "/+fj[0-9A-F]{1,4}\\.TMP: the disk is full \\(0x80070070\\); kept " +
                        std::to_string(frames) + " frames in " +
                        std::regex_replace(movie, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n");
  EXPECT_TRUE(std::regex_search(run.output, line)) << run.output;
  EXPECT_GE(frames, 1u);
  EXPECT_LT(frames, clip.video.frames.size());
  EXPECT_TRUE(fs::is_empty(spool)) << "the spool or its log is left behind";
}

// The movie's own disk fills a second into a ten-second capture: the capture ends then, within a second, not with
// the device's stream; the movie, which cannot be finished, is deleted, and the one line names it and says so.
TEST_F(CaptureTest, AMovieDiskThatFillsEndsTheCaptureWithinASecond) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, 300, KemuTimecodeWord(1, 0, 0, 0, true));
  StartDevice("127.0.41.73", "DV", clip, {"--pace", "realtime", "--report", "PLAY"}, kCaptureWaits);
  const fs::path small = m_folder / "small";
  // DV at 29.97 frames a second is 3.6 MB a second: the disk is full about a second after PLAY.
  CSmallDisk disk(small, 4 << 20);
  const std::string movie = (small / "full.mov").string();
  const std::unique_ptr<CChildProcess> job = std::make_unique<CChildProcess>(
      "/bin/sh", std::vector<std::string>{"-c", "exec " + disk.Command(ZarnProgram() + " capture Dev/DV250024 --out '" +
                                                                       movie + "' --codec 'DVCPRO Direct Convert'") +
                                                    " 2>&1"});
  std::string reported;
  while (!(reported = m_device->ReadLine()).empty() && reported.rfind("PLAY ", 0) != 0) {
  }
  ASSERT_NE(reported, "") << "the capture never asked for the stream";
  const auto play = std::chrono::steady_clock::now();
  auto last = play;
  const CommandRun run = Finish(*job, &last);
  const double seconds = std::chrono::duration<double>(last - play).count();
  std::cout << "a full movie disk ended the capture " << seconds << " s after PLAY\n";
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("zarn capture: cannot write " + movie +
                            ": the disk is full (0x80070070); the unfinished movie was deleted\n"),
            std::string::npos)
      << run.output;
  // The disk fills about a second after PLAY; the capture ends within a second of it (room for a loaded
  // machine), far from the device's ten seconds.
  EXPECT_LT(seconds, 4.0);
  EXPECT_FALSE(fs::exists(movie));
  EXPECT_TRUE(fs::is_empty(small)) << "the unfinished movie is left behind";
  EXPECT_TRUE(fs::is_empty(m_folder / "tmp")) << "the spool or its log is left behind";
}

// The folder of --extract fills: the job ends at once with the cause, video.raw holds whole frames as the device
// sent them, and audio.wav is a WAV file of what was written.
TEST_F(CaptureTest, AnExtractionOntoAFullDiskEndsWithItsCauseWholeFramesAndAWavFile) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Ntsc, kFiveSecondsOfFrames, KemuTimecodeWord(1, 0, 0, 0, true));
  StartDevice("127.0.41.44", "DV", clip, {"--pace", "realtime"}, kCaptureWaits);
  const fs::path out = m_folder / "small";
  CSmallDisk disk(out, 1536 << 10);
  double seconds = 0;
  const CommandRun run = RunOnDisk(disk, "capture Dev/DV250023 --out '" + out.string() + "' --extract", &seconds);
  std::cout << "a full extraction disk ended the capture after " << seconds << " s\n";
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_LT(seconds, kFiveSecondsOfFrames / kRate);

  const size_t frames = ExpectFirstFramesExtracted(out, clip);
  EXPECT_GE(frames, 1u);
  EXPECT_NE(run.output.find("zarn capture: cannot write " + out.string() + ": the disk is full (0x80070070); kept " +
                            std::to_string(frames) + " frames in " + out.string() + "\n"),
            std::string::npos)
      << run.output;

  const fs::path wav = out / "audio.wav";
  std::ifstream wavFile(wav, std::ios::binary);
  const Bytes header((std::istreambuf_iterator<char>(wavFile)), std::istreambuf_iterator<char>());
  ASSERT_GE(header.size(), 44u);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
  const uint32_t dataBytes = header[40] | header[41] << 8 | header[42] << 16 | uint32_t(header[43]) << 24;
  EXPECT_EQ(dataBytes + 44u, header.size());
  EXPECT_EQ(dataBytes % (kChannels * 2), 0u);
  const CommandRun probe = RunCommand(
      "ffprobe -v error -show_entries stream=channels,sample_rate -of csv=p=0 '" + wav.string() + "'", true);
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_EQ(probe.output, "48000,8\n");
}

// Command lines it cannot use: exit code 2 and the usage.
TEST_F(CaptureTest, RefusesCommandLinesItCannotUse) {
  const std::vector<std::string> lines = {
      "Dev/DV250006 --out x.mov",
      "DV250006 --out x.mov --codec 'DVCPRO Direct Convert'",
      "Dev/DV250006 --out dir --extract --codec 'DVCPRO Direct Convert'",
      "Dev/DV250006 --out x.mov --codec 'DVCPRO Direct Convert' --markin 00:00:01:00",
      "Dev/DV250006 --out x.mov --codec 'DVCPRO Direct Convert' --markin soon --markout later",
      // Marks that are no timecodes, or that select nothing, are refused before any device is asked.
      "Dev/DV250006 --out x.mov --codec 'DVCPRO Direct Convert' --markin 1:00 --markout 1:01",
      "Dev/DV250006 --out x.mov --codec 'DVCPRO Direct Convert' --markin 01:00:00 --markout 01:00:10",
      "Dev/DV250006 --out x.mov --codec 'DVCPRO Direct Convert' --markin 00:00:01:00 --markout 24:00:00:00",
      "Dev/DV250006 --out x.mov --codec 'DVCPRO Direct Convert' --markin 00:00:01:30 --markout 00:00:02:00",
      "Dev/DV250006 --out dir --extract --markin 00:00:02:00 --markout 00:00:01:00",
      "Dev/DV250006 --out dir --extract --markin 00:00:01:00 --markout 00:00:01:00",
  };
  for (const std::string& line : lines) {
    const CommandRun run = Capture(line);
    EXPECT_EQ(run.exitCode, 2) << line << "\n" << run.output;
    EXPECT_NE(run.output.find("usage: zarn capture"), std::string::npos) << line;
  }
}

}  // namespace
