// Whole conversions: `zarn convert` of a KEMU file (Kemusource -> (decompressor) -> Reelscribe with its compressor
// object) against the ffmpeg command line doing the same job from a movie of the same frames: a Direct Convert job
// against `ffmpeg -i clip.mov -c copy out.mov`, and encoding jobs against ffmpeg decoding and encoding with its
// own encoder of the codec. 120 frames with PCM audio each, made by ffmpeg when the benchmark starts, written to
// a tmpfs folder where there is one.
//
// Both programs run as child processes, one repetition after another in random order, so that a machine shared
// with other work loads both sides alike. Each side prints frames per second; the ratios after the table are
// ffmpeg's time over ours (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include "whole_job_bench.h"

#include <string>

namespace {

using namespace wholejob;

const Clip kDnxhd = {"DNxHD145_1080p", "size=1920x1080:rate=30000/1001", "-pix_fmt yuv422p -c:v dnxhd -b:v 145M",
                     "AVdn", 1920, 1080, 29.97};
const Clip kProRes = {"ProRes422_1080", "size=1920x1080:rate=30000/1001",
                      "-pix_fmt yuv422p10le -c:v prores_ks -profile:v standard", "apcn", 1920, 1080, 29.97};

struct Job {
  const char* name;
  const Clip* clip;
  const char* codec;    // zarn convert --codec
  const char* ffmpeg;   // the same job's ffmpeg output options
};

const Job kJobs[] = {
    {"DNxHD_DirectConvert", &kDnxhd, "DNxHD Direct Convert", "-c copy"},
    {"ProRes_DirectConvert", &kProRes, "Apple ProRes422 Direct Convert", "-c copy"},
    // The KEMU track's 29.97 picks the profile "HD 1080i 29.97": DNxHD 145 interlaced.
    {"ProRes_to_DNxHD", &kProRes, "DNxHD", "-pix_fmt yuv422p -c:v dnxhd -b:v 145M -flags +ildct -c:a copy"},
    {"DNxHD_to_DVCProHD", &kDnxhd, "DVCPRO HD", "-vf scale=1280:1080 -pix_fmt yuv422p -c:v dvvideo -c:a copy"},
};

CBenchFolder& Folder() {
  static CBenchFolder folder("zarn-convert-bench");
  return folder;
}

void TimeJob(benchmark::State& state, const Job& job, bool zarn) {
  const fs::path movie = Folder().Path() / (std::string(job.clip->name) + ".mov");
  const fs::path kemu = Folder().Path() / (std::string(job.clip->name) + ".kemu");
  const fs::path out = Folder().Path() / (std::string(job.name) + (zarn ? "-zarn.mov" : "-ffmpeg.mov"));
  if (!Folder().Registered() || !MakeClip(Folder(), *job.clip, movie, kemu)) {
    state.SkipWithError("cannot register the modules or make the clip");
    return;
  }
  TimeCommand(state, zarn ? std::string(ZARN_PROGRAM) + " convert " + Quote(kemu) + " --out " + Quote(out) +
                                " --codec '" + job.codec + "' 2>/dev/null"
                          : "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + Quote(movie) + " " + job.ffmpeg +
                                " " + Quote(out));
}

}  // namespace

int main(int argc, char** argv) {
  return RunJobPairs<Job>(argc, argv, "ZarnConvert", kJobs, TimeJob);
}
