#include "record_job.h"

#include "capture_source.h"
#include "com_ref.h"
#include "disk_failure.h"
#include "job_runner.h"
#include "job_source.h"
#include "kemu_file_watch.h"
#include "transport_client.h"

#include <CaptureErrors.h>
#include <QueueWaitEvent.h>
#include <objbase.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>

namespace engine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 100;
// How long an automation record waits, after its stop, for the device's stream to end at the stop before it
// ends the capture itself (a device that sends nothing, a capture still waiting for its turn).
constexpr auto kStopWait = std::chrono::seconds(1);

std::u16string XmlEscaped(const std::string& text) { return win32::Utf8ToWide(XmlEscape(text)); }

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
  return target + ": " + (why.empty() ? "the capture failed" : why) + " (" + HrText(hr) + ")";
}

class CRecording {
 public:
  CRecording(const RecordJob& job, CJobRunner& runner, const std::string& target)
      : m_job(job), m_runner(runner), m_target(target), m_queueWait(target), m_watch(target) {}

  int Run();

 private:
  int Failed(HRESULT hr, const std::string& why) {
    RemoveIfNothingRecorded(m_watch, m_target);
    const std::string kept =
        m_watch.VideoFrames() > 0 ? "; " + KeptFramesText(m_watch.VideoFrames(), m_target) : std::string();
    std::fprintf(stderr, "%s: %s%s\n", m_runner.Command().c_str(), FailureLine(m_target, hr, why).c_str(),
                 kept.c_str());
    return 1;
  }
  int Follow();

  const RecordJob& m_job;
  CJobRunner& m_runner;
  const std::string m_target;
  const CQueueWait m_queueWait;
  CTransportClient m_transport;
  CKemuFileWatch m_watch;
};

int CRecording::Run() {
  HRESULT hr = m_transport.Create();
  if (FAILED(hr)) return m_runner.Fail("cannot start the capture server (run `zarn register` first)", HrText(hr));
  m_transport.SetFile(JobDocument(m_job));
  // The gate of an automation capture opens before the capture starts: the device's first frames pass it
  // however soon they come.
  if (m_job.automation) m_transport.StartStream();
  hr = m_transport.Transport(win32::Utf8ToWide(m_target));
  if (FAILED(hr)) {
    const std::string why = m_transport.Error();
    EndCapture(m_transport, m_watch);
    return Failed(hr, why.empty() ? "the capture did not start" : why);
  }
  return Follow();
}

int CRecording::Follow() {
  CRecordProgress progress(m_watch, m_queueWait);
  CProgressMeter meter(m_runner.Command(), [&progress](double seconds) { return progress.Report(seconds); });
  bool reported = false;   // the last progress line is out
  const auto finishMeter = [&] {
    if (!reported) meter.Finish();
    reported = true;
  };
  int stopSignal = 0;   // the signal that stopped an automation record
  Clock::time_point stoppedAt;
  HRESULT failure = S_OK;   // a failure the server reported after the stop
  std::string why;
  for (int signal = 0;; signal = m_runner.WaitForSignal(kPollMs)) {
    if (signal && !m_job.automation) {
      // Abandoned: the server stops taking the device's frames now, and the target keeps those before.
      EndCapture(m_transport, m_watch);
      finishMeter();
      RemoveIfNothingRecorded(m_watch, m_target);
      return m_runner.Interrupted(signal, m_target,
                                  m_watch.VideoFrames() > 0 ? KeptFramesText(m_watch.VideoFrames(), m_target)
                                                            : "nothing was recorded");
    }
    if (signal && !stopSignal) {
      // The stream ends at the device's next frame, and the capture with it.
      m_transport.StopStream();
      stopSignal = signal;
      stoppedAt = Clock::now();
    } else if (signal && m_runner.SignalsSeen() > 1) {
      // A second signal waits no longer for the device: the capture ends where it stands, which keeps all the
      // stop was to keep.
      break;
    }
    if (stopSignal && Clock::now() - stoppedAt > kStopWait) break;
    // The target first: a failure is stored before the end of the target shows it.
    m_watch.Update();
    LONG started = 0;
    const HRESULT hr = m_transport.IsFileStarted(&started);
    // A server that has gone has finished or given up its capture: the target tells which.
    if (hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)) break;
    if (FAILED(hr)) {
      why = m_transport.Error();
      // After the stop the recording holds all it was to hold: what the device does then fails it only when
      // the target is not whole.
      if (stopSignal) {
        failure = hr;
        break;
      }
      // A lost device or a slow disk leaves a fail record behind the last frame that came: the release
      // returns once the server has written it.
      EndCapture(m_transport, m_watch);
      finishMeter();
      return Failed(hr, why);
    }
    if (m_watch.Complete()) break;
    if (!reported) meter.Tick();
  }
  EndCapture(m_transport, m_watch);
  finishMeter();
  if (stopSignal && m_watch.VideoFrames() == 0) {
    RemoveIfNothingRecorded(m_watch, m_target);
    return m_runner.Interrupted(stopSignal, m_target, "nothing was recorded");
  }
  if (!m_watch.Complete()) {
    if (FAILED(failure)) return Failed(failure, why);
    RemoveIfNothingRecorded(m_watch, m_target);
    return m_runner.Fail(m_target, std::string("the capture server ended before the recording was complete") +
                                       (m_watch.VideoFrames() > 0
                                            ? "; " + KeptFramesText(m_watch.VideoFrames(), m_target)
                                            : std::string()));
  }
  if (const std::string warning =
          MarkOutNotReachedWarning(m_job.markIn, m_job.markOut, m_watch.LastTimecode(), m_watch.FrameRate());
      !warning.empty())
    std::fprintf(stderr, "%s: warning: %s\n", m_runner.Command().c_str(), warning.c_str());
  std::fprintf(stderr, "%s: recorded %" PRIu64 " frames into %s\n", m_runner.Command().c_str(),
               m_watch.VideoFrames(), m_target.c_str());
  return 0;
}

}  // namespace

int RunRecording(const RecordJob& job) {
  CJobRunner runner("zarn record");
  runner.CatchSignals();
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
  return CRecording(job, runner, target).Run();
}

}  // namespace engine
