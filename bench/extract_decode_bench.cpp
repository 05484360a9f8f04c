// Whole decode jobs: `zarn extract --decode` of a KEMU file (Kemusource -> decompressor -> dump sink) against the
// ffmpeg command line decoding the same frames from a movie into BGR24 (`ffmpeg -i clip.mov -pix_fmt bgr24 -f
// rawvideo OUT`), for DNxHD, DVCPRO HD at 1080 and 720 lines and ProRes: 120 frames with PCM audio each, made by
// ffmpeg when the benchmark starts, written to a tmpfs folder where there is one.
//
// Both programs run as child processes, one repetition after another in random order, so that a machine shared
// with other work loads both sides alike. Each side prints frames per second; the ratios after the table are
// ffmpeg's time over ours (above 1: ours is faster). Registry and settings are the benchmark's own, with
// defaults. ZARN_BENCH_FOLDER names a folder to keep the clips and outputs in, for profiling.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"
#include "testsupport/KemuStreamBuilder.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef ZARN_PROGRAM
#error ZARN_PROGRAM names the zarn program
#endif

namespace {

namespace fs = std::filesystem;
using zarn::test::Bytes;

constexpr int kFrames = 120;
constexpr int kRepetitions = 5;

struct Clip {
  const char* name;
  const char* source;   // lavfi test source: coded size and rate
  const char* encode;   // ffmpeg video options
  const char* codec;    // KEMU codec code
  uint32_t width, height;   // the display raster the KEMU track announces
  double frameRate;
};

const Clip kClips[] = {
    {"DNxHD145_1080i", "size=1920x1080:rate=30000/1001", "-pix_fmt yuv422p -c:v dnxhd -b:v 145M -flags +ildct",
     "AVdn", 1920, 1080, 29.97},
    {"DVCProHD_1080i60", "size=1280x1080:rate=30000/1001", "-pix_fmt yuv422p -c:v dvvideo", "dvh6", 1920, 1080,
     29.97},
    {"DVCProHD_720p60", "size=960x720:rate=60000/1001", "-pix_fmt yuv422p -c:v dvvideo", "dvhp", 1280, 720, 59.94},
    {"ProRes422_1080", "size=1920x1080:rate=30000/1001", "-pix_fmt yuv422p10le -c:v prores_ks -profile:v standard",
     "apcn", 1920, 1080, 29.97},
};

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

Bytes ReadWholeFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The folder of the clips, the outputs and the registry: on tmpfs where there is one, so that neither side
// waits for a disk.
class CBenchFolder {
 public:
  CBenchFolder() {
    if (const char* kept = std::getenv("ZARN_BENCH_FOLDER")) {
      m_path = kept;
      m_keep = true;
    } else {
      const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
      m_path = base / ("zarn-extract-bench-" + std::to_string(getpid()));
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

CBenchFolder& Folder() {
  static CBenchFolder folder;
  return folder;
}

// The movie for ffmpeg and a KEMU file of the same coded frames and samples for zarn; false when ffmpeg fails.
bool MakeClip(const Clip& clip, const fs::path& movie, const fs::path& kemu) {
  if (fs::exists(movie) && fs::exists(kemu)) return true;
  const fs::path parts = Folder().Path() / (std::string(clip.name) + "-parts");
  fs::create_directories(parts);
  const double seconds = kFrames / clip.frameRate;
  const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
  const std::string sine = "sine=frequency=1000:sample_rate=48000:duration=" + std::to_string(seconds);
  if (!Run(ffmpeg + "-f lavfi -i testsrc2=" + clip.source + " -f lavfi -i " + sine + " -frames:v " +
           std::to_string(kFrames) + " " + clip.encode + " -c:a pcm_s16le -ac 2 " + Quote(movie)) ||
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
  for (int i = 1; i <= kFrames; ++i) {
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

// Runs the command once per iteration; fps from the wall-clock time of the runs.
void TimeCommand(benchmark::State& state, const Clip& clip, bool zarn) {
  const fs::path movie = Folder().Path() / (std::string(clip.name) + ".mov");
  const fs::path kemu = Folder().Path() / (std::string(clip.name) + ".kemu");
  const fs::path out = Folder().Path() / (std::string(clip.name) + (zarn ? "-zarn" : "-ffmpeg"));
  if (!Folder().Registered() || !MakeClip(clip, movie, kemu)) {
    state.SkipWithError("cannot register the modules or make the clip");
    return;
  }
  fs::create_directories(out);
  const std::string command =
      zarn ? std::string(ZARN_PROGRAM) + " extract " + Quote(kemu) + " --decode --out " + Quote(out) + " 2>/dev/null"
           : "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + Quote(movie) + " -pix_fmt bgr24 -f rawvideo " +
                 Quote(out / "video.bgr");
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
  state.counters["fps"] = seconds > 0 ? kFrames * static_cast<double>(state.iterations()) / seconds : 0;
}

void Register() {
  for (const Clip& clip : kClips) {
    for (bool zarn : {true, false}) {
      const std::string name = std::string(zarn ? "ZarnExtractDecode/" : "FfmpegCommandLine/") + clip.name;
      benchmark::RegisterBenchmark(name.c_str(), TimeCommand, clip, zarn)
          ->Iterations(1)
          ->Repetitions(kRepetitions)
          ->ReportAggregatesOnly(true)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of both sides in random order, unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  Register();
  return RunBenchmarksWithRatios(count, args.data(), [](const CRatioReporter& reporter) {
    std::printf("ffmpeg's time over ours (median of %d runs; above 1 ours is faster):\n", kRepetitions);
    for (const Clip& clip : kClips) {
      const std::string ours = std::string("ZarnExtractDecode/") + clip.name + "_median";
      const std::string reference = std::string("FfmpegCommandLine/") + clip.name + "_median";
      if (const double ratio = reporter.Ratio(reference, ours)) std::printf("  %s: %.2f\n", clip.name, ratio);
    }
  });
}
