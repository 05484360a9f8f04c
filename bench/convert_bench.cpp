// Whole conversions: `zarn convert` of a KEMU file (Kemusource -> (decompressor) -> Reelscribe with its compressor
// object) against the ffmpeg command line doing the same job from a movie of the same frames: a Direct Convert job
// against `ffmpeg -i clip.mov -c copy out.mov` and against cp of the capture, and encoding jobs (SD from HD, HD)
// against ffmpeg decoding, scaling and encoding with its own encoder of the codec. 120 frames with PCM audio each
// (ZARN_BENCH_FRAMES sets another count), made by ffmpeg when the benchmark starts, written to a tmpfs folder
// where there is one.
//
// Both programs run as child processes, one repetition after another in random order, so that a machine shared
// with other work loads both sides alike. Each side prints frames per second; the ratios after the table are
// ffmpeg's time over ours (above 1: ours is faster).
//
// ZARN_BENCH_BASELINE names the zarn program of another build (its modules registered beside it, as its ./zarn
// register does): its Direct Convert jobs are timed too, against ffmpeg and against ours, so that a change to
// the Direct Convert path is measured against the build before it in the same run.
#include <benchmark/benchmark.h>

#include "whole_job_bench.h"

#include <cstdlib>
#include <string>
#include <utility>

namespace {

using namespace wholejob;

const Clip kDnxhd = {"DNxHD145_1080p", "size=1920x1080:rate=30000/1001", "-pix_fmt yuv422p -c:v dnxhd -b:v 145M",
                     "AVdn", 1920, 1080, 29.97};
const Clip kProRes = {"ProRes422_1080", "size=1920x1080:rate=30000/1001",
                      "-pix_fmt yuv422p10le -c:v prores_ks -profile:v standard", "apcn", 1920, 1080, 29.97};
const Clip kDvcproHd1080 = {"DVCProHD_1080i60", "size=1280x1080:rate=30000/1001",
                            "-pix_fmt yuv422p -c:v dvvideo -flags +ildct -field_order tt", "dvh6", 1920, 1080, 29.97};
const Clip kDvcproHd720 = {"DVCProHD_720p60", "size=960x720:rate=60000/1001", "-pix_fmt yuv422p -c:v dvvideo",
                           "dvhp", 1280, 720, 59.94};

struct Job {
  const char* name;
  const Clip* clip;
  const char* options;   // zarn convert's codec options
  const char* ffmpeg;    // the same job's ffmpeg output options
  bool copy = false;     // a Direct Convert job: also timed against cp of the capture
};

const Job kJobs[] = {
    {"DNxHD_DirectConvert", &kDnxhd, "--codec 'DNxHD Direct Convert'", "-c copy", true},
    {"ProRes_DirectConvert", &kProRes, "--codec 'Apple ProRes422 Direct Convert'", "-c copy", true},
    {"DVCProHD1080i60_DirectConvert", &kDvcproHd1080, "--codec 'DVCPRO HD Direct Convert'", "-c copy", true},
    {"DVCProHD720p60_DirectConvert", &kDvcproHd720, "--codec 'DVCPRO HD Direct Convert'", "-c copy", true},
    // SD encodes from HD: ffmpeg scales and encodes with its own encoder of the codec.
    {"DNxHD_to_DV_NTSC", &kDnxhd, "--codec DV --profile 'NTSC (720 x 480)'",
     "-vf scale=720:480 -pix_fmt yuv411p -c:v dvvideo -flags +ildct -c:a copy"},
    {"DNxHD_to_IMX30", &kDnxhd, "--codec IMX --profile 'NTSC (720 x 512)' --bitrate 30000000",
     "-vf scale=720:512 -pix_fmt yuv422p -c:v mpeg2video -g 1 -bf 0 -flags +ildct -b:v 30M -minrate 30M -maxrate 30M "
     "-bufsize 1001000 -c:a copy"},
    // HD encodes. The KEMU track's 29.97 picks the profile "HD 1080i 29.97": DNxHD 145 interlaced.
    {"ProRes_to_DNxHD", &kProRes, "--codec DNxHD",
     "-pix_fmt yuv422p -c:v dnxhd -b:v 145M -flags +ildct -c:a copy"},
    {"DNxHD_to_DVCProHD", &kDnxhd, "--codec 'DVCPRO HD'",
     "-vf scale=1280:1080 -pix_fmt yuv422p -c:v dvvideo -c:a copy"},
};

CBenchFolder& Folder() {
  static CBenchFolder folder("zarn-convert-bench");
  return folder;
}

fs::path ClipPath(const Job& job, const char* extension) {
  return Folder().Path() / (std::string(job.clip->name) + extension);
}

bool MakeJobClip(benchmark::State& state, const Job& job) {
  if (Folder().Registered() && MakeClip(Folder(), *job.clip, ClipPath(job, ".mov"), ClipPath(job, ".kemu")))
    return true;
  state.SkipWithError("cannot register the modules or make the clip");
  return false;
}

std::string ConvertCommand(const std::string& program, const Job& job, const fs::path& out) {
  return program + " convert " + Quote(ClipPath(job, ".kemu")) + " --out " + Quote(out) + " " + job.options +
         " 2>/dev/null";
}

void TimeJob(benchmark::State& state, const Job& job, bool zarn) {
  const fs::path out = Folder().Path() / (std::string(job.name) + (zarn ? "-zarn.mov" : "-ffmpeg.mov"));
  if (!MakeJobClip(state, job)) return;
  TimeCommand(state, zarn ? ConvertCommand(ZARN_PROGRAM, job, out)
                          : "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + Quote(ClipPath(job, ".mov")) +
                                " " + job.ffmpeg + " " + Quote(out));
}

// The baseline program runs with its own registry, beside ours.
const char* BaselineProgram() { return std::getenv("ZARN_BENCH_BASELINE"); }

void TimeBaseline(benchmark::State& state, const Job* job) {
  if (!MakeJobClip(state, *job)) return;
  const fs::path registry = Folder().Path() / "baseline-registry.reg";
  static const bool registered =
      std::system(("ZARN_REGISTRY=" + Quote(registry) + " " + BaselineProgram() + " register >/dev/null 2>&1").c_str()) == 0;
  if (!registered) return state.SkipWithError("cannot register the baseline build's modules");
  TimeCommand(state, "ZARN_REGISTRY=" + Quote(registry) + " " +
                         ConvertCommand(BaselineProgram(), *job,
                                        Folder().Path() / (std::string(job->name) + "-baseline.mov")));
}

// A Direct Convert job moves the capture's bytes into the movie: cp of the capture is the rate it could reach.
void TimeCopy(benchmark::State& state, const Job* job) {
  if (!MakeJobClip(state, *job)) return;
  TimeCommand(state, "cp " + Quote(ClipPath(*job, ".kemu")) + " " +
                         Quote(Folder().Path() / (std::string(job->name) + "-copy.kemu")));
}

void PrintBaselineRatios(const CRatioReporter& reporter) {
  if (!BaselineProgram()) return;
  std::printf("The baseline build (%s) against ffmpeg and against ours (times over; above 1 the first is faster):\n",
              BaselineProgram());
  for (const Job& job : kJobs) {
    if (!job.copy) continue;
    const std::string baseline = std::string("BaselineConvert/") + job.name + "_median";
    const double overFfmpeg = reporter.Ratio(std::string("FfmpegCommandLine/") + job.name + "_median", baseline);
    const double oursOverBaseline = reporter.Ratio(baseline, std::string("ZarnConvert/") + job.name + "_median");
    if (overFfmpeg == 0 && oursOverBaseline == 0) continue;   // not run
    std::printf("  %s: ffmpeg over baseline %.2f, baseline over ours %.2f\n", job.name, overFfmpeg, oursOverBaseline);
  }
}

void PrintCopyRates(const CRatioReporter& reporter) {
  PrintBaselineRatios(reporter);
  std::printf("Direct Convert against cp of the capture (MB/s, median; ours over cp's):\n");
  for (const Job& job : kJobs) {
    if (!job.copy) continue;
    std::error_code ec;
    const double megabytes = static_cast<double>(fs::file_size(ClipPath(job, ".kemu"), ec)) / 1e6;
    const double ours = reporter.Time(std::string("ZarnConvert/") + job.name + "_median");
    const double cp = reporter.Time(std::string("CopyCommand/") + job.name + "_median");
    if (ec || ours <= 0 || cp <= 0) continue;
    // Times are in milliseconds.
    std::printf("  %s: %.0f MB/s, cp %.0f MB/s, %.2f\n", job.name, megabytes * 1000 / ours, megabytes * 1000 / cp,
                cp / ours);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each Direct Convert job is timed against cp, and against the baseline build when one is named.
  for (const Job& job : kJobs) {
    if (!job.copy) continue;
    using Timer = void (*)(benchmark::State&, const Job*);
    const std::pair<const char*, Timer> timers[] = {{"CopyCommand/", TimeCopy}, {"BaselineConvert/", TimeBaseline}};
    for (const auto& [prefix, time] : timers) {
      if (time == TimeBaseline && !BaselineProgram()) continue;
      benchmark::RegisterBenchmark((std::string(prefix) + job.name).c_str(), time, &job)
          ->Iterations(1)
          ->Repetitions(kRepetitions)
          ->ReportAggregatesOnly(true)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return RunJobPairs<Job>(argc, argv, "ZarnConvert", kJobs, TimeJob, PrintCopyRates);
}
