// zarn capture DEVICE/CLIP --out OUTPUT.mov --codec NAME [movie options as zarn convert] [--markin TC --markout TC]
// zarn capture DEVICE/CLIP --out DIR --extract [--decode] [--markin TC --markout TC]
// A live capture from the device through Wiresource, as the engine runs one: into a movie through Reelscribe (the
// graph and messages of `zarn convert`), or with --extract into the files of `zarn extract`. DEVICE is the
// device's DNS-SD name or its IPv4 address; the first four characters of CLIP choose the stream type. Without
// marks the device sends ten seconds. A capture that fails on the way keeps what arrived and names the failure.
#include "capture_source.h"
#include "command.h"
#include "conversion_job.h"
#include "device_limits.h"
#include "extract_job.h"

#include <cstdio>
#include <string>
#include <vector>

namespace engine {
namespace {

extern const Command kCapture;

struct Options : ConversionOptions {
  CaptureJob job;
  bool extract = false;
  bool decode = false;
};

int Usage(const std::string& problem) { return UsageError(kCapture, problem); }

int Run(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string problem;
    if (const int taken = ParseConversionOption(args, &i, &o, &problem)) {
      if (taken < 0) return Usage(problem);
    } else if ((a == "--markin" || a == "--markout" || a == "--extract" || a == "--decode") &&
               !o.given.insert(a).second) {
      return Usage(a + " given twice");
    } else if ((a == "--markin" || a == "--markout") && i + 1 < args.size()) {
      (a == "--markin" ? o.job.markIn : o.job.markOut) = args[++i];
    } else if (a == "--extract") {
      o.extract = true;
    } else if (a == "--decode") {
      o.decode = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option or missing value: " + a);
    } else if (o.job.remote.empty()) {
      o.job.remote = a;
    } else {
      return Usage("one device and clip only");
    }
  }
  if (o.job.remote.empty()) return Usage("no DEVICE/CLIP");
  if (o.job.remote.find_first_of("/\\") == std::string::npos)
    return Usage("the input is DEVICE/CLIP, not " + o.job.remote);
  if (o.out.empty()) return Usage("no --out");
  if (const std::string problem = CaptureMarksProblem(o.job.markIn, o.job.markOut); !problem.empty())
    return Usage(problem);
  if (o.extract) {
    if (!o.codec.empty() || !o.profile.empty() || o.bitRate || o.fastStart || o.audio != "pcm")
      return Usage("--extract writes files, not a movie: it takes no movie options");
  } else {
    if (o.decode) return Usage("--decode goes with --extract");
    if (o.codec.empty()) return Usage("no --codec");
  }
  if (const int refused = RefuseUnreadWiresourceLimits(kCapture.name)) return refused;
  CoInitialize(nullptr);
  const JobSource source = CaptureJobSource(o.job);
  const int result =
      o.extract ? RunExtraction("zarn capture", source, o.out, o.decode) : RunConversion("zarn capture", o, source);
  CoUninitialize();
  return result;
}

const Command kCapture = {"capture", Run};
const CCommandRegistrar g_capture(kCapture);

}  // namespace
}  // namespace engine
