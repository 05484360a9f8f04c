// Movunpack's ProRes decoder next to plain libavcodec decoding and libswscale conversion of the same 1080-line
// frame into BGR24: at the coded size (1920x1080) and enlarged to the display size (1440x1080 -> 1920x1080).
// The frames are made by the ffmpeg program when the benchmark starts.
#include <benchmark/benchmark.h>

#include "Movunpack.h"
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

// One ProRes 422 frame of ffmpeg's test pattern; empty when ffmpeg fails.
Bytes ProResFrame(int width, int height) {
  const std::string path = "/tmp/zarn-movunpack-bench-" + std::to_string(getpid()) + ".prores";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=" + std::to_string(width) +
                              "x" + std::to_string(height) +
                              " -frames:v 1 -pix_fmt yuv422p10le -c:v prores_ks -f rawvideo " + path;
  Bytes frame;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(path, std::ios::binary);
    frame.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::remove(path.c_str());
  return frame;
}

const Bytes& Frame(int width) {
  static std::map<int, Bytes> frames;
  auto it = frames.find(width);
  if (it == frames.end()) it = frames.emplace(width, ProResFrame(width, 1080)).first;
  return it->second;
}

void Ours(benchmark::State& state, int codedWidth) {
  Bytes frame = Frame(codedWidth);
  HRESULT hr = S_OK;
  auto* filter = static_cast<CMovunpack*>(DecompressorFilter::CreateInstance(nullptr, &hr));
  if (!filter || FAILED(hr) || frame.empty()) {
    state.SkipWithError("no filter or no frame");
    return;
  }
  filter->NonDelegatingAddRef();
  {
    QuicktimeDecoder decoder;
    Bytes out(1920 * 1080 * 3);
    if (decoder.Init(filter, 0, 0, codedWidth, 1080, 1920, 1080) != S_OK) state.SkipWithError("Init failed");
    for (auto _ : state) {
      DWORD length = static_cast<DWORD>(out.size());
      if (decoder.DecodeSample(frame.data(), static_cast<DWORD>(frame.size()), out.data(), &length) != S_OK) {
        state.SkipWithError("DecodeSample failed");
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  filter->Release();
}

void Libav(benchmark::State& state, int codedWidth) {
  LibavDecodeToBgr24(state, AV_CODEC_ID_PRORES, Frame(codedWidth), 1920, 1080);
}

void OursSameSize(benchmark::State& s) { Ours(s, 1920); }
void LibavSameSize(benchmark::State& s) { Libav(s, 1920); }
void OursResized(benchmark::State& s) { Ours(s, 1440); }
void LibavResized(benchmark::State& s) { Libav(s, 1440); }

BENCHMARK(OursSameSize)->Unit(benchmark::kMillisecond);
BENCHMARK(LibavSameSize)->Unit(benchmark::kMillisecond);
BENCHMARK(OursResized)->Unit(benchmark::kMillisecond);
BENCHMARK(LibavResized)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, [](const CRatioReporter& reporter) {
    PrintRatioPairs(reporter, {{"OursSameSize", "LibavSameSize"}, {"OursResized", "LibavResized"}});
  });
}
