// `zarn convert`'s failures, each with its exit code and its one line and no movie left behind, and the sources
// it carries through in part: frames that cannot be decoded, a stream that ends before the other.
#include "convert_e2e_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

namespace converttest {
namespace {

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
  // Long-GOP frames that are all predicted from a picture before them: no decoder can start.
  const FfmpegFrames hdv = MakeFfmpegFrames(FfmpegVideo::Hdv1080i50NoB, 4, m_folder.Path());
  const fs::path predictedPath = m_folder / "predicted-frames.kemu";
  CKemuStreamBuilder predicted;
  predicted.AddVideoTrack(hdv.track);
  for (size_t i = 1; i < hdv.frames.size(); ++i) predicted.AddVideoFrame(hdv.frames[i]);
  predicted.WriteFile(predictedPath);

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
      {"AAC not offered", in + " --out '" + old + "' --codec 'Apple ProRes422 Direct Convert' --audio aac", 2,
       "fcp.encode.enable.mp4"},
      {"MPEG-4 not offered", in + " --out '" + old + "' --codec 'MPEG-4 QuickTime Movie (.mov)'", 2,
       "zarn convert: --codec MPEG-4 QuickTime Movie (.mov): the writer offers MPEG-4 only when its setting "
       "fcp.encode.enable.mp4 is 1"},
      {"bad option value", in + " --out '" + old + "' --codec x --audio mp3", 2, "--audio takes pcm or aac"},
      {"no video frame", "'" + emptyPath.string() + "' --out '" + old + "' --codec 'Apple ProRes422 Direct Convert'", 1,
       "zarn convert: " + emptyPath.string() + ": the source gave no video frame to write\n"},
      {"no frame a decoder can start from",
       "'" + predictedPath.string() + "' --out '" + old + "' --codec 'HDV Direct Convert'", 1,
       "zarn convert: " + predictedPath.string() + ": the source gave no video frame a decoder can start from (an I "
       "picture after an MPEG-2 sequence header)\n"},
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

}  // namespace
}  // namespace converttest
