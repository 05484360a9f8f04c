// DNxHD frames made by ffmpeg, and ffmpeg's own decode of them as the filter delivers frames.
#pragma once

#include "av_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

using Frame = std::vector<uint8_t>;

struct DNxHDClipSpec {
  int codedWidth, codedHeight;   // the raster ffmpeg codes
  const char* options;           // ffmpeg's encoder options that pick the compression ID
  uint32_t compressionId;        // what the frames' headers must say
  int frameBytes;                // every frame of the ID has this size
  int width, height;             // the decoded frame
};

struct DNxHDClip {
  std::string path;              // the frames one after the other, for ffmpeg to decode
  std::vector<Frame> frames;     // empty when ffmpeg failed or made frames of another ID
};

// count frames of ffmpeg's moving test pattern, 25 frames per second.
DNxHDClip MakeDNxHDClip(const CTestFolder& folder, const DNxHDClipSpec& spec, int count);

// ffmpeg's decode of every frame, converted with the BT.709 matrix and scaled to the decoded size as the codec
// library does, bottom-up BGR24: what the filter delivers. Empty on failure.
std::vector<Frame> FfmpegBottomUpFrames(const CTestFolder& folder, const DNxHDClip& clip, const DNxHDClipSpec& spec);

// The compression ID in a DNxHD frame's header, 0 for a frame too short to hold one.
uint32_t FrameCompressionId(const Frame& frame);
