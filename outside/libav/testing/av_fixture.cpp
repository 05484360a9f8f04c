#include "av_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

CTestFolder::CTestFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zarn-codec-XXXXXX").string();
  if (mkdtemp(pattern.data())) m_path = pattern;
}

CTestFolder::~CTestFolder() {
  std::error_code ignored;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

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

std::string RunAndCapture(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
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

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { return Psnr(a, b, 1, 1); }

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t pixelBytes, size_t usedBytes) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % pixelBytes >= usedBytes) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
    ++count;
  }
  if (sum == 0) return 100;
  return 10 * std::log10(255.0 * 255.0 * count / sum);
}
