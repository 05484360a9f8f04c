// The look a Direct Convert job takes at each frame: real frames of each format pass, frames of another format,
// cut frames and noise do not.
#include "direct_frame_check.h"

#include "testsupport/FfmpegFrames.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace engine {
namespace {

using zarn::test::Bytes;
using zarn::test::FfmpegVideo;

struct Stream {
  const char* name;
  FfmpegVideo kind;
  DirectStreamFormat format;
};

Bytes Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(DirectFrameCheck, FramesOfTheStreamPassAndForeignOnesDoNot) {
  const Stream streams[] = {
      {"DV25", FfmpegVideo::Dv25Ntsc, {MEDIASUBTYPE_DV25, false}},
      {"DV25 PAL", FfmpegVideo::Dv25Pal, {MEDIASUBTYPE_DV25, false}},
      {"DV50", FfmpegVideo::Dv50Ntsc, {MEDIASUBTYPE_DV50, false}},
      {"DVCPRO HD 1080i50", FfmpegVideo::Dv100_1080i50, {MEDIASUBTYPE_DV100, false}},
      {"DVCPRO HD 720p60", FfmpegVideo::Dv100_720p60, {MEDIASUBTYPE_DV100, false}},
      {"DNxHD", FfmpegVideo::DnxHd1080, {MEDIASUBTYPE_DNxHD, false}},
      {"ProRes", FfmpegVideo::ProRes422Small, {MEDIASUBTYPE_ProRes, false}},
      {"IMX", FfmpegVideo::Imx50Pal, {MEDIASUBTYPE_MPEG2_VIDEO, true}},
      {"HDV", FfmpegVideo::Hdv720p30, {MEDIASUBTYPE_MPEG2_VIDEO, false}},
  };
  zarn::test::CTempFolder folder("zarn-frame-check");
  std::vector<Bytes> firstFrames;
  for (const Stream& s : streams)
    firstFrames.push_back(zarn::test::MakeFfmpegFrames(s.kind, 2, folder.Path()).frames.at(1));

  for (size_t i = 0; i < std::size(streams); ++i) {
    const Stream& s = streams[i];
    SCOPED_TRACE(s.name);
    const Bytes& frame = firstFrames[i];
    EXPECT_TRUE(FrameFitsStream(s.format, frame.data(), frame.size()));
    // Nothing, a byte, the frame cut short, noise of its size, and every other format's frame.
    EXPECT_FALSE(FrameFitsStream(s.format, frame.data(), 0));
    EXPECT_FALSE(FrameFitsStream(s.format, frame.data(), 1));
    if (s.format.subtype != MEDIASUBTYPE_MPEG2_VIDEO) {
      EXPECT_FALSE(FrameFitsStream(s.format, frame.data(), frame.size() / 2));
    }
    const Bytes noise = Noise(frame.size(), static_cast<unsigned>(i + 1));
    EXPECT_FALSE(FrameFitsStream(s.format, noise.data(), noise.size()));
    for (size_t j = 0; j < std::size(streams); ++j) {
      if (streams[j].format.subtype == s.format.subtype) continue;
      EXPECT_FALSE(FrameFitsStream(s.format, firstFrames[j].data(), firstFrames[j].size())) << streams[j].name;
    }
  }
}

// The frame size a stream's description gives: a DVCPRO HD frame of other lines or another system than the
// description's is not of the stream (a 720p frame in a 1080i stream); a capture's DV frame must be of its
// device's system, either rate; a file's DV25 and DV50 go by their frames alone.
TEST(DirectFrameCheck, TheDescribedFrameSizeNamesLinesAndSystem) {
  zarn::test::CTempFolder folder("zarn-frame-check");
  const FfmpegVideo kinds[] = {FfmpegVideo::Dv100_1080i60, FfmpegVideo::Dv100_1080i50, FfmpegVideo::Dv100_720p60,
                               FfmpegVideo::Dv100_720p50, FfmpegVideo::Dv25Ntsc,       FfmpegVideo::Dv25Pal,
                               FfmpegVideo::Dv50Ntsc,      FfmpegVideo::Dv50Pal};
  std::map<FfmpegVideo, Bytes> frames;
  for (FfmpegVideo kind : kinds) frames[kind] = zarn::test::MakeFfmpegFrames(kind, 1, folder.Path()).frames.at(0);
  struct Case {
    const char* name;
    DirectStreamFormat format;
    std::vector<FfmpegVideo> fit;   // of kinds; the others do not fit
  };
  const Case cases[] = {
      {"DVCPRO HD 1080i60", {MEDIASUBTYPE_DV100, false, 480000}, {FfmpegVideo::Dv100_1080i60}},
      {"DVCPRO HD 1080i50", {MEDIASUBTYPE_DV100, false, 576000}, {FfmpegVideo::Dv100_1080i50}},
      {"DVCPRO HD 720p60", {MEDIASUBTYPE_DV100, false, 240000}, {FfmpegVideo::Dv100_720p60}},
      {"DVCPRO HD 720p50", {MEDIASUBTYPE_DV100, false, 288000}, {FfmpegVideo::Dv100_720p50}},
      {"DVCPRO HD without a size", {MEDIASUBTYPE_DV100, false, 0},
       {FfmpegVideo::Dv100_1080i60, FfmpegVideo::Dv100_1080i50, FfmpegVideo::Dv100_720p60, FfmpegVideo::Dv100_720p50}},
      {"a capture's NTSC DV", {MEDIASUBTYPE_dvsd, false, 120000}, {FfmpegVideo::Dv25Ntsc, FfmpegVideo::Dv50Ntsc}},
      {"a capture's PAL DV", {MEDIASUBTYPE_dvsd, false, 144000}, {FfmpegVideo::Dv25Pal, FfmpegVideo::Dv50Pal}},
      {"a file's DV25 sized by a damaged first frame", {MEDIASUBTYPE_DV25, false, 144000},
       {FfmpegVideo::Dv25Ntsc, FfmpegVideo::Dv25Pal}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (FfmpegVideo kind : kinds) {
      const bool fits = std::find(c.fit.begin(), c.fit.end(), kind) != c.fit.end();
      const Bytes& frame = frames[kind];
      EXPECT_EQ(FrameFitsStream(c.format, frame.data(), frame.size()), fits) << static_cast<int>(kind);
    }
  }
}

// A ProRes frame whose size field claims more than the sample holds is cut; an IMX stream's frame must open
// with a sequence header, a long-GOP stream's only with a start code.
TEST(DirectFrameCheck, SizeFieldsAndStartCodes) {
  Bytes prores(64, 0);
  prores[3] = 64;
  std::memcpy(prores.data() + 4, "icpf", 4);
  prores[9] = 20;
  const DirectStreamFormat proresFormat{MEDIASUBTYPE_ProRes, false};
  EXPECT_TRUE(FrameFitsStream(proresFormat, prores.data(), prores.size()));
  prores[3] = 65;
  EXPECT_FALSE(FrameFitsStream(proresFormat, prores.data(), prores.size()));

  const Bytes picture = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0, 0, 0, 0};
  EXPECT_TRUE(FrameFitsStream({MEDIASUBTYPE_MPEG2_VIDEO, false}, picture.data(), picture.size()));
  EXPECT_FALSE(FrameFitsStream({MEDIASUBTYPE_MPEG2_VIDEO, true}, picture.data(), picture.size()));
  // A subtype without a check passes whatever it holds, but never nothing.
  EXPECT_TRUE(FrameFitsStream({MEDIASUBTYPE_RGB24, false}, picture.data(), picture.size()));
  EXPECT_FALSE(FrameFitsStream({MEDIASUBTYPE_RGB24, false}, picture.data(), 0));
}

}  // namespace
}  // namespace engine
