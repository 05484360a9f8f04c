// zarn record DEVICE/CLIP --out TARGET.kemu [--automation | --markin TC --markout TC]: records a capture from the
// device into a KEMU file, as the engine does, through Wirelode's Transport object (record_job.h).
// With --automation the recording runs from the device's first frame until Ctrl-C (SIGINT), SIGTERM, SIGHUP or
// SIGPIPE, and so ends as a success; without it, those abandon the capture and the command exits as every
// command does on them (128 + the signal's number), the target keeping what was recorded before.
#include "capture_source.h"
#include "command.h"
#include "device_limits.h"
#include "record_job.h"

#include <objbase.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace engine {
namespace {

extern const Command kRecord;

int Run(const std::vector<std::string>& args) {
  RecordJob job;
  std::set<std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    const bool option = a == "--out" || a == "--automation" || a == "--markin" || a == "--markout";
    if (option && !given.insert(a).second) {
      return UsageError(kRecord, a + " given twice");
    } else if (a == "--out" && hasValue && args[i + 1].empty()) {
      return UsageError(kRecord, "--out \"\" names nothing to write");
    } else if (a == "--out" && hasValue) {
      job.target = args[++i];
    } else if (a == "--automation") {
      job.automation = true;
    } else if ((a == "--markin" || a == "--markout") && hasValue) {
      (a == "--markin" ? job.markIn : job.markOut) = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return UsageError(kRecord, "unknown option " + a);
    } else if (job.remote.empty()) {
      job.remote = a;
    } else {
      return UsageError(kRecord, "one device and clip only");
    }
  }
  if (job.remote.empty()) return UsageError(kRecord, "no DEVICE/CLIP");
  if (job.remote.find_first_of("/\\") == std::string::npos)
    return UsageError(kRecord, "the input is DEVICE/CLIP, not " + job.remote);
  if (job.target.empty()) return UsageError(kRecord, "no --out");
  if (job.automation && (!job.markIn.empty() || !job.markOut.empty()))
    return UsageError(kRecord, "--automation takes no marks: an automation record runs until it is stopped");
  if (const std::string problem = CaptureMarksProblem(job.markIn, job.markOut); !problem.empty())
    return UsageError(kRecord, problem);
  if (const int refused = RefuseUnreadWirelodeLimits(kRecord.name)) return refused;
  // A closed standard error must not become the first file the command (or the server, which inherits it)
  // opens, where progress lines would land.
  if (fcntl(STDERR_FILENO, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_WRONLY);
  CoInitialize(nullptr);
  const int result = RunRecording(job);
  CoUninitialize();
  return result;
}

const Command kRecord = {"record", Run};
const CCommandRegistrar g_record(kRecord);

}  // namespace
}  // namespace engine
