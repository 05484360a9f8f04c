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

#include "whole_job_bench.h"

#include <string>

namespace {

using namespace wholejob;

const Clip kClips[] = {
    {"DNxHD145_1080i", "size=1920x1080:rate=30000/1001", "-pix_fmt yuv422p -c:v dnxhd -b:v 145M -flags +ildct",
     "AVdn", 1920, 1080, 29.97},
    {"DVCProHD_1080i60", "size=1280x1080:rate=30000/1001", "-pix_fmt yuv422p -c:v dvvideo", "dvh6", 1920, 1080,
     29.97},
    {"DVCProHD_720p60", "size=960x720:rate=60000/1001", "-pix_fmt yuv422p -c:v dvvideo", "dvhp", 1280, 720, 59.94},
    {"ProRes422_1080", "size=1920x1080:rate=30000/1001", "-pix_fmt yuv422p10le -c:v prores_ks -profile:v standard",
     "apcn", 1920, 1080, 29.97},
};

CBenchFolder& Folder() {
  static CBenchFolder folder("zarn-extract-bench");
  return folder;
}

void TimeJob(benchmark::State& state, const Clip& clip, bool zarn) {
  const fs::path movie = Folder().Path() / (std::string(clip.name) + ".mov");
  const fs::path kemu = Folder().Path() / (std::string(clip.name) + ".kemu");
  const fs::path out = Folder().Path() / (std::string(clip.name) + (zarn ? "-zarn" : "-ffmpeg"));
  if (!Folder().Registered() || !MakeClip(Folder(), clip, movie, kemu)) {
    state.SkipWithError("cannot register the modules or make the clip");
    return;
  }
  fs::create_directories(out);
  TimeCommand(state, zarn ? std::string(ZARN_PROGRAM) + " extract " + Quote(kemu) + " --decode --out " + Quote(out) +
                                " 2>/dev/null"
                          : "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + Quote(movie) +
                                " -pix_fmt bgr24 -f rawvideo " + Quote(out / "video.bgr"));
}

}  // namespace

int main(int argc, char** argv) {
  return RunJobPairs<Clip>(argc, argv, "ZarnExtractDecode", kClips, TimeJob);
}
