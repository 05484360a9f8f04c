// `zarn convert` by codec: Direct Convert keeps the source's frames, audio and timecode; the encoding codecs
// make movies ffmpeg decodes close to the source; each movie is labelled as the frames it holds, as ffprobe and
// MediaInfo read them; the MPEG-2 streams carry the movie's shape, rate and timecode.
#include "convert_e2e_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace converttest {
namespace {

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

// The MPEG-4 codec's raster and rate are its own settings: the source's raster while the codec's range holds it,
// else its default 320x240, and of the codec's rates the one nearest the source's.
TEST_F(ConvertTest, TheMpeg4CodecsRasterAndRateAreItsOwnSettings) {
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  const struct {
    FfmpegVideo kind;
    const char* width;
    const char* height;
    const char* rate;   // ffprobe's r_frame_rate
  } cases[] = {
      {FfmpegVideo::ProRes422Sd, "720", "486", "2997/100"},
      {FfmpegVideo::ProRes422Hd1080p, "320", "240", "2997/100"},
      {FfmpegVideo::Dv100_720p50, "320", "240", "30/1"},
  };
  for (const auto& c : cases) {
    const Clip clip = MakeClip(c.kind, 2, KemuTimecodeWord(1, 0, 0, 0, true), "source.kemu");
    SCOPED_TRACE(std::to_string(clip.video.track.width) + "x" + std::to_string(clip.video.track.height));
    const std::string movie = Out("mpeg4.mov");
    const CommandRun run =
        Convert("'" + clip.path.string() + "' --out '" + movie + "' --codec 'MPEG-4 QuickTime Movie (.mov)'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const ProbedMovie probed = ProbeMovie(movie, false);
    ASSERT_EQ(probed.video.size(), 1u);
    EXPECT_EQ(probed.video[0]["width"], c.width);
    EXPECT_EQ(probed.video[0]["height"], c.height);
    EXPECT_EQ(probed.video[0]["r_frame_rate"], c.rate);
  }
}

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

}  // namespace
}  // namespace converttest
