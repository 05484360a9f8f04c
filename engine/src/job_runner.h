// What every job of the engine shares: its filter graph, the filters it creates by class id (through the
// registry, as the product finds its components) and adds, the run with its progress, and the error events
// turned into the one line a failed job ends with. A command is then its arguments, its graph and its result.
//
// From its graph's creation (or CatchSignals) on, SIGINT, SIGTERM, SIGHUP and SIGPIPE do not end the process: they
// end the job as a failure does, so that the command still cleans up (a temporary movie removed, an existing output
// left as it was) and exits with 128 + the signal's number. A standard error that closes (a pipe whose reader
// went) does not end a job: its lines are lost, the job finishes.
#pragma once

#include "com_ref.h"
#include "progress_meter.h"

#include <streams.h>

#include <cstdint>
#include <functional>
#include <string>

namespace engine {

class CJobRunner {
 public:
  // command names the job in its messages ("zarn convert").
  explicit CJobRunner(std::string command);
  ~CJobRunner();
  CJobRunner(const CJobRunner&) = delete;
  CJobRunner& operator=(const CJobRunner&) = delete;

  // "COMMAND: what: detail" on standard error; returns the exit code of a failed job.
  int Fail(const std::string& what, const std::string& detail) const;
  // "COMMAND: what: interrupted by SIGNAL: detail"; returns the exit code of a job ended by the signal.
  int Interrupted(int signal, const std::string& what, const std::string& detail) const;
  const std::string& Command() const { return m_command; }

  // Takes SIGINT, SIGTERM, SIGHUP and SIGPIPE over until the runner goes; CreateGraph does it too. A command
  // that makes something to clean up before its graph calls it first.
  void CatchSignals();
  // Waits up to ms, or until one of those signals comes (at once when one came since the last wait); returns
  // the signal that ended the job (the first that came), 0 while none has. For a job that runs no graph.
  int WaitForSignal(int ms);
  // Runs work on this thread; a signal that has come, or comes while work runs, calls onSignal once on another
  // thread, so that work which waits on its own (a source opening a capture) can be stopped.
  void WatchSignalsDuring(const std::function<void()>& work, const std::function<void(int signal)>& onSignal);
  // How many of those signals the waits have seen.
  int SignalsSeen() const { return m_signalsSeen; }
  HRESULT CreateGraph(std::string* pWhy);
  IFilterGraph* Graph() const { return m_graph.get(); }
  // Lets the graph and its filters go (the runner's end does too, before it gives the signals back); a job
  // that cleans up after its filters do calls it first.
  void ReleaseGraph();
  // Creates the filter by its class id and adds it to the graph under name; *pWhy, for the line of the filter's
  // role ("the movie writer: ..."), does not name its module.
  Ref<IBaseFilter> AddFilter(REFCLSID clsid, const char* name, std::string* pWhy);
  // Adds a filter the engine made itself.
  HRESULT AddOwnFilter(IBaseFilter* pFilter, const char* name, std::string* pWhy);
  HRESULT Connect(IPin* pOutput, IPin* pInput) { return m_graph->ConnectDirect(pOutput, pInput, nullptr); }

  struct Outcome {
    HRESULT run = S_OK;       // the graph's Run
    HRESULT abort = S_OK;     // the first EC_ERRORABORT
    bool completed = false;   // every renderer reported the end of its streams
    int signal = 0;           // the signal that ended the job, 0 for none
  };
  // Runs the graph until it completes, with progress on the meter. After an error event the streams may still
  // be ending (a source reports a failure ahead of its pins, a writer finishes what it has): the run goes on
  // until the graph completes, streamsEnded answers true, or kStreamEndWaitMs pass. The graph is stopped
  // before Run returns.
  // A signal ends the run at once; with interrupt, the run hands it the signal instead (a live source
  // then fails its capture, which keeps what arrived) and goes on as after an error event. Signals after the
  // first change nothing: the capture is over already, and its streams end with what arrived.
  Outcome Run(CProgressMeter* pMeter, const std::function<bool()>& streamsEnded = {},
              const std::function<void(int signal)>& interrupt = {});

  // An error in words: the filter's own text when it has one (IPluginError), with the code.
  static std::string ErrorText(IUnknown* pFilter, HRESULT hr);

 private:
  std::string m_command;
  bool m_catchingSignals = false;
  int m_signalsSeen = 0;
  Ref<IFilterGraph> m_graph;
};

// "SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE".
const char* SignalName(int signal);

// Whether one of those signals has come while a runner catches them: work of the job's own that can take long (a
// walk through a damaged capture) gives up then.
bool JobSignalled();

// "kept 30 frames in WHERE": what a job that did not succeed kept, for the end of its line.
std::string KeptFramesText(uint64_t frames, const std::string& where);

// The filter's first pin in the direction, or its pin of that name.
Ref<IPin> FindPin(IBaseFilter* pFilter, PIN_DIRECTION direction, const char16_t* name = nullptr);

}  // namespace engine
