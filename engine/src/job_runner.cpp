#include "job_runner.h"

#include "error_text.h"

#include <PluginInterfaces.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace engine {
namespace {

// The first of the signals that end a job, and how many have come; written by the handler only. Later signals
// change nothing of how the job ends, its exit status included. Atomic (and lock-free, so safe in a handler):
// two signals can run the handler in two threads at once, and only one of them may be the first.
std::atomic<int> g_firstSignal{0};
std::atomic<int> g_signalCount{0};
std::atomic<bool> g_catching{false};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int kJobSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction g_oldActions[std::size(kJobSignals)];
// A pipe whose byte, written by the handler, wakes WaitForSignal at once; made once for the process.
int g_wake[2] = {-1, -1};

// Moves a descriptor above standard error: a closed standard error must not turn into the wake pipe, where
// the job's lines would land.
int AboveStandardError(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

void MakeWakePipe() {
  if (g_wake[0] >= 0) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  ends[0] = AboveStandardError(ends[0]);
  ends[1] = AboveStandardError(ends[1]);
  if (ends[0] < 0 || ends[1] < 0) {
    for (const int fd : ends)
      if (fd >= 0) close(fd);
    return;
  }
  g_wake[0] = ends[0];
  g_wake[1] = ends[1];
}

void OnSignal(int signal, siginfo_t* pInfo, void*) {
  // A write of this process to a pipe whose reader has gone (a closed standard error) raises SIGPIPE in the
  // process itself: the write fails with EPIPE instead, and the job, which needs no reader, goes on. A SIGPIPE
  // that another process sends ends the job as the other signals do.
  if (signal == SIGPIPE && pInfo && pInfo->si_pid == getpid()) return;
  int none = 0;
  g_firstSignal.compare_exchange_strong(none, signal);
  g_signalCount.fetch_add(1);
  if (g_wake[1] >= 0) {
    const int saved = errno;
    const char byte = 1;
    if (write(g_wake[1], &byte, 1) < 0) {
      // A full pipe already holds a wake.
    }
    errno = saved;
  }
}

// After a failure, how long the streams may take to end before the graph is stopped.
constexpr auto kStreamEndWait = std::chrono::seconds(60);
// How often the run looks at its progress while no event comes.
constexpr LONG kEventWaitMs = 100;

}  // namespace

CJobRunner::CJobRunner(std::string command) : m_command(std::move(command)) {}

CJobRunner::~CJobRunner() {
  // The graph goes while the signals are still caught: its filters clean up as they go (a live source's spool
  // and log), which a signal's default action would cut short.
  ReleaseGraph();
  if (!m_catchingSignals) return;
  for (size_t i = 0; i < std::size(kJobSignals); ++i) sigaction(kJobSignals[i], &g_oldActions[i], nullptr);
  g_catching = false;
}

void CJobRunner::ReleaseGraph() { m_graph.reset(); }

void CJobRunner::CatchSignals() {
  if (m_catchingSignals) return;
  m_catchingSignals = true;
  g_firstSignal = 0;
  g_signalCount = 0;
  g_catching = true;
  MakeWakePipe();
  struct sigaction action = {};
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO;
  // One handler at a time: the first signal is the one that ends the job, however close the next follows.
  sigemptyset(&action.sa_mask);
  for (const int signal : kJobSignals) sigaddset(&action.sa_mask, signal);
  for (size_t i = 0; i < std::size(kJobSignals); ++i) sigaction(kJobSignals[i], &action, &g_oldActions[i]);
}

int CJobRunner::WaitForSignal(int ms) {
  if (g_signalCount == m_signalsSeen) {
    // Without a pipe, a plain wait.
    pollfd wake = {g_wake[0], POLLIN, 0};
    poll(&wake, g_wake[0] >= 0 ? 1 : 0, ms);
  }
  char drained[16];
  while (g_wake[0] >= 0 && read(g_wake[0], drained, sizeof drained) > 0) {
  }
  m_signalsSeen = g_signalCount;
  return m_signalsSeen > 0 ? g_firstSignal.load() : 0;
}

void CJobRunner::WatchSignalsDuring(const std::function<void()>& work, const std::function<void(int)>& onSignal) {
  const int done = g_wake[0] >= 0 ? eventfd(0, EFD_CLOEXEC) : -1;
  if (done < 0) {
    work();
    return;
  }
  std::thread watcher([done, &onSignal] {
    for (;;) {
      if (g_signalCount > 0) {
        onSignal(g_firstSignal);
        return;
      }
      pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {done, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      // Only the count tells whether a signal came: a wake already counted would keep the poll from waiting.
      char drained[16];
      while (read(g_wake[0], drained, sizeof drained) > 0) {
      }
    }
  });
  work();
  const uint64_t one = 1;
  if (write(done, &one, sizeof one) < 0) {
    // An eventfd's counter cannot overflow from one write.
  }
  watcher.join();
  close(done);
}

bool JobSignalled() { return g_catching && g_signalCount > 0; }

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
  }
}

std::string KeptFramesText(uint64_t frames, const std::string& where) {
  return "kept " + std::to_string(frames) + (frames == 1 ? " frame in " : " frames in ") + where;
}

int CJobRunner::Fail(const std::string& what, const std::string& detail) const {
  std::fprintf(stderr, "%s: %s: %s\n", m_command.c_str(), what.c_str(), detail.c_str());
  return 1;
}

int CJobRunner::Interrupted(int signal, const std::string& what, const std::string& detail) const {
  std::fprintf(stderr, "%s: %s: interrupted by %s: %s\n", m_command.c_str(), what.c_str(), SignalName(signal),
               detail.c_str());
  return 128 + signal;
}

HRESULT CJobRunner::CreateGraph(std::string* pWhy) {
  CatchSignals();
  RegisterMediaClasses();
  IFilterGraph* pGraph = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                                      reinterpret_cast<void**>(&pGraph));
  m_graph.reset(pGraph);
  if (FAILED(hr)) *pWhy = "cannot create the filter graph: " + HrText(hr);
  return hr;
}

Ref<IBaseFilter> CJobRunner::AddFilter(REFCLSID clsid, const char* name, std::string* pWhy) {
  IBaseFilter* pFilter = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&pFilter));
  Ref<IBaseFilter> filter(pFilter);
  if (FAILED(hr)) {
    *pWhy = "it cannot be created (run `zarn register` first): " + ErrorWithCode(hr);
    return nullptr;
  }
  if (FAILED(AddOwnFilter(filter.get(), name, pWhy))) return nullptr;
  return filter;
}

HRESULT CJobRunner::AddOwnFilter(IBaseFilter* pFilter, const char* name, std::string* pWhy) {
  const HRESULT hr = m_graph->AddFilter(pFilter, win32::Utf8ToWide(name).c_str());
  if (FAILED(hr)) *pWhy = std::string("cannot add ") + name + " to the graph: " + ErrorWithCode(hr);
  return hr;
}

CJobRunner::Outcome CJobRunner::Run(CProgressMeter* pMeter, const std::function<bool()>& streamsEnded,
                                    const std::function<void(int)>& interrupt) {
  Outcome outcome;
  Ref<IMediaControl> control = Query<IMediaControl>(m_graph.get(), IID_IMediaControl);
  Ref<IMediaEvent> events = Query<IMediaEvent>(m_graph.get(), IID_IMediaEvent);
  if (!control || !events) {
    outcome.run = E_NOINTERFACE;
    return outcome;
  }
  // A signal that came while the graph was being built ends the job before it runs.
  if (g_signalCount > 0) {
    outcome.signal = g_firstSignal;
    return outcome;
  }
  outcome.run = control->Run();
  if (SUCCEEDED(outcome.run)) {
    auto deadline = std::chrono::steady_clock::time_point::max();
    for (;;) {
      if (g_signalCount > 0 && !outcome.signal) {
        outcome.signal = g_firstSignal;
        if (!interrupt) break;
        // The source stops its capture at once and waits for nothing of the device's: what is left is its
        // streams delivering what arrived, which later signals do not cut short.
        interrupt(outcome.signal);
        deadline = std::min(deadline, std::chrono::steady_clock::now() + kStreamEndWait);
      }
      LONG code = 0;
      LONG_PTR param1 = 0, param2 = 0;
      if (events->GetEvent(&code, &param1, &param2, kEventWaitMs) == S_OK) {
        events->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE) {
          outcome.completed = true;
          break;
        }
        if (code == EC_ERRORABORT && SUCCEEDED(outcome.abort)) {
          outcome.abort = FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1) : E_FAIL;
          deadline = std::min(deadline, std::chrono::steady_clock::now() + kStreamEndWait);
        }
      }
      if (pMeter) pMeter->Tick();
      if ((FAILED(outcome.abort) || outcome.signal) &&
          ((streamsEnded && streamsEnded()) || std::chrono::steady_clock::now() >= deadline))
        break;
    }
    // An error reported with the end, behind the completion, still counts.
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
      events->FreeEventParams(code, param1, param2);
      if (code == EC_ERRORABORT && SUCCEEDED(outcome.abort))
        outcome.abort = FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1) : E_FAIL;
    }
    if (pMeter) pMeter->Finish();
  }
  control->Stop();
  return outcome;
}

std::string CJobRunner::ErrorText(IUnknown* pFilter, HRESULT hr) {
  if (Ref<IPluginError> error = Query<IPluginError>(pFilter, IID_IPluginError)) {
    BSTR text = nullptr;
    if (error->GetErrorText(&text) == S_OK && text) {
      std::string result = win32::WideToUtf8(std::u16string_view(text, SysStringLen(text)));
      SysFreeString(text);
      return result + " (" + HrText(hr) + ")";
    }
  }
  return ErrorWithCode(hr);
}

Ref<IPin> FindPin(IBaseFilter* pFilter, PIN_DIRECTION direction, const char16_t* name) {
  IEnumPins* pPins = nullptr;
  if (!pFilter || FAILED(pFilter->EnumPins(&pPins)) || !pPins) return nullptr;
  Ref<IEnumPins> pins(pPins);
  IPin* pPin = nullptr;
  while (pins->Next(1, &pPin, nullptr) == S_OK) {
    Ref<IPin> pin(pPin);
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) continue;
    if (info.pFilter) info.pFilter->Release();
    if (info.dir == direction && (!name || std::u16string_view(info.achName) == name)) return pin;
  }
  return nullptr;
}

}  // namespace engine
