// `zarn convert` of long-GOP captures (HDV and XDCAM HD Direct Convert) with empty and damaged frames: every frame
// keeps its slot, and a slot whose picture cannot be decoded shows the picture before it without a picture decoded
// twice. A picture cannot be decoded when a picture it is predicted from is lost, directly or through others: a
// lost B picture costs its own slot, a lost P or I picture the pictures up to the next I picture (and, in an open
// GOP, the B pictures shown before that I picture). Nor can those before the first I picture after a sequence
// header. ffprobe, ffmpeg and GStreamer read each movie; the pictures are compared slot by slot with the source's,
// which ffmpeg decodes from the elementary stream.
#include "convert_e2e_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

namespace converttest {
namespace {

constexpr size_t kFrames = 26;

// Display slots [first, last] show the source's picture `shown`; every other slot shows its own.
struct Frozen {
  size_t first;
  size_t last;
  size_t shown;
};

struct LongGopCase {
  const char* name;
  FfmpegVideo kind;
  const char* codec;
  std::vector<size_t> empty;     // frames of the capture (decode order) that hold no data
  std::vector<size_t> damaged;   // frames whose first damagedBytes bytes are overwritten
  size_t damagedBytes;
  std::vector<Frozen> frozen;
  size_t standIns;               // the warning's count of frames without their own picture
  size_t leading;                // of which shown before the first picture
  bool reordered;                // B pictures: samples have display offsets
};

// The source's GOPs, in display order (decode order numbers in brackets):
// - without B pictures: I0 P1 ... P11 | I12 ... P23 | I24 P25;
// - closed with B pictures: I0[0] B1[2] B2[3] P3[1] B4[5] B5[6] P6[4] B7[8] B8[9] P9[7] | I10[10] ... B18[19]
//   P19[17] | I20[20] ... B24[25] P25[24];
// - open with B pictures: I0[0] B1[2] B2[3] P3[1] B4[5] B5[6] P6[4] ... P9[7] | B10[11] B11[12] I12[10] ...
//   B19[20] B20[21] P21[19] | B22[23] B23[24] I24[22] P25[25].
const std::vector<size_t> kEveryFrameBut10 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13,
                                              14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
const LongGopCase kCases[] = {
    // The first frame lost: the P pictures up to the next I picture cannot be decoded either.
    {"NoBFirstAndLast", FfmpegVideo::Hdv1080i50NoB, "HDV Direct Convert", {0, 25}, {}, 0,
     {{0, 11, 12}, {25, 25, 24}}, 13, 12, false},
    {"NoBMiddleAndBeforeI", FfmpegVideo::Hdv1080i50NoB, "HDV Direct Convert", {7, 23}, {}, 0,
     {{7, 11, 6}, {23, 23, 22}}, 6, 0, false},
    {"ClosedFirstAndLast", FfmpegVideo::Hdv1080i50, "XDCAM Direct Convert", {0, 25}, {}, 0,
     {{0, 9, 10}, {24, 24, 23}}, 11, 10, true},
    // Nothing is predicted from a B picture: B1 and B18 lost cost their own slots, which show I0 and B17.
    {"ClosedLostB", FfmpegVideo::Hdv1080i50, "XDCAM Direct Convert", {2, 19}, {}, 0,
     {{1, 1, 0}, {18, 18, 17}}, 2, 0, true},
    // P6 lost: the B pictures shown before it and every picture up to I10 show P3.
    {"ClosedLostP", FfmpegVideo::Hdv1080i50, "HDV Direct Convert", {4}, {}, 0, {{4, 9, 3}}, 6, 0, true},
    // The B pictures before the first I picture of an open GOP refer to a lost picture: they show the first one.
    {"OpenFirstAndLast", FfmpegVideo::Hdv720p25Open, "HDV Direct Convert", {0, 25}, {}, 0,
     {{0, 11, 12}, {25, 25, 24}}, 13, 12, true},
    // B4, the B picture B10 shown before I12, and B20 lost: each shows the picture before it, nothing more.
    {"OpenLostB", FfmpegVideo::Hdv720p25Open, "HDV Direct Convert", {5, 11, 21}, {}, 0,
     {{4, 4, 3}, {10, 10, 9}, {20, 20, 19}}, 3, 0, true},
    // P6 lost takes P9 with it, and so the B pictures B10 and B11 that I12's open GOP shows before it.
    {"OpenLostP", FfmpegVideo::Hdv720p25Open, "XDCAM Direct Convert", {4}, {}, 0, {{4, 11, 3}}, 8, 0, true},
    // I12 lost: its GOP, and the B pictures I24's open GOP shows before it.
    {"OpenLostI", FfmpegVideo::Hdv720p25Open, "HDV Direct Convert", {10}, {}, 0, {{10, 23, 9}}, 14, 0, true},
    // Only I12 holds a picture: the twelve slots before it, the two B pictures of its open GOP among them, show it,
    // as do the thirteen after it (repeats of a reference picture, shown as they come).
    {"OpenOnlyOneI", FfmpegVideo::Hdv720p25Open, "XDCAM Direct Convert", kEveryFrameBut10, {}, 0,
     {{0, 11, 12}, {13, 25, 12}}, 25, 12, false},
    // The first frame's headers damaged: the movie starts at the next I picture after a sequence header, which
    // gives it its format, and the slots before it show that picture.
    {"ClosedFirstDamaged", FfmpegVideo::Hdv1080i50, "HDV Direct Convert", {}, {0}, 48, {{0, 9, 10}}, 10, 10, true},
    {"OpenFirstDamaged", FfmpegVideo::Hdv720p25Open, "XDCAM Direct Convert", {}, {0}, 200, {{0, 11, 12}}, 12, 12,
     true},
    {"NoBFirstDamaged", FfmpegVideo::Hdv1080i50NoB, "XDCAM Direct Convert", {}, {0, 13}, 64,
     {{0, 11, 12}, {13, 23, 12}}, 23, 12, false},
};

void PrintTo(const LongGopCase& c, std::ostream* os) { *os << c.name; }

std::string Warning(const LongGopCase& c) {
  std::string text = "zarn convert: warning: " + std::to_string(c.standIns) + " of " + std::to_string(kFrames) +
                     " video frames could not be decoded; each shows the picture before it";
  if (c.leading > 0)
    text += "; the " + std::to_string(c.leading) + " before the first picture show the first picture";
  return text + "\n";
}

size_t ShownIn(const LongGopCase& c, size_t slot) {
  for (const Frozen& f : c.frozen)
    if (slot >= f.first && slot <= f.last) return f.shown;
  return slot;
}

// The MD5 of each I420 picture GStreamer decodes from the movie's video.
std::vector<std::string> GStreamerPictures(const std::string& movie, const std::string& rawPath, size_t pictureBytes) {
  const CommandRun decode = RunCommand("gst-launch-1.0 -q filesrc location='" + movie +
                                       "' ! qtdemux name=demux demux.video_0 ! queue ! decodebin ! videoconvert ! "
                                       "video/x-raw,format=I420 ! filesink location='" + rawPath + "'");
  EXPECT_EQ(decode.exitCode, 0) << decode.output;
  std::ifstream file(rawPath, std::ios::binary);
  const Bytes raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(raw.size() % pictureBytes, 0u);
  std::vector<std::string> md5s;
  for (size_t at = 0; at + pictureBytes <= raw.size(); at += pictureBytes)
    md5s.push_back(writertest::Md5(Bytes(raw.begin() + static_cast<long>(at),
                                         raw.begin() + static_cast<long>(at + pictureBytes))));
  return md5s;
}

class LongGopTest : public ConvertTest, public ::testing::WithParamInterface<LongGopCase> {};

TEST_P(LongGopTest, EverySlotShowsThePictureBeforeAGap) {
  const LongGopCase& c = GetParam();
  const FfmpegFrames source = MakeFfmpegFrames(c.kind, kFrames, m_folder.Path());
  FfmpegFrames capture = source;
  for (size_t i : c.empty) capture.frames[i].clear();
  for (size_t i : c.damaged)
    std::fill_n(capture.frames[i].begin(), std::min(c.damagedBytes, capture.frames[i].size()), uint8_t{0x5A});
  const Clip clip = MakeClip(capture, KemuTimecodeWord(10, 0, 0, 0), "long-gop.kemu");
  const std::string movie = Out("long-gop.mov");
  const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' --codec '" + c.codec + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(Warning(c)), std::string::npos) << run.output;

  // One sample per frame, at the stream's rate also when it starts inside a GOP; in decode order without a step
  // back, shown one frame apart; display offsets only where the source has B pictures.
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0]["r_frame_rate"], "25/1");
  const std::vector<writertest::Packet>& packets = probed.video[0].packets;
  ASSERT_EQ(packets.size(), kFrames);
  std::vector<int64_t> shown;
  bool offsets = false;
  for (size_t i = 0; i < kFrames; ++i) {
    if (i > 0) {
      EXPECT_GT(packets[i].dts, packets[i - 1].dts) << "sample " << i;
    }
    shown.push_back(packets[i].pts);
    offsets = offsets || packets[i].pts != packets[i].dts;
  }
  std::sort(shown.begin(), shown.end());
  const int64_t frame = shown[1] - shown[0];
  EXPECT_GT(frame, 0);
  for (size_t i = 1; i < kFrames; ++i) EXPECT_EQ(shown[i] - shown[i - 1], frame) << "slot " << i;
  EXPECT_EQ(offsets, c.reordered);
  ASSERT_FALSE(probed.audio.empty());
  EXPECT_EQ(probed.video[0]["start_time"], probed.audio[0]["start_time"]);

  // Slot by slot, the source's pictures as ffmpeg decodes its elementary stream; read without a warning.
  const std::string stream = Out("source.m2v");
  {
    std::ofstream file(stream, std::ios::binary);
    for (const Bytes& frame : source.frames)
      file.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
  const std::vector<std::string> sourcePictures = DecodedMd5s(stream, "-f mpegvideo");
  ASSERT_EQ(sourcePictures.size(), kFrames);
  const std::vector<std::string> pictures = DecodedMd5s(movie, "");
  ASSERT_EQ(pictures.size(), kFrames);
  for (size_t slot = 0; slot < kFrames; ++slot)
    EXPECT_EQ(pictures[slot], sourcePictures[ShownIn(c, slot)]) << "slot " << slot;
  const CommandRun decode = RunCommand("ffmpeg -nostdin -v warning -i '" + movie + "' -f null -");
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.output, "");

  if (!HaveProgram("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  const size_t pictureBytes = size_t{source.track.width} * source.track.height * 3 / 2;
  EXPECT_EQ(GStreamerPictures(movie, Out("gstreamer.yuv"), pictureBytes), pictures);
}

// A capture none of whose frames a decoder can start from fails in one line and leaves no movie: frames whose
// headers are all damaged (some of them I pictures after a sequence header), or only frames of data without a
// picture.
TEST_F(ConvertTest, ALongGopCaptureWithoutAFrameToStartFromFails) {
  const struct {
    const char* name;
    FfmpegVideo kind;
    const char* codec;
    size_t damagedBytes;   // 0: every frame is replaced by bytes without a picture
  } cases[] = {
      {"HDV, every frame's headers damaged", FfmpegVideo::Hdv1080i50, "HDV Direct Convert", 48},
      {"XDCAM, every frame's headers damaged", FfmpegVideo::Hdv720p25Open, "XDCAM Direct Convert", 200},
      {"HDV, no picture at all", FfmpegVideo::Hdv1080i50NoB, "HDV Direct Convert", 0},
      {"XDCAM, no picture at all", FfmpegVideo::Hdv720p25Open, "XDCAM Direct Convert", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FfmpegFrames capture = MakeFfmpegFrames(c.kind, 14, m_folder.Path());
    for (Bytes& frame : capture.frames) {
      if (c.damagedBytes == 0) frame.assign(frame.size() / 8, uint8_t{0x5A});
      std::fill_n(frame.begin(), std::min(c.damagedBytes, frame.size()), uint8_t{0x5A});
    }
    const Clip clip = MakeClip(capture, KemuTimecodeWord(10, 0, 0, 0), "no-start.kemu");
    const std::string movie = Out("no-start.mov");
    const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' --codec '" + c.codec + "'");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("zarn convert: " + clip.path.string() +
                              ": the source gave no video frame a decoder can start from (an I picture after an "
                              "MPEG-2 sequence header)\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(movie));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Captures, LongGopTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<LongGopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace converttest
