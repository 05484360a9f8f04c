// Test helpers of the codec layers: fixtures made by the ffmpeg program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/Psnr.h"
#include "testsupport/TempFolder.h"

// A folder of its own for one test's fixtures, removed with everything in it.
using CTestFolder = zarn::test::CTempFolder;

// Runs "ffmpeg -y <arguments>" quietly; true when it exits with 0.
bool RunFfmpeg(const std::string& arguments);

// Runs "ffmpeg -y <arguments> <file>" into a temporary file and returns the file's bytes (empty on failure).
std::vector<uint8_t> FfmpegOutput(const std::string& arguments);

// "WIDTHxHEIGHT", as ffmpeg's size options take it.
std::string FrameSize(int width, int height);

// Writes one frame of ffmpeg's testsrc2 pattern as raw pixels of the pixel format to path.
bool MakeTestPicture(const std::string& path, int width, int height, const std::string& pixelFormat);

std::vector<uint8_t> ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);

using zarn::test::Psnr;
