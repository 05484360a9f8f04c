// What the benchmarks of whole jobs share: clips of coded frames with PCM audio, made by ffmpeg when a benchmark
// starts, as a movie for the ffmpeg command line and as a KEMU file of the same frames and samples for zarn; a
// folder of the benchmark's own (on tmpfs where there is one) with its own registry; and the timing of one
// command per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include "ratio_reporter.h"
#include "testsupport/KemuStreamBuilder.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef ZARN_PROGRAM
#error ZARN_PROGRAM names the zarn program
#endif

namespace wholejob {

namespace fs = std::filesystem;
using zarn::test::Bytes;

constexpr int kDefaultFrames = 120;
constexpr int kRepetitions = 5;

// Frames per clip: ZARN_BENCH_FRAMES, else kDefaultFrames (the table was measured on 600).
inline int Frames() {
  static const int frames = [] {
    const char* text = std::getenv("ZARN_BENCH_FRAMES");
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : kDefaultFrames;
  }();
  return frames;
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  file >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

struct Clip {
  const char* name;
  const char* source;   // lavfi test source: coded size and rate
  const char* encode;   // ffmpeg video options
  const char* codec;    // KEMU codec code
  uint32_t width, height;   // the display raster the KEMU track announces
  double frameRate;
};

inline bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

inline Bytes ReadWholeFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The folder of the clips, the outputs and the registry: on tmpfs where there is one, so that neither side
// waits for a disk. ZARN_BENCH_FOLDER names a folder to keep them in, for profiling.
class CBenchFolder {
 public:
  explicit CBenchFolder(const std::string& prefix) {
    if (const char* kept = std::getenv("ZARN_BENCH_FOLDER")) {
      m_path = kept;
      m_keep = true;
    } else {
      const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
      m_path = base / (prefix + "-" + std::to_string(getpid()));
    }
    fs::create_directories(m_path);
    setenv("ZARN_REGISTRY", (m_path / "registry.reg").c_str(), 1);
    m_registered = Run(std::string(ZARN_PROGRAM) + " register >/dev/null");
  }
  ~CBenchFolder() {
    std::error_code ec;
    if (!m_keep) fs::remove_all(m_path, ec);
  }
  const fs::path& Path() const { return m_path; }
  bool Registered() const { return m_registered; }

 private:
  fs::path m_path;
  bool m_keep = false;
  bool m_registered = false;
};

// The movie for ffmpeg and a KEMU file of the same coded frames and samples for zarn; false when ffmpeg fails.
inline bool MakeClip(const CBenchFolder& folder, const Clip& clip, const fs::path& movie, const fs::path& kemu) {
  if (fs::exists(movie) && fs::exists(kemu)) return true;
  const fs::path parts = folder.Path() / (std::string(clip.name) + "-parts");
  fs::create_directories(parts);
  const int frames = Frames();
  const double seconds = frames / clip.frameRate;
  const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
  const std::string sine = "sine=frequency=1000:sample_rate=48000:duration=" + std::to_string(seconds);
  if (!Run(ffmpeg + "-f lavfi -i testsrc2=" + clip.source + " -f lavfi -i " + sine + " -frames:v " +
           std::to_string(frames) + " " + clip.encode + " -c:a pcm_s16le -ac 2 " + Quote(movie)) ||
      !Run(ffmpeg + "-i " + Quote(movie) + " -map 0:v -c copy -f image2 " + Quote(parts / "%04d.bin")) ||
      !Run(ffmpeg + "-i " + Quote(movie) + " -map 0:a -f s16le " + Quote(parts / "audio.raw")))
    return false;

  zarn::test::KemuVideoTrackDesc video;
  video.codec = clip.codec;
  video.width = clip.width;
  video.height = clip.height;
  video.frameRate = clip.frameRate;
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack(video).AddAudioTrack({});
  const Bytes audio = ReadWholeFile(parts / "audio.raw");
  constexpr size_t kSampleBytes = 4;   // stereo 16-bit
  size_t audioAt = 0;
  for (int i = 1; i <= frames; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.bin", i);
    const Bytes frame = ReadWholeFile(parts / name);
    if (frame.empty()) return false;
    builder.AddVideoFrame(frame);
    // The samples up to the end of this frame's time, as a capture interleaves them.
    const size_t end = std::min(audio.size(), static_cast<size_t>(std::llround(i * 48000.0 / clip.frameRate)) *
                                                  kSampleBytes);
    if (end > audioAt) builder.AddAudioFrame("p16s", Bytes(audio.begin() + audioAt, audio.begin() + end));
    audioAt = std::max(audioAt, end);
  }
  builder.WriteFile(kemu);
  fs::remove_all(parts);
  return true;
}

// Runs the command once per iteration; frames per second from the wall-clock time of the runs.
inline void TimeCommand(benchmark::State& state, const std::string& command) {
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Run(command);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("the command failed");
      return;
    }
  }
  state.counters["fps"] = seconds > 0 ? Frames() * static_cast<double>(state.iterations()) / seconds : 0;
}

// Registers ours/NAME and FfmpegCommandLine/NAME for every job (anything with a name), runs the repetitions of
// both sides in random order unless the command line says otherwise, and prints ffmpeg's time over ours with
// the load of the machine before and after. printMore, when given, prints what else the benchmark measured.
template <class Job>
int RunJobPairs(int argc, char** argv, const char* ours, std::span<const Job> jobs,
                void (*time)(benchmark::State&, const Job&, bool zarn),
                std::function<void(const CRatioReporter&)> printMore = {}) {
  const std::string loadBefore = LoadAverage();
  for (const Job& job : jobs) {
    for (bool zarn : {true, false}) {
      const std::string name = std::string(zarn ? ours : "FfmpegCommandLine") + "/" + job.name;
      benchmark::RegisterBenchmark(name.c_str(), time, job, zarn)
          ->Iterations(1)
          ->Repetitions(kRepetitions)
          ->ReportAggregatesOnly(true)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  return RunBenchmarksWithRatios(count, args.data(), [&](const CRatioReporter& reporter) {
    std::printf("%d frames per clip; load average before %s, after %s\n", Frames(), loadBefore.c_str(),
                LoadAverage().c_str());
    std::printf("ffmpeg's time over ours (median of %d runs; above 1 ours is faster):\n", kRepetitions);
    for (const Job& job : jobs) {
      const std::string mine = std::string(ours) + "/" + job.name + "_median";
      const std::string reference = std::string("FfmpegCommandLine/") + job.name + "_median";
      if (const double ratio = reporter.Ratio(reference, mine)) std::printf("  %s: %.2f\n", job.name, ratio);
    }
    if (printMore) printMore(reporter);
  });
}

}  // namespace wholejob
