// zarn sample --out CLIP.kemu: writes the device's sample clip (sample_clip.h), a clip the device simulator
// serves, so that a capture or a record can be tried without a device.
#include "command.h"
#include "job_runner.h"
#include "sample_clip.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace engine {
namespace {

extern const Command kSample;

int Run(const std::vector<std::string>& args) {
  std::string out;
  bool given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && given) {
      return UsageError(kSample, "--out given twice");
    } else if (args[i] == "--out" && i + 1 < args.size() && args[i + 1].empty()) {
      return UsageError(kSample, "--out \"\" names nothing to write");
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      given = true;
      out = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      return UsageError(kSample, "unknown option or missing value: " + args[i]);
    } else {
      return UsageError(kSample, "takes no input, only --out: the sample is made, not read");
    }
  }
  if (out.empty()) return UsageError(kSample, "no --out");
  CJobRunner job("zarn sample");
  std::error_code ec;
  if (std::filesystem::is_directory(out, ec)) return job.Fail("cannot write " + out, "it is a folder");
  const std::filesystem::path folder = std::filesystem::absolute(out, ec).parent_path();
  if (!std::filesystem::is_directory(folder, ec)) return job.Fail("cannot write " + out, "no such folder");
  // A terminal's signal reaches ffmpeg as well and ends it: the half-made sample is removed, and a file
  // already at --out stays as it was.
  job.CatchSignals();
  std::string what, why;
  const bool made = WriteDeviceSampleClip(out, &what, &why);
  if (const int signal = job.WaitForSignal(0))
    return job.Interrupted(signal, out, made ? "the sample was written whole" : "no sample was made");
  if (!made) return job.Fail(what, why);
  std::fprintf(stderr, "zarn sample: wrote %s\n", out.c_str());
  return 0;
}

const Command kSample = {"sample", Run};
const CCommandRegistrar g_sample(kSample);

}  // namespace
}  // namespace engine
