// ProRes frames made by ffmpeg, and ffmpeg's own decode of them as the filter delivers frames.
#pragma once

#include "av_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

using Frame = std::vector<uint8_t>;

struct ProResClip {
  std::string movie;            // the frames in a QuickTime movie, for ffmpeg to decode
  std::vector<Frame> frames;    // the coded frames one by one
};

// count frames of ffmpeg's moving test pattern at the coded size, 25 frames per second; one clip per size and
// profile in a folder.
ProResClip MakeProResClip(const CTestFolder& folder, int width, int height, int count,
                          const std::string& profile = "standard");

// ffmpeg's decode of every frame of the movie, converted with the matrix the raster calls for, then resized
// to the target size with its bicubic scaler: top-down BGR24 frames, one after the other.
Frame FfmpegBgrFrames(const CTestFolder& folder, const std::string& movie, int codedWidth, int codedHeight,
                      int targetWidth, int targetHeight);

// Frame index of a run of frames, each width x height x 3 bytes.
Frame FrameAt(const Frame& frames, size_t index, int width, int height);
// The rows in reverse order: a top-down frame as bottom-up, or back.
Frame FlipRows(const Frame& frame, int width, int height);
