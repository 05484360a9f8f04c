#include "testsupport/FfmpegFrames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace zarn::test {

namespace {

// What ffmpeg makes for each kind, and how a KEMU stream announces it (the device gives NTSC rates as
// 29.97 and 59.94, not as 30000/1001). DVCPRO HD tracks carry the
// full display raster; ffmpeg codes it from the subsampled one.
struct FfmpegPreset {
  FfmpegVideo kind;
  const char* codec;        // KEMU codec code
  uint32_t width;
  uint32_t height;
  double frameRate;
  const char* source;       // lavfi test source size and rate
  const char* encode;       // ffmpeg output options
};

const FfmpegPreset kPresets[] = {
    {FfmpegVideo::Dv25Ntsc, "dvcn", 720, 480, 29.97, "size=720x480:rate=30000/1001",
     "-pix_fmt yuv411p -c:v dvvideo"},
    {FfmpegVideo::Dv25Pal, "dvcp", 720, 576, 25.0, "size=720x576:rate=25", "-pix_fmt yuv420p -c:v dvvideo"},
    {FfmpegVideo::Dv50Ntsc, "dvpn", 720, 480, 29.97, "size=720x480:rate=30000/1001",
     "-pix_fmt yuv422p -c:v dvvideo"},
    {FfmpegVideo::Dv50Pal, "dvpp", 720, 576, 25.0, "size=720x576:rate=25", "-pix_fmt yuv422p -c:v dvvideo"},
    {FfmpegVideo::Dv100_1080i60, "dvh6", 1920, 1080, 29.97, "size=1280x1080:rate=30000/1001",
     "-pix_fmt yuv422p -c:v dvvideo"},
    {FfmpegVideo::Dv100_1080i50, "dvh5", 1920, 1080, 25.0, "size=1440x1080:rate=25", "-pix_fmt yuv422p -c:v dvvideo"},
    {FfmpegVideo::Dv100_720p60, "dvhp", 1280, 720, 59.94, "size=960x720:rate=60000/1001",
     "-pix_fmt yuv422p -c:v dvvideo"},
    {FfmpegVideo::Dv100_720p50, "dvhq", 1280, 720, 50.0, "size=960x720:rate=50", "-pix_fmt yuv422p -c:v dvvideo"},
    {FfmpegVideo::DnxHd1080, "AVdn", 1920, 1080, 29.97, "size=1920x1080:rate=30000/1001",
     "-pix_fmt yuv422p -c:v dnxhd -b:v 145M"},
    {FfmpegVideo::Mpeg2Ntsc, "mp2v", 720, 480, 29.97, "size=720x480:rate=30000/1001",
     "-pix_fmt yuv422p -c:v mpeg2video -b:v 50M -minrate 50M -maxrate 50M -bufsize 2M -g 1"},
    {FfmpegVideo::ProRes422Small, "apcn", 320, 240, 29.97, "size=320x240:rate=30000/1001",
     "-pix_fmt yuv422p10le -c:v prores_ks -profile:v standard"},
    {FfmpegVideo::ProRes422Sd, "apcn", 720, 486, 29.97, "size=720x486:rate=30000/1001",
     "-pix_fmt yuv422p10le -c:v prores_ks -profile:v standard"},
    {FfmpegVideo::ProRes422Hd1080p, "apcn", 1920, 1080, 29.97, "size=1920x1080:rate=30000/1001",
     "-pix_fmt yuv422p10le -c:v prores_ks -profile:v standard"},
    {FfmpegVideo::ProRes422Hd1080i, "apcn", 1920, 1080, 29.97, "size=1920x1080:rate=30000/1001",
     "-pix_fmt yuv422p10le -c:v prores_ks -profile:v standard -flags +ildct -top 1"},
    {FfmpegVideo::Imx30Ntsc, "mp2v", 720, 512, 29.97, "size=720x512:rate=30000/1001",
     "-pix_fmt yuv422p -c:v mpeg2video -b:v 28M -minrate 28M -maxrate 28M -bufsize 1M -g 1"},
    {FfmpegVideo::Imx50Pal, "mp2v", 720, 608, 25.0, "size=720x608:rate=25",
     "-pix_fmt yuv422p -c:v mpeg2video -b:v 46M -minrate 46M -maxrate 46M -bufsize 2M -g 1"},
    {FfmpegVideo::Hdv1080i60, "mp2v", 1440, 1080, 29.97, "size=1440x1080:rate=30000/1001",
     "-pix_fmt yuv420p -c:v mpeg2video -b:v 25M -g 15 -bf 2 -sc_threshold 1000000000 -flags +cgop+ilme+ildct"},
    {FfmpegVideo::Hdv720p30, "mp2v", 1280, 720, 29.97, "size=1280x720:rate=30000/1001",
     "-pix_fmt yuv420p -c:v mpeg2video -b:v 19M -g 6 -bf 2 -sc_threshold 1000000000 -flags +cgop"},
    {FfmpegVideo::Hdv1080i50, "mp2v", 1440, 1080, 25.0, "size=1440x1080:rate=25",
     "-pix_fmt yuv420p -c:v mpeg2video -b:v 25M -g 12 -bf 2 -sc_threshold 1000000000 -flags +cgop+ilme+ildct"},
    {FfmpegVideo::Hdv1080i50NoB, "mp2v", 1440, 1080, 25.0, "size=1440x1080:rate=25",
     "-pix_fmt yuv420p -c:v mpeg2video -b:v 25M -g 12 -bf 0 -sc_threshold 1000000000 -flags +cgop+ilme+ildct"},
    {FfmpegVideo::Hdv720p25Open, "mp2v", 1280, 720, 25.0, "size=1280x720:rate=25",
     "-pix_fmt yuv420p -c:v mpeg2video -b:v 19M -g 12 -bf 2 -sc_threshold 1000000000"},
};

Bytes ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

FfmpegFrames MakeFfmpegFrames(FfmpegVideo kind, int count, const std::filesystem::path& folder,
                              const std::string& picture) {
  const FfmpegPreset* preset =
      std::find_if(std::begin(kPresets), std::end(kPresets), [kind](const FfmpegPreset& p) { return p.kind == kind; });
  if (preset == std::end(kPresets)) throw std::invalid_argument("no ffmpeg preset for this kind");

  // The image2 muxer writes each packet, that is each coded frame, into a file of its own; presets of one codec
  // code share a folder without sharing names.
  const std::string prefix =
      "frame-" + std::string(preset->codec) + "-" + std::to_string(preset - std::begin(kPresets)) + "-";
  std::filesystem::path pattern = folder / (prefix + "%04d.bin");
  // The test source is RGB; ffmpeg codes it in BT.601 unless told. HD rasters are coded in BT.709, as HD cameras
  // and encoders code them and as every decoder of HD reads them: a BT.601 picture read as BT.709 leaves RGB's
  // range at every saturated colour, and the clipping would be counted against each conversion.
  std::string filters = picture;
  if (preset->height >= 720) filters += (filters.empty() ? "" : ",") + std::string("scale=out_color_matrix=bt709");
  std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=" +
                        std::string(preset->source) + " -frames:v " + std::to_string(count) +
                        (filters.empty() ? "" : " -vf '" + filters + "'") + " " + preset->encode + " -f image2 '" +
                        pattern.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);

  FfmpegFrames result;
  result.track.codec = preset->codec;
  result.track.width = preset->width;
  result.track.height = preset->height;
  result.track.frameRate = preset->frameRate;
  for (int i = 1; i <= count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d.bin", i);
    result.frames.push_back(ReadWholeFile(folder / (prefix + number)));
  }
  return result;
}

}  // namespace zarn::test
