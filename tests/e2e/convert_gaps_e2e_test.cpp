// `zarn convert` of captures whose video has gaps: an empty first frame, or frames that are plainly not of the
// stream's format. Every slot stays in the movie, so that picture, sound and timecode start together; the movie
// takes its format from the stream, never from an empty frame; and the job ends with a warning that counts them.
#include "convert_e2e_fixture.h"

#include <map>

namespace converttest {
namespace {

std::string ShownOnce(size_t count, size_t frames) {
  return std::to_string(count) + " of " + std::to_string(frames) + " video frames could not be decoded; each shows " +
         "the picture before it";
}

struct LeadingCase {
  const char* name;
  FfmpegVideo kind;
  const char* codec;
  const char* tag;
  const char* frameRate;   // r_frame_rate
  const char* timeBase;    // the video's time scale follows the stream's rate
  const char* decoder;     // how ffmpeg decodes the source's frames
  bool pal;
  bool encodes;            // the encoding path shows black in the slot, not the first picture
};

void PrintTo(const LeadingCase& c, std::ostream* os) { *os << c.name; }

class LeadingEmptyFrameTest : public ConvertTest, public ::testing::WithParamInterface<LeadingCase> {};

TEST_P(LeadingEmptyFrameTest, KeepsItsSlotAndTheStreamsFormat) {
  const LeadingCase& c = GetParam();
  constexpr size_t kFrames = 6;
  const uint32_t timecode = c.pal ? KemuTimecodeWord(10, 0, 0, 0) : KemuTimecodeWord(1, 0, 0, 0, true);
  const FfmpegFrames source = MakeFfmpegFrames(c.kind, kFrames, m_folder.Path());
  std::vector<Bytes> frames = source.frames;
  frames[0].clear();
  const Clip clip = MakeClip(c.kind, kFrames, timecode, "leading.kemu", &frames);
  const std::string movie = Out("leading.mov");
  const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' --codec '" + c.codec + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string warning = "zarn convert: warning: " + ShownOnce(1, kFrames) +
                              (c.encodes ? "" : "; the one before the first picture shows the first picture");
  EXPECT_NE(run.output.find(warning + "\n"), std::string::npos) << run.output;

  // The stream's format, as ffprobe reads it.
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0]["codec_tag_string"], c.tag);
  EXPECT_EQ(probed.video[0]["r_frame_rate"], c.frameRate);
  EXPECT_EQ(probed.video[0]["time_base"], c.timeBase);
  ASSERT_EQ(probed.video[0].packets.size(), kFrames);

  // Slot by slot: the held slot shows the first picture (or black when encoded), the others their own frame.
  Clip whole = clip;
  whole.video.frames = source.frames;
  const std::vector<std::string> sourcePictures = DecodedMd5s(SourceFrames(whole), std::string("-c:v ") + c.decoder);
  const std::vector<std::string> pictures = DecodedMd5s(movie, "");
  ASSERT_EQ(pictures.size(), kFrames);
  ASSERT_EQ(sourcePictures.size(), kFrames);
  if (c.encodes) {
    EXPECT_NE(pictures[0], pictures[1]);
  } else {
    EXPECT_EQ(pictures[0], pictures[1]);
    for (size_t i = 1; i < kFrames; ++i) EXPECT_EQ(pictures[i], sourcePictures[i]) << "slot " << i;
  }

  // Picture and sound start together and last as long; the timecode is the first frame's.
  ASSERT_EQ(probed.audio.size(), static_cast<size_t>(kChannels));
  const writertest::ExtractedMovie extracted = writertest::ExtractMovie(movie, false, kChannels);
  for (int channel = 0; channel < kChannels; ++channel) {
    const writertest::ProbedStream& audio = probed.audio[static_cast<size_t>(channel)];
    EXPECT_EQ(probed.video[0]["start_time"], audio["start_time"]);
    EXPECT_NEAR(std::stod(probed.video[0]["duration"]), std::stod(audio["duration"]), 0.5 / source.track.frameRate);
    EXPECT_EQ(extracted.audio.at(static_cast<size_t>(channel)), writertest::Channel(clip.pcm, kChannels, 2, channel));
  }
  ASSERT_EQ(probed.data.size(), 1u);
  EXPECT_EQ(probed.data[0]["tags.timecode"], c.pal ? "10:00:00:00" : "01:00:00;00");
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, LeadingEmptyFrameTest,
    ::testing::Values(
        LeadingCase{"IMX", FfmpegVideo::Imx50Pal, "IMX Direct Convert", "mx5p", "25/1", "1/2500", "mpeg2video", true,
                    false},
        LeadingCase{"DNxHD", FfmpegVideo::DnxHd1080, "DNxHD Direct Convert", "AVdn", "2997/100", "1/2997", "dnxhd",
                    false, false},
        LeadingCase{"DVCProHD", FfmpegVideo::Dv100_720p60, "DVCPRO HD Direct Convert", "dvhp", "2997/50", "1/5994",
                    "dvvideo", false, false},
        LeadingCase{"DVCProHDEncoded", FfmpegVideo::Dv100_720p60, "DVCPRO HD", "dvhp", "2997/50", "1/5994",
                    "dvvideo", false, true}),
    [](const ::testing::TestParamInfo<LeadingCase>& info) { return std::string(info.param.name); });

// Frames that are plainly of another format go into the movie as frames that cannot be decoded: their slots
// show the picture before them, the warning counts them, and every reader reads the movie without a complaint.
TEST_F(ConvertTest, ForeignFramesInDirectConvertShowThePictureBeforeThem) {
  const FfmpegFrames dnxhd = MakeFfmpegFrames(FfmpegVideo::DnxHd1080, 1, m_folder.Path());
  const FfmpegFrames dv = MakeFfmpegFrames(FfmpegVideo::Dv25Ntsc, 1, m_folder.Path());
  const FfmpegFrames dv720 = MakeFfmpegFrames(FfmpegVideo::Dv100_720p60, 1, m_folder.Path());
  struct Case {
    const char* name;
    FfmpegVideo kind;
    const char* codec;
    std::map<size_t, Bytes> foreign;   // slot: what the capture holds there
  } const cases[] = {
      {"DV with a byte and a DNxHD frame", FfmpegVideo::Dv25Ntsc, "DVCPRO Direct Convert",
       {{2, Bytes{0x42}}, {4, dnxhd.frames[0]}}},
      {"DVCPRO HD with a byte and noise", FfmpegVideo::Dv100_720p60, "DVCPRO HD Direct Convert",
       {{3, Bytes{0x01}}, {1, writertest::Pattern(240000, 1)}}},
      // A frame of 720 lines is whole DVCPRO HD, but not of a 1080-line stream.
      {"DVCPRO HD 1080 with a 720p frame", FfmpegVideo::Dv100_1080i60, "DVCPRO HD Direct Convert",
       {{2, dv720.frames[0]}}},
      {"DNxHD with noise and a cut frame", FfmpegVideo::DnxHd1080, "DNxHD Direct Convert",
       {{2, writertest::Pattern(606208, 2)}, {3, Bytes()}}},
      {"ProRes with noise and a DV frame", FfmpegVideo::ProRes422Small, "Apple ProRes422 Direct Convert",
       {{2, writertest::Pattern(20000, 3)}, {4, dv.frames[0]}}},
  };
  constexpr size_t kFrames = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FfmpegFrames source = MakeFfmpegFrames(c.kind, kFrames, m_folder.Path());
    std::vector<Bytes> frames = source.frames;
    for (const auto& [slot, bytes] : c.foreign)
      frames[slot] = bytes.empty() ? Bytes(source.frames[slot].begin(), source.frames[slot].begin() + 1000) : bytes;
    const Clip clip = MakeClip(c.kind, kFrames, KemuTimecodeWord(1, 0, 0, 0, true), "foreign.kemu", &frames);
    const std::string movie = Out("foreign.mov");
    const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' --codec '" + c.codec + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("zarn convert: warning: " + ShownOnce(c.foreign.size(), kFrames) + "\n"),
              std::string::npos)
        << run.output;

    const ProbedMovie probed = ProbeMovie(movie);
    ASSERT_EQ(probed.video.size(), 1u);
    const std::vector<Bytes> packets = Packets(movie, probed);
    ASSERT_EQ(packets.size(), kFrames);
    size_t shown = 0;
    for (size_t i = 0; i < kFrames; ++i) {
      if (!c.foreign.count(i)) shown = i;
      const Bytes& frame = source.frames[shown];
      ASSERT_GE(packets[i].size(), frame.size()) << "slot " << i;
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), packets[i].begin())) << "slot " << i;
    }
    // Read and decoded whole without a warning (ffprobe knows no decoder of the timecode track and says so).
    const CommandRun probe = RunCommand("(ffprobe -v warning -show_streams '" + movie + "' >/dev/null)");
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(probe.output, "Unsupported codec with id 0 for input stream 3\n");
    const CommandRun decode = RunCommand("ffmpeg -nostdin -v warning -i '" + movie + "' -f null -");
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output, "");
  }
}

// An IMX capture whose first frame's headers are damaged: the source announces a header of the codec's own in
// place of the one it did not find (30 Mb/s). The movie takes its codec type from its first picture's rate, and
// the damaged frame's slot shows that picture.
TEST_F(ConvertTest, AnImxCaptureWhoseFirstFrameIsDamagedConverts) {
  constexpr size_t kFrames = 4;
  const struct {
    FfmpegVideo kind;
    const char* tag;
  } cases[] = {{FfmpegVideo::Imx50Pal, "mx5p"}, {FfmpegVideo::Mpeg2Ntsc, "mx5n"}};
  for (const auto& [kind, tag] : cases) {
    SCOPED_TRACE(tag);
    const FfmpegFrames source = MakeFfmpegFrames(kind, kFrames, m_folder.Path());
    std::vector<Bytes> frames = source.frames;
    std::fill_n(frames[0].begin(), 48, uint8_t{0x5A});
    const Clip clip = MakeClip(kind, kFrames, KemuTimecodeWord(10, 0, 0, 0), "imx-damaged.kemu", &frames);
    const std::string movie = Out("imx-damaged.mov");
    const CommandRun run =
        Convert("'" + clip.path.string() + "' --out '" + movie + "' --codec 'IMX Direct Convert'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("zarn convert: warning: " + ShownOnce(1, kFrames) +
                              "; the one before the first picture shows the first picture\n"),
              std::string::npos)
        << run.output;

    const ProbedMovie probed = ProbeMovie(movie);
    ASSERT_EQ(probed.video.size(), 1u);
    EXPECT_EQ(probed.video[0]["codec_name"], "mpeg2video");
    EXPECT_EQ(probed.video[0]["codec_tag_string"], tag);
    Clip whole = clip;
    whole.video.frames = source.frames;
    const std::vector<std::string> sourcePictures = DecodedMd5s(SourceFrames(whole), "-c:v mpeg2video");
    const std::vector<std::string> pictures = DecodedMd5s(movie, "");
    ASSERT_EQ(pictures.size(), kFrames);
    ASSERT_EQ(sourcePictures.size(), kFrames);
    EXPECT_EQ(pictures[0], sourcePictures[1]);
    for (size_t i = 1; i < kFrames; ++i) EXPECT_EQ(pictures[i], sourcePictures[i]) << "slot " << i;
    fs::remove(movie);
  }
}

}  // namespace
}  // namespace converttest
