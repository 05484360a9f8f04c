// zarn record DEVICE/CLIP --out TARGET.kemu [--automation] [--markin TC --markout TC]: records a capture from
// the device into a KEMU file, as the engine does, through Wirelode's Transport object in a server process of
// its own: the job goes over as XML, the capture starts, and the command follows the target as it grows
// (frames written, data rate) until the server has finished the capture and ended, or the capture fails.
// With --automation the recording runs from the start until Ctrl-C (SIGINT) or SIGTERM; without it, those
// abandon the capture.
#include "capture_source.h"
#include "command.h"
#include "job_runner.h"
#include "job_source.h"
#include "kemu_file_watch.h"
#include "transport_client.h"

#include <objbase.h>

#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace engine {
namespace {

extern const Command kRecord;
constexpr DWORD kPollMs = 100;

std::atomic<int> g_signal{0};

void OnSignal(int signal) { g_signal.store(signal); }

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::u16string XmlEscaped(const std::string& text) { return win32::Utf8ToWide(XmlEscape(text)); }

struct RecordJob {
  std::string remote;
  std::string target;
  bool automation = false;
  std::string markIn, markOut;
};

std::u16string JobDocument(const RecordJob& job) {
  std::u16string label;
  if (!job.markIn.empty()) label += u"<markin>" + XmlEscaped(job.markIn) + u"</markin>";
  if (!job.markOut.empty()) label += u"<markout>" + XmlEscaped(job.markOut) + u"</markout>";
  if (job.automation) label += u"<automation>true</automation>";
  return u"<job><file path=\"" + XmlEscaped(job.remote) + u"\"/><label>" + label + u"</label></job>";
}

std::string ProgressReport(const CKemuFileWatch& watch, double seconds) {
  char line[128];
  const double megabytes = static_cast<double>(watch.FrameBytes()) / 1e6;
  std::snprintf(line, sizeof line, "%" PRIu64 " frames written, %.2f MB/s", watch.VideoFrames(),
                seconds > 0 ? megabytes / seconds : 0.0);
  return line;
}

int Record(const RecordJob& job) {
  CJobRunner runner("zarn record");
  CTransportClient transport;
  HRESULT hr = transport.Create();
  if (FAILED(hr)) return runner.Fail("cannot start the capture server (run `zarn register` first)", Hex(hr));
  std::error_code ec;
  const std::string target = std::filesystem::absolute(job.target, ec).string();
  transport.SetFile(JobDocument(job));
  hr = transport.Transport(win32::Utf8ToWide(target));
  if (FAILED(hr)) {
    const std::string why = transport.Error();
    transport.Terminate();
    return runner.Fail(target, (why.empty() ? "the capture did not start" : why) + " (" + Hex(hr) + ")");
  }
  if (job.automation) transport.StartStream();

  CKemuFileWatch watch(target);
  CProgressMeter meter("recording", [&watch](double seconds) { return ProgressReport(watch, seconds); });
  const auto fail = [&](const std::string& why) {
    meter.Finish();
    return runner.Fail(target, why);
  };
  bool stopped = false;
  for (;;) {
    if (const int signal = g_signal.exchange(0)) {
      if (!job.automation) {
        transport.Terminate();
        return fail(signal == SIGINT ? "interrupted" : "terminated");
      }
      if (!stopped) transport.StopStream();
      stopped = true;
    }
    LONG started = 0;
    hr = transport.IsFileStarted(&started);
    // After a finished capture the server ends by itself: that is how the end shows.
    if (hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)) break;
    watch.Update();
    if (FAILED(hr)) {
      const std::string why = transport.Error();
      transport.Terminate();
      return fail((why.empty() ? "the capture failed" : why) + " (" + Hex(hr) + ")");
    }
    meter.Tick();
    Sleep(kPollMs);
  }
  watch.Update();
  meter.Finish();
  if (!watch.Complete()) return runner.Fail(target, "the capture server ended before the recording was complete");
  std::printf("recorded %" PRIu64 " frames into %s\n", watch.VideoFrames(), target.c_str());
  return 0;
}

int Run(const std::vector<std::string>& args) {
  RecordJob job;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--out" && hasValue) {
      job.target = args[++i];
    } else if (a == "--automation") {
      job.automation = true;
    } else if ((a == "--markin" || a == "--markout") && hasValue) {
      const std::string& value = args[++i];
      if (!LooksLikeTimecode(value))
        return UsageError(kRecord, a + " takes a timecode HH:MM:SS:FF, not \"" + value + "\"");
      (a == "--markin" ? job.markIn : job.markOut) = value;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError(kRecord, "unknown option " + a);
    } else if (job.remote.empty()) {
      job.remote = a;
    } else {
      return UsageError(kRecord, "one device and clip only");
    }
  }
  if (job.remote.empty() || job.target.empty()) return UsageError(kRecord);
  if (job.markIn.empty() != job.markOut.empty()) return UsageError(kRecord, "--markin and --markout go together");
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  CoInitialize(nullptr);
  const int result = Record(job);
  CoUninitialize();
  return result;
}

const Command kRecord = {"record", Run};
const CCommandRegistrar g_record(kRecord);

}  // namespace
}  // namespace engine
