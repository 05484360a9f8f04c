// Frames for the tests of the encoding objects: the writer's input made in the test, and the objects' output
// decoded by libavcodec (one frame) or by the ffmpeg program (a whole stream), always back into the writer's
// form, bottom-up BGR24, so that input and output compare byte for byte by PSNR.
#pragma once

#include <windows.h>

#include "testsupport/Psnr.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace zarn::test {

// One frame's bytes, as the writer hands it over or as the callback delivers it.
using CompressorFrame = std::vector<BYTE>;

// The writer's side of the callback: a copy of every frame delivered, from any thread.
class CFrameCollector {
 public:
  // The CompressorOutputCallback; user is the collector.
  static HRESULT Output(BYTE* data, LONG size, void* user);
  std::vector<CompressorFrame> Frames();

 private:
  std::mutex m_lock;
  std::vector<CompressorFrame> m_frames;
};

// count bottom-up BGR24 frames of width x height, no two alike: a colour gradient, and a bright band whose
// place and colour change from frame to frame.
std::vector<CompressorFrame> DistinctBgr24Frames(int width, int height, int count);

// count frames of ffmpeg's moving test pattern (59.94 frames/s) as the writer hands them over, BGR24 with rows
// bottom-up, made in folder; with `filters` (ending in a comma), as they come out of those.
std::vector<CompressorFrame> TestPatternFrames(int width, int height, int count, const std::filesystem::path& folder,
                                               const std::string& filters = "");

// The frames one after the other in one file, as a raw stream.
void WriteFrames(const std::filesystem::path& path, const std::vector<CompressorFrame>& frames);

// The YUV matrix a decoder's picture is read with: "bt709" for HD, "bt601" (ffmpeg's name "smpte170m") for SD.
const char* MatrixOfRaster(int width, int height);

// One compressed frame decoded by libavcodec and converted to bottom-up BGR24 of width x height with the
// raster's matrix (studio range); empty when it does not decode.
CompressorFrame DecodeToBgr24(AVCodecID codec, const CompressorFrame& frame, int width, int height);

// The frames written one after the other into a file in folder and decoded by the ffmpeg program reading
// container `format` ("dnxhd", "dv", "mpegvideo"), each picture converted to bottom-up BGR24 of width x height
// with the raster's matrix. Empty when ffmpeg fails; *log gets ffmpeg's complaints.
std::vector<CompressorFrame> FfmpegDecodeToBgr24(const std::vector<CompressorFrame>& frames, const char* format,
                                                 int width, int height, const std::filesystem::path& folder,
                                                 std::string* log = nullptr);

}  // namespace zarn::test
