// zarn record DEVICE/CLIP --out TARGET.kemu [--automation] [--markin TC --markout TC]: records a capture from
// the device into a KEMU file, as the engine does, through Wirelode's Transport object in a server process of
// its own: the job goes over as XML, the capture starts, and the command follows the target as it grows
// (frames written, data rate) until the server has finished the capture and ended, or the capture fails.
// With --automation the recording runs from the start until Ctrl-C (SIGINT) or SIGTERM, and so ends as a success;
// without it, those abandon the capture and the command exits as every command does on them (130, 143).
#include "capture_source.h"
#include "command.h"
#include "job_runner.h"
#include "job_source.h"
#include "kemu_file_watch.h"
#include "transport_client.h"

#include <CaptureErrors.h>
#include <objbase.h>

#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace engine {
namespace {

extern const Command kRecord;
constexpr DWORD kPollMs = 100;
constexpr DWORD kFailRecordWaitMs = 10000;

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

// Whether the server's capture waits for its turn in the device's queue: the last line of its log beside the
// target says so.
bool WaitingForTurn(const std::string& log) {
  constexpr char kWaitLine[] = "Waiting for text record change\r\n";
  constexpr size_t kWaitLength = sizeof kWaitLine - 1;
  std::ifstream file(log, std::ios::binary | std::ios::ate);
  const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : 0;
  if (size < static_cast<std::streamoff>(kWaitLength)) return false;
  char tail[kWaitLength];
  file.seekg(size - static_cast<std::streamoff>(kWaitLength));
  return file.read(tail, kWaitLength) && std::memcmp(tail, kWaitLine, kWaitLength) == 0;
}

// The recording so far: frames written and their data rate, up to the last frame written, so that a recording
// that has ended reads the same however long the server takes to go.
class CRecordProgress {
 public:
  CRecordProgress(const CKemuFileWatch& watch, std::string log) : m_watch(watch), m_log(std::move(log)) {}

  std::string Report(double seconds) {
    if (m_watch.VideoFrames() == 0 && WaitingForTurn(m_log)) return kWaitingForTurn;
    if (m_watch.VideoFrames() != m_frames) {
      m_frames = m_watch.VideoFrames();
      m_seconds = seconds;
    }
    char line[128];
    const double megabytes = static_cast<double>(m_watch.FrameBytes()) / 1e6;
    std::snprintf(line, sizeof line, "%" PRIu64 " frames written, %.2f MB/s", m_frames,
                  m_seconds > 0 ? megabytes / m_seconds : 0.0);
    return line;
  }

 private:
  const CKemuFileWatch& m_watch;
  const std::string m_log;
  uint64_t m_frames = 0;
  double m_seconds = 0;   // when the last frame was seen
};

// A record that ends before its first frame leaves no target behind: the server made it, empty, when the
// capture began.
void RemoveIfNothingRecorded(CKemuFileWatch& watch, const std::string& target) {
  watch.Update();
  if (watch.VideoFrames() > 0) return;
  std::error_code ec;
  std::filesystem::remove(target, ec);
}

// A lost device or a slow disk is reported before the server's writer has put the last slots and the fail
// record into the target: the command waits for that record (or the server's end), so that the target it leaves
// holds every frame that came.
void WaitForTheFailRecord(CTransportClient& transport, CKemuFileWatch& watch) {
  for (DWORD waited = 0; waited < kFailRecordWaitMs; waited += kPollMs) {
    watch.Update();
    if (!watch.FailReason().empty() || watch.Complete()) return;
    LONG started = 0;
    if (transport.IsFileStarted(&started) == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)) return;
    Sleep(kPollMs);
  }
}

int Record(const RecordJob& job) {
  CJobRunner runner("zarn record");
  CTransportClient transport;
  HRESULT hr = transport.Create();
  if (FAILED(hr)) return runner.Fail("cannot start the capture server (run `zarn register` first)", Hex(hr));
  std::error_code ec;
  const std::string target = std::filesystem::absolute(job.target, ec).string();
  CKemuFileWatch watch(target);
  transport.SetFile(JobDocument(job));
  hr = transport.Transport(win32::Utf8ToWide(target));
  if (FAILED(hr)) {
    const std::string why = transport.Error();
    transport.Terminate();
    RemoveIfNothingRecorded(watch, target);
    return runner.Fail(target, (why.empty() ? "the capture did not start" : why) + " (" + Hex(hr) + ")");
  }
  if (job.automation) transport.StartStream();

  CRecordProgress progress(watch, target + ".debug");
  CProgressMeter meter(runner.Command(), [&progress](double seconds) { return progress.Report(seconds); });
  bool reported = false;   // the last progress line is out
  const auto finishMeter = [&] {
    if (!reported) meter.Finish();
    reported = true;
  };
  const auto fail = [&](const std::string& why) {
    finishMeter();
    RemoveIfNothingRecorded(watch, target);
    return runner.Fail(target, why);
  };
  bool stopped = false;
  for (;;) {
    if (const int signal = g_signal.exchange(0)) {
      if (!job.automation) {
        transport.Terminate();
        finishMeter();
        RemoveIfNothingRecorded(watch, target);
        return runner.Interrupted(signal, target,
                                  watch.VideoFrames() > 0 ? "the target holds the frames recorded before"
                                                          : "nothing was recorded");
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
      if (hr == E_CAPTURE_DISCONNECTED || hr == E_CAPTURE_DISK_TOO_SLOW) WaitForTheFailRecord(transport, watch);
      transport.Terminate();
      return fail((why.empty() ? "the capture failed" : why) + " (" + Hex(hr) + ")");
    }
    // A complete target waits only for the server to end: its last state is reported once, not again every
    // second while the server idles.
    if (watch.Complete())
      finishMeter();
    else if (!reported)
      meter.Tick();
    Sleep(kPollMs);
  }
  watch.Update();
  finishMeter();
  if (!watch.Complete()) {
    RemoveIfNothingRecorded(watch, target);
    return runner.Fail(target, "the capture server ended before the recording was complete");
  }
  std::fprintf(stderr, "%s: recorded %" PRIu64 " frames into %s\n", runner.Command().c_str(), watch.VideoFrames(),
               target.c_str());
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
      (a == "--markin" ? job.markIn : job.markOut) = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return UsageError(kRecord, "unknown option " + a);
    } else if (job.remote.empty()) {
      job.remote = a;
    } else {
      return UsageError(kRecord, "one device and clip only");
    }
  }
  if (job.remote.empty() || job.target.empty()) return UsageError(kRecord);
  if (const std::string problem = CaptureMarksProblem(job.markIn, job.markOut); !problem.empty())
    return UsageError(kRecord, problem);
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
