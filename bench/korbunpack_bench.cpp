// Korbunpack's DNxHD decoder next to plain libavcodec decoding and libswscale conversion of the same frame into
// BGR24: a 1920x1080 frame (ID 1237) and a 1280x720 one (ID 1252). The frames are made by the ffmpeg program
// when the benchmark starts.
#include <benchmark/benchmark.h>

#include "DNxHDDecoder.h"
#include "libav_decode_reference.h"
#include "ratio_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

struct Raster {
  int width, height;
  const char* bitRate;   // picks the compression ID
  DWORD compressionId;
};
constexpr Raster k1080 = {1920, 1080, "115M", 1237};
constexpr Raster k720 = {1280, 720, "60M", 1252};

// One DNxHD frame of ffmpeg's test pattern; empty when ffmpeg fails.
Bytes DNxHDFrame(const Raster& r) {
  const std::string path = "/tmp/zarn-korbunpack-bench-" + std::to_string(getpid()) + ".dnxhd";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=" + std::to_string(r.width) +
                              "x" + std::to_string(r.height) + " -frames:v 1 -pix_fmt yuv422p -b:v " + r.bitRate +
                              " -c:v dnxhd -f rawvideo " + path;
  Bytes frame;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(path, std::ios::binary);
    frame.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::remove(path.c_str());
  return frame;
}

const Bytes& Frame(const Raster& r) {
  static std::map<DWORD, Bytes> frames;
  auto it = frames.find(r.compressionId);
  if (it == frames.end()) it = frames.emplace(r.compressionId, DNxHDFrame(r)).first;
  return it->second;
}

// The decoder tells its filter the frame size; here nobody needs it.
struct NoFilter {
  HRESULT SetFrameSize(DWORD, DWORD) { return S_OK; }
};

void Ours(benchmark::State& state, const Raster& r) {
  Bytes frame = Frame(r);
  NoFilter filter;
  DNxHDDecoder decoder;
  if (frame.empty() || decoder.Init(&filter, 0, r.compressionId) != S_OK) {
    state.SkipWithError("no frame or Init failed");
    return;
  }
  Bytes out(static_cast<size_t>(r.width) * r.height * 3);
  for (auto _ : state) {
    DWORD length = static_cast<DWORD>(out.size());
    if (decoder.DecodeSample(frame.data(), static_cast<DWORD>(frame.size()), out.data(), &length) != S_OK) {
      state.SkipWithError("DecodeSample failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void Libav(benchmark::State& state, const Raster& r) {
  LibavDecodeToBgr24(state, AV_CODEC_ID_DNXHD, Frame(r), r.width, r.height);
}

void Ours1080(benchmark::State& s) { Ours(s, k1080); }
void Libav1080(benchmark::State& s) { Libav(s, k1080); }
void Ours720(benchmark::State& s) { Ours(s, k720); }
void Libav720(benchmark::State& s) { Libav(s, k720); }

BENCHMARK(Ours1080)->Unit(benchmark::kMillisecond);
BENCHMARK(Libav1080)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours720)->Unit(benchmark::kMillisecond);
BENCHMARK(Libav720)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, [](const CRatioReporter& reporter) {
    PrintRatioPairs(reporter, {{"Ours1080", "Libav1080"}, {"Ours720", "Libav720"}});
  });
}
