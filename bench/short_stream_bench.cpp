// `zarn convert` of a capture whose one stream ends early (a dropped audio feed, or video that stops first)
// against the same capture with both streams whole: 300 frames of DNxHD 1080 at 29.97 with stereo PCM, the
// DNxHD Direct Convert job. A stream that has ended must cost the job nothing: the printed ratios are each
// early-ending job's time over the whole one's (the aim: at most 1.5).
//
// The clips repeat 30 frames that ffmpeg makes when the benchmark starts, in a tmpfs folder where there is one.
#include <benchmark/benchmark.h>

#include "whole_job_bench.h"

#include <string>

namespace {

using namespace wholejob;

constexpr int kClipFrames = 300;
constexpr int kDistinctFrames = 30;
constexpr double kRate = 30000.0 / 1001;
constexpr size_t kSampleBytes = 4;   // stereo 16-bit

struct Variant {
  const char* name;
  int videoFrames;
  int audioFrames;   // frames' worth of samples
};

const Variant kVariants[] = {
    {"BothStreamsWhole", kClipFrames, kClipFrames},
    {"AudioEndsAfter5Frames", kClipFrames, 5},
    {"VideoEndsAfter5Frames", 5, kClipFrames},
};

CBenchFolder& Folder() {
  static CBenchFolder folder("zarn-short-stream-bench");
  return folder;
}

size_t SampleBytesBefore(int frames) {
  return static_cast<size_t>(std::llround(frames * 48000.0 / kRate)) * kSampleBytes;
}

// The variant's KEMU file: frames and samples interleaved as a capture writes them, each stream stopping at its
// own length.
bool MakeVariant(const Variant& variant, const fs::path& kemu) {
  if (fs::exists(kemu)) return true;
  const fs::path parts = Folder().Path() / "parts";
  if (!fs::exists(parts / "audio.raw")) {
    fs::create_directories(parts);
    const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    const double seconds = kClipFrames / kRate + 1;
    if (!Run(ffmpeg + "-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v " +
             std::to_string(kDistinctFrames) + " -pix_fmt yuv422p -c:v dnxhd -b:v 145M -f image2 " +
             Quote(parts / "%04d.bin")) ||
        !Run(ffmpeg + "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=" + std::to_string(seconds) +
             " -ac 2 -f s16le " + Quote(parts / "audio.raw")))
      return false;
  }
  std::vector<Bytes> frames;
  for (int i = 1; i <= kDistinctFrames; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.bin", i);
    frames.push_back(ReadWholeFile(parts / name));
    if (frames.back().empty()) return false;
  }
  const Bytes audio = ReadWholeFile(parts / "audio.raw");
  zarn::test::KemuVideoTrackDesc video;
  video.codec = "AVdn";
  video.width = 1920;
  video.height = 1080;
  video.frameRate = 29.97;
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack(video).AddAudioTrack({});
  for (int i = 0; i < std::max(variant.videoFrames, variant.audioFrames); ++i) {
    if (i < variant.videoFrames) builder.AddVideoFrame(frames[static_cast<size_t>(i % kDistinctFrames)]);
    const size_t from = std::min(audio.size(), SampleBytesBefore(i)), to = std::min(audio.size(), SampleBytesBefore(i + 1));
    if (i < variant.audioFrames && to > from)
      builder.AddAudioFrame("p16s", Bytes(audio.begin() + static_cast<long>(from), audio.begin() + static_cast<long>(to)));
  }
  builder.WriteFile(kemu);
  return true;
}

void TimeVariant(benchmark::State& state, const Variant& variant) {
  const fs::path kemu = Folder().Path() / (std::string(variant.name) + ".kemu");
  const fs::path out = Folder().Path() / (std::string(variant.name) + ".mov");
  if (!Folder().Registered() || !MakeVariant(variant, kemu)) {
    state.SkipWithError("cannot register the modules or make the clip");
    return;
  }
  const std::string command = std::string(ZARN_PROGRAM) + " convert " + Quote(kemu) + " --out " + Quote(out) +
                              " --codec 'DNxHD Direct Convert' 2>/dev/null";
  for (auto _ : state) {
    if (!Run(command)) {
      state.SkipWithError("the command failed");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Variant& variant : kVariants)
    benchmark::RegisterBenchmark((std::string("ZarnConvert/") + variant.name).c_str(), TimeVariant, variant)
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  return RunBenchmarksWithRatios(argc, argv, [](const CRatioReporter& reporter) {
    std::printf("time over the whole capture's (median of %d runs; the aim is at most 1.5):\n", kRepetitions);
    const std::string whole = std::string("ZarnConvert/") + kVariants[0].name + "_median";
    for (const Variant& variant : kVariants)
      if (variant.name != kVariants[0].name)
        if (const double ratio = reporter.Ratio(std::string("ZarnConvert/") + variant.name + "_median", whole))
          std::printf("  %s: %.2f\n", variant.name, ratio);
  });
}
