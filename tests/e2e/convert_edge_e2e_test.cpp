// `zarn convert` of captures with holes in them, and of inputs that are not files: an empty video frame keeps
// its place in a Direct Convert movie, audio frames that are all empty leave a movie every reader opens, and a
// FIFO, a device or a folder is named for what it is.
#include "convert_e2e_fixture.h"

#include <algorithm>

#include <sys/stat.h>

namespace converttest {
namespace {

// An empty frame shows the frame before it, as a frame the decoding path cannot decode does, with the same
// warning: the video keeps every frame's slot and lasts as long as the audio.
TEST_F(ConvertTest, DirectConvertKeepsTheTimelineOverAnEmptyFrame) {
  struct Case {
    const char* name;
    std::vector<size_t> empty;
    std::string warning;
  } const cases[] = {
      {"one empty frame", {3}, "zarn convert: warning: 1 of 8 video frames could not be decoded; each shows the "
                               "picture before it\n"},
      {"two empty frames in a row", {3, 4}, "zarn convert: warning: 2 of 8 video frames could not be decoded; each "
                                            "shows the picture before it\n"},
  };
  const FfmpegFrames source = MakeFfmpegFrames(FfmpegVideo::DnxHd1080, 8, m_folder.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> frames = source.frames;
    for (size_t i : c.empty) frames[i].clear();
    const Clip clip = MakeClip(FfmpegVideo::DnxHd1080, 8, KemuTimecodeWord(1, 0, 0, 0, true), "holes.kemu", &frames);
    const std::string movie = Out("holes.mov");
    const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' --codec 'DNxHD Direct Convert'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(c.warning), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("zarn convert: wrote"), std::string::npos) << run.output;

    const ProbedMovie probed = ProbeMovie(movie);
    ASSERT_EQ(probed.video.size(), 1u);
    ASSERT_EQ(probed.audio.size(), static_cast<size_t>(kChannels));   // a mono track per channel
    // Slot by slot: an empty frame's slot holds the last frame with a picture before it.
    const std::vector<Bytes> packets = Packets(movie, probed);
    ASSERT_EQ(packets.size(), 8u);
    size_t shown = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      if (std::find(c.empty.begin(), c.empty.end(), i) == c.empty.end()) shown = i;
      EXPECT_TRUE(packets[i] == source.frames[shown]) << "slot " << i;
    }
    const std::vector<std::string> decoded = DecodedMd5s(movie, "");
    ASSERT_EQ(decoded.size(), 8u);
    EXPECT_EQ(decoded[c.empty.back()], decoded[c.empty.front() - 1]);
    // The picture lasts as long as the sound, which is whole.
    const double videoSeconds = std::stod(probed.video[0]["duration"]);
    const writertest::ExtractedMovie extracted = writertest::ExtractMovie(movie, false, kChannels);
    for (int channel = 0; channel < kChannels; ++channel) {
      EXPECT_NEAR(videoSeconds, std::stod(probed.audio[channel]["duration"]), 0.5 / source.track.frameRate);
      EXPECT_EQ(extracted.audio.at(channel), writertest::Channel(clip.pcm, kChannels, 2, channel));
    }
  }
}

// Audio frames that carry nothing leave the movie without an audio track, never with a track that readers
// refuse the whole movie for.
TEST_F(ConvertTest, ACaptureWhoseAudioFramesAreAllEmptyGivesAMovieEveryReaderOpens) {
  const FfmpegFrames video = MakeFfmpegFrames(FfmpegVideo::ProRes422Small, 6, m_folder.Path());
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(video.track);
  KemuAudioTrackDesc audio;
  audio.channels = kChannels;
  builder.AddAudioTrack(audio);
  for (size_t i = 0; i < video.frames.size(); ++i)
    builder.AddVideoFrame(video.frames[i], KemuTimecodeWord(1, 0, 0, 0, true) + static_cast<uint32_t>(i))
        .AddAudioFrame("p16s", {});
  const fs::path kemu = m_folder / "silent.kemu";
  builder.WriteFile(kemu);
  const std::string movie = Out("silent.mov");
  const CommandRun run =
      Convert("'" + kemu.string() + "' --out '" + movie + "' --codec 'Apple ProRes422 Direct Convert'");
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const CommandRun probe = RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + movie + "'");
  ASSERT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_EQ(probe.output, "video\ndata\n");
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0].packets.size(), video.frames.size());
  EXPECT_EQ(probed.video[0]["tags.timecode"], "01:00:00;00");
  EXPECT_EQ(DecodedMd5s(movie, "").size(), video.frames.size());
}

// An input that is no regular file is named for what it is, before anything opens it (a FIFO would wait for a
// writer), with the exit of an input that cannot be read.
TEST_F(ConvertTest, AnInputThatIsNotAFileIsNamedForWhatItIs) {
  const fs::path fifo = m_folder / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = m_folder / "folder.kemu";
  fs::create_directory(folder);
  struct Case {
    std::string input;
    std::string what;
  } const cases[] = {
      {fifo.string(), "a FIFO"},
      {"/dev/null", "a device"},
      {folder.string(), "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string movie = Out("none.mov");
    const CommandRun run = Convert("'" + c.input + "' --out '" + movie + "' --codec 'DNxHD Direct Convert'");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output, "zarn convert: " + c.input + ": it is " + c.what + ", not a regular file\n");
    EXPECT_FALSE(fs::exists(movie));
  }
}

}  // namespace
}  // namespace converttest
