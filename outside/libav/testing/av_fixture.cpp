#include "av_fixture.h"

#include <cstdlib>
#include <fstream>

bool RunFfmpeg(const std::string& arguments) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments;
  return std::system(command.c_str()) == 0;
}

std::vector<uint8_t> FfmpegOutput(const std::string& arguments) {
  CTestFolder folder;
  const std::string path = folder.Path("output");
  if (!RunFfmpeg(arguments + " " + path)) return {};
  return ReadWholeFile(path);
}

std::string FrameSize(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

bool MakeTestPicture(const std::string& path, int width, int height, const std::string& pixelFormat) {
  return RunFfmpeg("-f lavfi -i testsrc2=s=" + FrameSize(width, height) + " -frames:v 1 -pix_fmt " + pixelFormat +
                   " -f rawvideo " + path);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}
