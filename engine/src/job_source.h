// The source side of a job: the filter that heads its graph, made, added to the graph and handed its job, and
// how many video frames the job expects. A file source (Kemusource) and a live capture (Wiresource) are both
// such a source, so that `extract`, `convert` and `capture` build the rest of their graphs the same way.
#pragma once

#include "job_runner.h"

#include <msxml.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace engine {

struct JobSource {
  // The input as the job's messages name it.
  std::string name;
  // What can be known of the input before anything is made (it exists and can be read), so that a job names
  // its input's fault before its output's; empty when there is nothing to check. False with what and why.
  std::function<bool(std::string* pWhat, std::string* pWhy)> check;
  // The files the job reads, once check has passed: the input, and the KEMU file a job document names. A job
  // refuses an output that is one of them. Empty for a source that reads no file.
  std::function<std::vector<std::string>()> inputFiles;
  // Adds the source filter to the job's graph and hands it its job; null on failure, with what failed and why.
  std::function<Ref<IBaseFilter>(CJobRunner& job, std::string* pWhat, std::string* pWhy)> make;
  // The video frames the job expects, for progress, once the source is made; 0 when not known.
  std::function<long(IBaseFilter* pSource)> expectedFrames;
  // Hands the job's labels to the source and the writer once both are made (frameRate: the source's video; no
  // writer for a job without one); empty when the source has none.
  std::function<HRESULT(IBaseFilter* pSource, IBaseFilter* pWriter, double frameRate, std::string* pWhy)>
      handOverLabels;
  // The first bytes (at most maxBytes) of the first video frame, for what its type does not tell; empty when not
  // known.
  std::function<std::vector<uint8_t>(size_t maxBytes)> firstVideoBytes;
  // A live source cannot be read again: when it fails, the job lets the streams end and keeps what arrived.
  bool live = false;
  // A live source's end on SIGINT or SIGTERM: the source fails its capture, so that its streams end with what
  // arrived. Empty for a source that a signal simply stops.
  std::function<void(IBaseFilter* pSource, int signal)> interrupt;
  // A live source's end when the job cannot go on (its output cannot be written): the source fails its capture
  // with why and ends its streams soon. Empty for a source that stopping the graph stops.
  std::function<void(IBaseFilter* pSource, const std::string& why)> abandon;
  // What a live source says of its stream's end once the job has succeeded (a warning, such as a stream that
  // ended before its mark-out), "" for nothing; empty for a source that has nothing to say.
  std::function<std::string(IBaseFilter* pSource)> endWarning;
  // What the source waits for now ("" when it waits for nothing the user should know): a live source before its
  // first frame, a file source for the writer of a capture still being recorded; for the progress line. Empty
  // for a source that never waits.
  std::function<std::string(IBaseFilter* pSource)> waitingFor;
};

// Why a job whose source gives no frame at all ends: in one line, from an extract and a conversion alike.
inline constexpr char kNoWholeFrame[] = "the capture holds no whole frame";

// Whether the source filter has reported a failure of its own (IPluginError).
bool HasErrorText(IBaseFilter* pSource);

// A KEMU file or job XML document through Kemusource; name defaults to the input.
JobSource KemuJobSource(const std::string& input, const std::string& name = {});

// What the status says a path is, as a line names it: "a file", "a folder", "a FIFO", "a device", "a socket".
std::string FileKind(const std::filesystem::file_status& status);

// The source's video frame duration (100 ns), from its video pin's type; 0 when it has none or its type does not say.
REFERENCE_TIME VideoFrameDuration(IBaseFilter* pSource);

// The one of files that path is (the same device and inode: the file itself, or a hard or symbolic link to it);
// "" when it is none of them or does not exist.
std::string SameFileAs(const std::string& path, const std::vector<std::string>& files);

// Text for an XML document the engine writes.
std::string XmlEscape(const std::string& text);
// The document element of an XML text the engine made; E_FAIL when it does not parse.
HRESULT ParseJobElement(const std::string& xml, Ref<IXMLDOMElement>* pElement);

}  // namespace engine
