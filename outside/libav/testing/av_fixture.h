// Test helpers of the codec layers: fixtures made by the ffmpeg program in a temporary folder, and PSNR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A folder of its own for one test's fixtures, removed with everything in it.
class CTestFolder {
 public:
  CTestFolder();
  ~CTestFolder();
  CTestFolder(const CTestFolder&) = delete;
  CTestFolder& operator=(const CTestFolder&) = delete;
  std::string Path(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Runs "ffmpeg -y <arguments>" quietly; true when it exits with 0.
bool RunFfmpeg(const std::string& arguments);

// Runs "ffmpeg -y <arguments> <file>" into a temporary file and returns the file's bytes (empty on failure).
std::vector<uint8_t> FfmpegOutput(const std::string& arguments);

// "WIDTHxHEIGHT", as ffmpeg's size options take it.
std::string FrameSize(int width, int height);

// Writes one frame of ffmpeg's testsrc2 pattern as raw pixels of the pixel format to path.
bool MakeTestPicture(const std::string& path, int width, int height, const std::string& pixelFormat);

// Runs a shell command and returns what it writes to standard output and standard error.
std::string RunAndCapture(const std::string& command);

std::vector<uint8_t> ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);

// PSNR in dB of two equally long byte pictures (8-bit samples); 100 for identical ones.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The same over the bytes of the pixels whose byte index modulo pixelBytes is below usedBytes (BGRx: 4, 3).
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t pixelBytes, size_t usedBytes);
