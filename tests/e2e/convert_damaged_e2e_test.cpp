// `zarn convert` and `zarn extract` of captures cut short or damaged: the whole frames are converted and a warning
// says where the capture was cut or damaged and what could not be read; a stream header whose picture or rate no
// codec has is refused in one line; a capture without a whole frame fails both commands alike; a capture still
// being recorded is waited for, and the progress line says so.
#include "convert_e2e_fixture.h"

#include "testsupport/ChildProcess.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>

namespace converttest {
namespace {

constexpr int kFrames = 10;
// Offsets in a version 2 video frame without pairs: its type tag and its payload.
constexpr size_t kTypeAt = 5, kVideoPayloadAt = 57;
// Direct Convert keeps the source's frames as they are, so that the movie's packets show which frames came.
constexpr char kDnxHdDirect[] = "DNxHD Direct Convert";
constexpr char kProResDirect[] = "Apple ProRes422 Direct Convert";

// A capture with stereo PCM, and where each of its video frames begins.
struct LaidOutClip {
  FfmpegFrames video;
  Bytes bytes;
  std::vector<size_t> videoStarts;
};

class DamagedCaptureTest : public ConvertTest {
 protected:
  // The fixture's clip, with where each video frame begins: read from its bytes (version 2 frames without pairs,
  // the payload length 45 bytes in).
  LaidOutClip MakeLaidOutClip(FfmpegVideo kind = FfmpegVideo::DnxHd1080) {
    const Clip made = MakeClip(kind, kFrames, KemuTimecodeWord(1, 0, 0, 0), "clip.kemu");
    LaidOutClip clip;
    clip.video = made.video;
    std::ifstream file(made.path, std::ios::binary);
    clip.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    const auto word = [&](size_t at) {
      return uint32_t{clip.bytes[at]} << 24 | uint32_t{clip.bytes[at + 1]} << 16 | uint32_t{clip.bytes[at + 2]} << 8 |
             clip.bytes[at + 3];
    };
    for (size_t at = 8 + word(4); at + kVideoPayloadAt <= clip.bytes.size(); at += 4 + word(at) + word(at + 45)) {
      if (std::equal(clip.bytes.begin() + static_cast<long>(at + kTypeAt),
                     clip.bytes.begin() + static_cast<long>(at + kTypeAt + 4), "vide"))
        clip.videoStarts.push_back(at);
    }
    EXPECT_EQ(clip.videoStarts.size(), static_cast<size_t>(kFrames));
    return clip;
  }
  std::string Write(const Bytes& bytes, const std::string& name) {
    const std::string path = Out(name);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  CommandRun ConvertDirect(const std::string& kemu, const std::string& movie, const char* codec = kDnxHdDirect) {
    return Convert("'" + kemu + "' --out '" + movie + "' --codec '" + codec + "'");
  }
  CommandRun Extract(const std::string& kemu, const std::string& folder) {
    return RunCommand(ZarnProgram() + " extract '" + kemu + "' --out '" + folder + "'");
  }
};

// Cut inside its last video frame, a capture converts the nine before it, says so, and succeeds: nothing whole
// was lost.
TEST_F(DamagedCaptureTest, ACaptureCutInsideAFrameConvertsItsWholeFramesWithAWarning) {
  LaidOutClip clip = MakeLaidOutClip();
  const size_t cutFrame = clip.videoStarts[kFrames - 1];
  clip.bytes.resize(cutFrame + kVideoPayloadAt + 100);
  const std::string kemu = Write(clip.bytes, "cut.kemu");
  const std::string warning = kemu + ": the capture is cut short at byte " + std::to_string(clip.bytes.size()) +
                              ", inside a frame that begins at byte " + std::to_string(cutFrame) +
                              " and could not be read; 9 video frames were ";

  const std::string movie = Out("cut.mov");
  const CommandRun run = ConvertDirect(kemu, movie);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("zarn convert: warning: " + warning + "converted\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("zarn convert: wrote"), std::string::npos) << run.output;
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  const std::vector<Bytes> packets = Packets(movie, probed);
  ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames - 1));
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_TRUE(packets[i] == clip.video.frames[i]) << "frame " << i;

  const CommandRun extract = Extract(kemu, Out("cut-extract"));
  ASSERT_EQ(extract.exitCode, 0) << extract.output;
  EXPECT_NE(extract.output.find("zarn extract: warning: " + warning + "extracted\n"), std::string::npos)
      << extract.output;
}

// A damaged frame header mid-file: the reader skips it, reads on at the next whole frame and the movie holds every
// other frame, in order, with the picture before it in the lost frame's slot, whether it keeps the source's frames
// or encodes them anew. The lost frame is the read warning's alone: it is no frame that could not be decoded.
TEST_F(DamagedCaptureTest, ADamagedFrameHeaderIsSkippedAndTheFramesAfterItConverted) {
  LaidOutClip clip = MakeLaidOutClip();
  const size_t damaged = 4;
  clip.bytes[clip.videoStarts[damaged] + kTypeAt] = 'x';
  const std::string kemu = Write(clip.bytes, "damaged.kemu");
  // The video frame alone: the audio frame after it is whole.
  const size_t skipped = kVideoPayloadAt + clip.video.frames[damaged].size();
  const std::string warning = "zarn convert: warning: " + kemu + ": the capture is damaged at byte " +
                              std::to_string(clip.videoStarts[damaged]) + ": " + std::to_string(skipped) +
                              " bytes (1 video frame) could not be read and were skipped; 9 video frames were "
                              "converted, and the lost one keeps its place as an empty frame\n";

  const std::string movie = Out("damaged.mov");
  const CommandRun run = ConvertDirect(kemu, movie);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(warning), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("could not be decoded"), std::string::npos) << run.output;
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  const std::vector<Bytes> packets = Packets(movie, probed);
  ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
  for (size_t i = 0; i < packets.size(); ++i)
    EXPECT_TRUE(packets[i] == clip.video.frames[i == damaged ? i - 1 : i]) << "packet " << i;

  const std::string encoded = Out("encoded.mov");
  const CommandRun encode = Convert("'" + kemu + "' --out '" + encoded + "' --codec DNxHD");
  ASSERT_EQ(encode.exitCode, 0) << encode.output;
  EXPECT_NE(encode.output.find(warning), std::string::npos) << encode.output;
  EXPECT_EQ(encode.output.find("could not be decoded"), std::string::npos) << encode.output;
  const std::vector<std::string> pictures = DecodedMd5s(encoded, "");
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
  for (size_t i = 1; i < pictures.size(); ++i) EXPECT_EQ(pictures[i] == pictures[i - 1], i == damaged) << i;
}

// Damage that no whole frame follows: what came before it is converted and the rest is named as unread.
TEST_F(DamagedCaptureTest, DamageUpToTheEndConvertsWhatCameBefore) {
  LaidOutClip clip = MakeLaidOutClip();
  const size_t from = clip.videoStarts[7];
  std::fill(clip.bytes.begin() + static_cast<long>(from), clip.bytes.end(), 0xA5);
  const std::string kemu = Write(clip.bytes, "garbage.kemu");
  const std::string movie = Out("garbage.mov");
  const CommandRun run = ConvertDirect(kemu, movie);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("zarn convert: warning: " + kemu + ": the capture is damaged at byte " +
                            std::to_string(from) + " and no whole frame follows: the rest of it (" +
                            std::to_string(clip.bytes.size() - from) +
                            " bytes) could not be read; 7 video frames were converted\n"),
            std::string::npos)
      << run.output;
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0].packets.size(), 7u);
}

// A stream header whose picture or rate no codec has ends the job in one line, before any movie is made.
TEST_F(DamagedCaptureTest, StreamHeaderValuesNoCodecHasAreRefusedInOneLine) {
  struct Case {
    const char* name;
    uint32_t width, height;
    double rate;
    std::string refusal;
  };
  const std::string raster = " pixels refused: a picture is 2 to 8192 pixels each way";
  const std::string rates = " frames/s refused: a source carries 1 to 300 frames/s";
  const Case cases[] = {
      {"width 0", 0, 240, 29.97, "KEMU video track of 0x240" + raster},
      {"width 1", 1, 240, 29.97, "KEMU video track of 1x240" + raster},
      {"width 65536", 65536, 240, 29.97, "KEMU video track of 65536x240" + raster},
      {"width 0xFFFFFFFF", 0xFFFFFFFF, 240, 29.97, "KEMU video track of 4294967295x240" + raster},
      {"height 0", 320, 0, 29.97, "KEMU video track of 320x0" + raster},
      {"height 65536", 320, 65536, 29.97, "KEMU video track of 320x65536" + raster},
      {"rate 1e30", 320, 240, 1e30, "KEMU video track of 1e+30" + rates},
      {"rate 0", 320, 240, 0, "KEMU video track of 0" + rates},
      {"rate NaN", 320, 240, std::nan(""), "KEMU video track of nan" + rates},
  };
  const LaidOutClip clip = MakeLaidOutClip(FfmpegVideo::ProRes422Small);
  // The video track comes first: "KEMU", the header length, the version, the track count, then its type and code.
  constexpr size_t kWidthAt = 21, kHeightAt = 25, kRateAt = 37;
  const auto setBigEndian = [](Bytes& bytes, size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = clip.bytes;
    setBigEndian(bytes, kWidthAt, c.width, 4);
    setBigEndian(bytes, kHeightAt, c.height, 4);
    setBigEndian(bytes, kRateAt, std::bit_cast<uint64_t>(c.rate), 8);
    const std::string kemu = Write(bytes, "header.kemu");
    const std::string movie = Out("header.mov");
    const CommandRun run = ConvertDirect(kemu, movie, kProResDirect);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output.find("zarn convert: " + kemu + ": " + c.refusal), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_FALSE(fs::exists(movie));
  }
}

// A capture that ends after its stream header (and a recorder's padding), or inside its first frame, holds no
// frame: `extract` and `convert` fail alike, each with the same words and nothing more (no count of frames that
// never came), naming a cut where there is one.
TEST_F(DamagedCaptureTest, ACaptureWithoutAWholeFrameFailsExtractAsItFailsConvert) {
  LaidOutClip clip = MakeLaidOutClip();
  const size_t firstFrame = clip.videoStarts[0];
  Bytes padded(clip.bytes.begin(), clip.bytes.begin() + static_cast<long>(firstFrame));
  padded.resize(padded.size() + (512 << 10), 0);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string warning;   // of the cut, before " VERB"
  } const cases[] = {
      {"cut after the header", Bytes(clip.bytes.begin(), clip.bytes.begin() + static_cast<long>(firstFrame)), ""},
      {"the header and padding", padded, ""},
      {"cut inside the first frame",
       Bytes(clip.bytes.begin(), clip.bytes.begin() + static_cast<long>(firstFrame + kVideoPayloadAt + 10)),
       ": the capture is cut short at byte " + std::to_string(firstFrame + kVideoPayloadAt + 10) +
           ", inside a frame that begins at byte " + std::to_string(firstFrame) +
           " and could not be read; 0 video frames were"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kemu = Write(c.bytes, "empty.kemu");
    for (const std::string command : {"extract", "convert"}) {
      SCOPED_TRACE(command);
      const CommandRun run =
          command == "extract" ? Extract(kemu, Out("empty-extract")) : ConvertDirect(kemu, Out("empty.mov"));
      EXPECT_EQ(run.exitCode, 1) << run.output;
      const std::string verb = command == "extract" ? " extracted" : " converted";
      const std::string warning =
          c.warning.empty() ? "" : "zarn " + command + ": warning: " + kemu + c.warning + verb + "\n";
      EXPECT_EQ(run.output, warning + "zarn " + command + ": " + kemu + ": the capture holds no whole frame\n");
    }
    EXPECT_FALSE(fs::exists(Out("empty.mov")));
    EXPECT_FALSE(fs::exists(Out("empty-extract")));
  }
}

// A capture still being recorded is waited for as it grows, and the progress line says so rather than repeat its
// last count as though the job were stuck; once the recorder lets go, every frame is converted, without a warning.
TEST_F(DamagedCaptureTest, WhileTheJobWaitsForTheRecorderTheProgressLineSaysSo) {
  const LaidOutClip clip = MakeLaidOutClip();
  const std::string kemu = Write(clip.bytes, "recording.kemu");
  RecorderHandle recorder = HoldAsRecorder(kemu);
  ASSERT_NE(recorder.get(), INVALID_HANDLE_VALUE);
  const std::string movie = Out("recording.mov");
  CChildProcess job("/bin/sh", {"-c", "exec " + ZarnProgram() + " convert '" + kemu + "' --out '" + movie +
                                          "' --codec '" + kDnxHdDirect + "' 2>&1"});
  const std::string waiting = "waiting for the recorder to write more of the capture";
  std::string output, line;
  while (!(line = job.ReadLine()).empty() && line.find(waiting) == std::string::npos) output += line + "\n";
  ASSERT_NE(line, "") << output;
  const std::regex progress("zarn convert: (\\d+/" + std::to_string(kFrames) + " frames, )?" + waiting);
  EXPECT_TRUE(std::regex_match(line, progress)) << line;
  recorder.reset();
  while (!(line = job.ReadLine()).empty()) output += line + "\n";
  EXPECT_EQ(job.Wait(), 0) << output;
  EXPECT_EQ(output.find("warning"), std::string::npos) << output;
  EXPECT_EQ(Packets(movie, ProbeMovie(movie)).size(), static_cast<size_t>(kFrames));
}

}  // namespace
}  // namespace converttest
