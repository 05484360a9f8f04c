// Coded video frames made by ffmpeg at test time, one payload per frame, with the KEMU video track that
// describes them.
#pragma once

#include "testsupport/KemuStreamBuilder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::test {

enum class FfmpegVideo {
  Dv25Ntsc,        // 720x480 29.97, 120,000-byte DIF frames
  Dv25Pal,         // 720x576 25, 144,000
  Dv50Ntsc,        // 720x480 29.97, 240,000
  Dv50Pal,         // 720x576 25, 288,000
  Dv100_1080i60,   // DVCPRO HD 1080i/59.94, 480,000
  Dv100_1080i50,   // 1080i/50, 576,000
  Dv100_720p60,    // 720p/59.94, 240,000
  Dv100_720p50,    // 720p/50, 288,000
  DnxHd1080,       // DNxHD 1920x1080 29.97
  Mpeg2Ntsc,       // intra-only 4:2:2 MPEG-2 at 50 Mb/s, 720x480 29.97; every frame opens with a sequence header
  ProRes422Small,  // ProRes 422 ('apcn') at 320x240 29.97, each frame opening with its size and 'icpf'
  ProRes422Sd,     // ProRes 422 ('apcn') 720x486 29.97
  ProRes422Hd1080p,  // ProRes 422 ('apcn') 1920x1080 29.97 progressive
  ProRes422Hd1080i,  // the same, interlaced top field first
  Imx30Ntsc,       // IMX: intra-only 4:2:2 MPEG-2 720x512 29.97 below 30 Mb/s, a sequence header in every frame
  Imx50Pal,        // IMX: 720x608 25 below 50 Mb/s
  Hdv1080i60,      // long-GOP MPEG-2 1440x1080 29.97 interlaced, closed GOPs with B pictures, in decode order
  Hdv720p30,       // long-GOP MPEG-2 1280x720 29.97 progressive, closed GOPs
  Hdv1080i50,      // long-GOP MPEG-2 1440x1080 25 interlaced, closed GOPs
  Hdv1080i50NoB,   // long-GOP MPEG-2 1440x1080 25 interlaced, closed GOPs of 12 without B pictures
  Hdv720p25Open,   // long-GOP MPEG-2 1280x720 25 progressive, open GOPs with B pictures, in decode order
};

struct FfmpegFrames {
  KemuVideoTrackDesc track;   // codec code, raster and rate as a KEMU stream announces these frames
  std::vector<Bytes> frames;
};

// Runs ffmpeg on its test source and splits the result into frames; files go into folder. picture, when given,
// is a filter graph (one input, one output, no single quotes) that draws each picture over the test source,
// before it is coded. Throws std::runtime_error when ffmpeg fails.
FfmpegFrames MakeFfmpegFrames(FfmpegVideo kind, int count, const std::filesystem::path& folder,
                              const std::string& picture = {});

}  // namespace zarn::test
