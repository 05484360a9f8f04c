// zarn record DEVICE/CLIP --out TARGET.kemu [--automation] [--markin TC --markout TC]: records a capture from
// the device into a KEMU file, as the engine does, through Wirelode's Transport object in a server process of
// its own: the job goes over as XML, the capture starts, and the command follows the target as it grows
// (frames written, data rate) until the target is complete, or the capture fails.
// With --automation the recording runs from the start until Ctrl-C (SIGINT), SIGTERM, SIGHUP or SIGPIPE, and so
// ends as a success; without it, those abandon the capture and the command exits as every command does on them
// (128 + the signal's number), the target keeping what was recorded before.
// The target must not exist: a record never writes over a file, so that a failed one leaves nothing changed.
#include "capture_source.h"
#include "command.h"
#include "disk_failure.h"
#include "job_runner.h"
#include "job_source.h"
#include "kemu_file_watch.h"
#include "transport_client.h"

#include <CaptureErrors.h>
#include <QueueWaitEvent.h>
#include <objbase.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace engine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern const Command kRecord;
constexpr int kPollMs = 100;
// How long an automation record waits, after its stop, for the device's stream to end at the stop before it
// ends the capture itself (a device that sends nothing, a capture still waiting for its turn).
constexpr auto kStopWait = std::chrono::seconds(1);

// The signal that ends the record, and a pipe whose byte wakes the command's wait at once; written by the
// handler only.
volatile sig_atomic_t g_signal = 0;
int g_wake[2] = {-1, -1};

void OnSignal(int signal, siginfo_t* info, void*) {
  // A write onto a closed standard error raises SIGPIPE in this process itself: that line is lost, and the
  // record goes on. A SIGPIPE sent by another process ends it as the other signals do.
  if (signal == SIGPIPE && info && info->si_code == SI_USER && info->si_pid == getpid()) return;
  if (g_signal == 0) g_signal = signal;
  const int saved = errno;
  const char byte = 1;
  if (write(g_wake[1], &byte, 1) < 0) {
  }
  errno = saved;
}

void CatchSignals() {
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action = {};
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &action, nullptr);
}

// Waits up to ms, or until a signal comes; returns the signal that ended the record, 0 for none yet.
int WaitForSignal(int ms) {
  if (g_signal == 0 && g_wake[0] >= 0) {
    pollfd wake = {g_wake[0], POLLIN, 0};
    poll(&wake, 1, ms);
  } else if (g_signal == 0) {
    Sleep(static_cast<DWORD>(ms));
  }
  char drained[16];
  while (g_wake[0] >= 0 && read(g_wake[0], drained, sizeof drained) > 0) {
  }
  return g_signal;
}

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

// The named event the server signals while its capture waits for a turn in the device's queue; made before
// the capture starts, so that the server finds it.
class CQueueWait {
 public:
  explicit CQueueWait(const std::string& target)
      : m_event(CreateEventA(nullptr, TRUE, FALSE, QueueWaitEventName(target).c_str())) {}
  ~CQueueWait() {
    if (m_event) CloseHandle(m_event);
  }
  CQueueWait(const CQueueWait&) = delete;
  CQueueWait& operator=(const CQueueWait&) = delete;

  bool Waiting() const { return m_event && WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE m_event;
};

// The recording so far: frames written and their data rate, up to the last frame written, so that a recording
// that has ended reads the same however long its end takes.
class CRecordProgress {
 public:
  CRecordProgress(const CKemuFileWatch& watch, const CQueueWait& queueWait) : m_watch(watch), m_queueWait(queueWait) {}

  std::string Report(double seconds) {
    if (m_watch.VideoFrames() == 0 && m_queueWait.Waiting()) return kWaitingForTurn;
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
  const CQueueWait& m_queueWait;
  uint64_t m_frames = 0;
  double m_seconds = 0;   // when the last frame was seen
};

// Ends the server's capture where it stands: the object's release stops the device's stream, puts what the
// capture holds (a fail record included) into the target and stops the capture's threads before it returns;
// the server's process then ends by itself. The watch then reads the target's last state.
void EndCapture(CTransportClient& transport, CKemuFileWatch& watch) {
  transport.Terminate();
  transport.Release();
  watch.Update();
}

// A record that ends before its first frame leaves no target behind: the server made it, empty, when the
// capture began.
void RemoveIfNothingRecorded(CKemuFileWatch& watch, const std::string& target) {
  watch.Update();
  if (watch.VideoFrames() > 0) return;
  std::error_code ec;
  fs::remove(target, ec);
}

// The failure's line after the command's name: a disk's failure in the words every command uses for it, any
// other with the capture's text and code.
std::string FailureLine(const std::string& target, HRESULT hr, const std::string& why) {
  if (hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL) || hr == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL) ||
      hr == E_CAPTURE_DISK_TOO_SLOW)
    return DiskFailureLine(target, hr);
  return target + ": " + (why.empty() ? "the capture failed" : why) + " (" + Hex(hr) + ")";
}

int Record(const RecordJob& job) {
  CJobRunner runner("zarn record");
  std::error_code ec;
  const std::string target = fs::absolute(job.target, ec).string();
  // Nothing is asked of the device for a target that cannot be made, or that is there already.
  if (fs::exists(fs::symlink_status(target, ec))) {
    runner.Fail("cannot write " + job.target, "it exists, and a record does not write over a file");
    return 2;
  }
  if (!fs::is_directory(fs::path(target).parent_path(), ec)) {
    runner.Fail("cannot write " + job.target, "no such folder");
    return 2;
  }
  const CQueueWait queueWait(target);
  CTransportClient transport;
  HRESULT hr = transport.Create();
  if (FAILED(hr)) return runner.Fail("cannot start the capture server (run `zarn register` first)", Hex(hr));
  CKemuFileWatch watch(target);
  transport.SetFile(JobDocument(job));
  hr = transport.Transport(win32::Utf8ToWide(target));
  if (FAILED(hr)) {
    const std::string why = transport.Error();
    EndCapture(transport, watch);
    RemoveIfNothingRecorded(watch, target);
    std::fprintf(stderr, "%s: %s\n", runner.Command().c_str(),
                 FailureLine(target, hr, why.empty() ? "the capture did not start" : why).c_str());
    return 1;
  }
  if (job.automation) transport.StartStream();

  CRecordProgress progress(watch, queueWait);
  CProgressMeter meter(runner.Command(), [&progress](double seconds) { return progress.Report(seconds); });
  bool reported = false;   // the last progress line is out
  const auto finishMeter = [&] {
    if (!reported) meter.Finish();
    reported = true;
  };
  int stopSignal = 0;   // the signal that stopped an automation record
  Clock::time_point stoppedAt;
  for (int signal = 0;; signal = WaitForSignal(kPollMs)) {
    if (signal && !job.automation) {
      // Abandoned: the server stops taking the device's frames now, and the target keeps those before.
      EndCapture(transport, watch);
      finishMeter();
      RemoveIfNothingRecorded(watch, target);
      return runner.Interrupted(signal, target,
                                watch.VideoFrames() > 0 ? "the target holds the frames recorded before"
                                                        : "nothing was recorded");
    }
    if (signal && !stopSignal) {
      // The stream ends at the device's next frame, and the capture with it.
      transport.StopStream();
      stopSignal = signal;
      stoppedAt = Clock::now();
    }
    if (stopSignal && Clock::now() - stoppedAt > kStopWait) break;
    // The target first: a failure is stored before the end of the target shows it.
    watch.Update();
    LONG started = 0;
    hr = transport.IsFileStarted(&started);
    // A server that has gone has finished or given up its capture: the target tells which.
    if (hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)) break;
    if (FAILED(hr)) {
      const std::string why = transport.Error();
      // A lost device or a slow disk leaves a fail record behind the last frame that came: the release
      // returns once the server has written it.
      EndCapture(transport, watch);
      finishMeter();
      RemoveIfNothingRecorded(watch, target);
      std::fprintf(stderr, "%s: %s\n", runner.Command().c_str(), FailureLine(target, hr, why).c_str());
      return 1;
    }
    if (watch.Complete()) break;
    if (!reported) meter.Tick();
  }
  EndCapture(transport, watch);
  finishMeter();
  if (stopSignal && watch.VideoFrames() == 0) {
    RemoveIfNothingRecorded(watch, target);
    return runner.Interrupted(stopSignal, target, "nothing was recorded");
  }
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
  // A closed standard error must not become the first file the command (or the server, which inherits it)
  // opens, where progress lines would land.
  if (fcntl(STDERR_FILENO, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_WRONLY);
  CatchSignals();
  CoInitialize(nullptr);
  const int result = Record(job);
  CoUninitialize();
  return result;
}

const Command kRecord = {"record", Run};
const CCommandRegistrar g_record(kRecord);

}  // namespace
}  // namespace engine
