// The image library next to libswscale doing the same work: cubic enlargement 1440x1080 -> 1920x1080,
// area downscale 1920x1080 -> 960x540 and the RGB -> BGR channel swap of a 1920x1080 frame.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "image_resize/image_library.h"
#include "ratio_reporter.h"

namespace {

std::vector<uint8_t> Frame(int width, int height) {
  std::vector<uint8_t> v(3 * static_cast<size_t>(width) * height);
  std::mt19937 rng(1);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

struct Job {
  int srcW, srcH, dstW, dstH;
};
constexpr Job kUpscale{1440, 1080, 1920, 1080};
constexpr Job kDownscale{1920, 1080, 960, 540};

void Ours(benchmark::State& state, Job job, ResizeInterpolation interpolation) {
  const auto src = Frame(job.srcW, job.srcH);
  std::vector<uint8_t> dst(3 * static_cast<size_t>(job.dstW) * job.dstH);
  CpuVariantIndex = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    const ImageStatus status = ResizeImage(src.data(), {job.srcW, job.srcH}, 3 * job.srcW, {0, 0, job.srcW, job.srcH},
                                           dst.data(), 3 * job.dstW, {job.dstW, job.dstH},
                                           static_cast<double>(job.dstW) / job.srcW,
                                           static_cast<double>(job.dstH) / job.srcH, interpolation);
    if (status != kImageOk) state.SkipWithError("ResizeImage failed");
    benchmark::DoNotOptimize(dst.data());
  }
  CpuVariantIndex = 0;
}

void Swscale(benchmark::State& state, Job job, int flags, AVPixelFormat out) {
  const auto src = Frame(job.srcW, job.srcH);
  std::vector<uint8_t> dst(3 * static_cast<size_t>(job.dstW) * job.dstH);
  SwsContext* context = sws_getContext(job.srcW, job.srcH, AV_PIX_FMT_RGB24, job.dstW, job.dstH, out, flags, nullptr,
                                       nullptr, nullptr);
  if (!context) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  const uint8_t* srcPlanes[1] = {src.data()};
  const int srcSteps[1] = {3 * job.srcW};
  uint8_t* dstPlanes[1] = {dst.data()};
  const int dstSteps[1] = {3 * job.dstW};
  for (auto _ : state) {
    sws_scale(context, srcPlanes, srcSteps, 0, job.srcH, dstPlanes, dstSteps);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(context);
}

void Reorder(benchmark::State& state) {
  const auto src = Frame(1920, 1080);
  std::vector<uint8_t> dst(src.size());
  const int32_t order[3] = {2, 1, 0};
  CpuVariantIndex = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    ReorderChannels(src.data(), 3 * 1920, dst.data(), 3 * 1920, {1920, 1080}, order);
    benchmark::DoNotOptimize(dst.data());
  }
  CpuVariantIndex = 0;
}

void CubicOurs(benchmark::State& s) { Ours(s, kUpscale, kResizeCubic); }
void CubicSwscale(benchmark::State& s) { Swscale(s, kUpscale, SWS_BICUBIC, AV_PIX_FMT_RGB24); }
void SuperSampleOurs(benchmark::State& s) { Ours(s, kDownscale, kResizeSuperSample); }
void SuperSampleSwscale(benchmark::State& s) { Swscale(s, kDownscale, SWS_AREA, AV_PIX_FMT_RGB24); }
void ReorderSwscale(benchmark::State& s) { Swscale(s, {1920, 1080, 1920, 1080}, SWS_POINT, AV_PIX_FMT_BGR24); }

BENCHMARK(CubicOurs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(CubicSwscale)->Unit(benchmark::kMillisecond);
BENCHMARK(SuperSampleOurs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(SuperSampleSwscale)->Unit(benchmark::kMillisecond);
BENCHMARK(Reorder)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(ReorderSwscale)->Unit(benchmark::kMillisecond);

void PrintRatios(const CRatioReporter& reporter) {
  const std::pair<const char*, const char*> pairs[] = {
      {"CubicOurs", "CubicSwscale"}, {"SuperSampleOurs", "SuperSampleSwscale"}, {"Reorder", "ReorderSwscale"}};
  for (const auto& [ours, reference] : pairs)
    for (int variant = 0; variant < 4; ++variant)
      if (const double ratio = reporter.Ratio(std::string(ours) + "/" + std::to_string(variant), reference))
        std::printf("%s variant %d / libswscale: %.2f\n", ours, variant, ratio);
}

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv, PrintRatios); }
