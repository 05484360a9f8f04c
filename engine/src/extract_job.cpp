#include "extract_job.h"

#include "decode_option.h"
#include "disk_failure.h"
#include "dump_sink.h"
#include "media_type_text.h"
#include "source_read_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <fstream>
#include <set>
#include <vector>

namespace engine {

namespace fs = std::filesystem;

namespace {

// The files a job may write into its folder.
const char* const kExtractFiles[] = {"video.raw", "video.bgr", "video.txt", "audio.wav", "blank.txt",
                                     "mediatypes.txt"};
// The exit code of a command line the command cannot use.
constexpr int kCommandLineFault = 2;

// What a job made in its output folder, taken away again when it keeps nothing: the job's files and the folders
// that were not there before it, never what was.
class COutputUndo {
 public:
  // Before the job makes anything.
  explicit COutputUndo(const fs::path& folder) : m_folder(folder) {
    std::error_code ec;
    for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, ec)); at = at.parent_path()) {
      m_madeFolders.push_back(at);
      if (at == at.parent_path()) break;
    }
    if (!m_madeFolders.empty()) return;
    for (const char* name : kExtractFiles)
      if (fs::exists(fs::symlink_status(folder / name, ec))) m_before.insert(name);
  }

  void Undo() const {
    std::error_code ec;
    for (const char* name : kExtractFiles)
      if (!m_before.count(name) && fs::is_regular_file(fs::symlink_status(m_folder / name, ec)))
        fs::remove(m_folder / name, ec);
    // Innermost first; a folder that holds anything else stays.
    for (const fs::path& folder : m_madeFolders) fs::remove(folder, ec);
  }

 private:
  fs::path m_folder;
  std::vector<fs::path> m_madeFolders;
  std::set<std::string> m_before;
};

// *pKeep tells whether what the job wrote is worth keeping when it fails: the frames that came before the failure.
int Extract(CJobRunner& job, const JobSource& input, const fs::path& folder, bool decode, bool* pKeep) {
  const std::string& command = job.Command();
  std::string what, why;
  if (input.check && !input.check(&what, &why)) return job.Fail(what, why);
  // The files replace those of the folder: one that is what the job reads would lose it.
  if (input.inputFiles)
    for (const char* name : kExtractFiles)
      if (const std::string same = SameFileAs((folder / name).string(), input.inputFiles()); !same.empty()) {
        job.Fail("cannot write " + (folder / name).string(), "it is " + same + ", which the job reads");
        return kCommandLineFault;
      }
  std::error_code ec;
  if (const fs::file_status status = fs::status(folder, ec); fs::exists(status) && !fs::is_directory(status))
    return job.Fail("cannot write " + folder.string(), "it is " + FileKind(status) + ", not a folder");
  fs::create_directories(folder, ec);
  if (ec)
    return job.Fail("cannot write " + folder.string(),
                    ec == std::errc::not_a_directory ? std::string("no such folder") : ec.message());

  if (FAILED(job.CreateGraph(&why))) return job.Fail("the graph", why);
  Ref<IBaseFilter> source = input.make(job, &what, &why);
  // A signal while the source opened stopped it where it was: what it lacks then tells nothing of the input.
  if (const int signal = job.WaitForSignal(0))
    return job.Interrupted(signal, input.name,
                           std::string(input.live ? "no frame arrived" : "nothing was read") + "; no files were kept");
  if (!source) return job.Fail(what, why);
  // A source without a track gives no frame at all (unless it failed, which its failure says when it runs): as a
  // conversion of it fails, before anything runs.
  if (!FindPin(source.get(), PINDIR_OUTPUT, u"Video") && !FindPin(source.get(), PINDIR_OUTPUT, u"Audio") &&
      !HasErrorText(source.get())) {
    PrintSourceReadWarning(job.Command(), input.name, source.get(), "extracted");
    return job.Fail(input.name, kNoWholeFrame);
  }
  HRESULT hr = S_OK;
  // The labels are judged as a conversion judges them, and handed to the source.
  if (input.handOverLabels) {
    const REFERENCE_TIME frame = VideoFrameDuration(source.get());
    hr = input.handOverLabels(source.get(), nullptr, frame > 0 ? 1e7 / static_cast<double>(frame) : 0, &why);
    if (FAILED(hr)) {
      const int failed = job.Fail(input.name, "the job's label: " + why);
      return hr == E_INVALIDARG ? kCommandLineFault : failed;
    }
  }

  std::ofstream types(folder / "mediatypes.txt", std::ios::trunc);
  std::vector<CDumpSink*> sinks;
  struct CSinkList {
    std::vector<CDumpSink*>& sinks;
    ~CSinkList() {
      for (CDumpSink* sink : sinks) sink->Release();
    }
  } holder{sinks};
  const std::atomic<long>* videoSamples = nullptr;
  CDumpSink* videoSink = nullptr;
  Ref<IBaseFilter> decompressor;

  IEnumPins* pRawPins = nullptr;
  source->EnumPins(&pRawPins);
  Ref<IEnumPins> pins(pRawPins);
  IPin* pRawPin = nullptr;
  while (pins && pins->Next(1, &pRawPin, nullptr) == S_OK) {
    Ref<IPin> pin(pRawPin);
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    if (info.dir != PINDIR_OUTPUT) continue;
    const std::u16string name(info.achName);
    DumpKind kind;
    if (name == u"Video")
      kind = DumpKind::Video;
    else if (name == u"Audio")
      kind = DumpKind::Audio;
    else if (name == u"Blank")
      kind = DumpKind::Blank;
    else
      continue;
    HRESULT hrSink = S_OK;
    const bool decoded = decode && kind == DumpKind::Video;
    auto* sink = new CDumpSink(kind, folder, &hrSink, decoded ? "video.bgr" : "video.raw");
    sink->AddRef();
    sinks.push_back(sink);
    if (FAILED(hrSink) || !sink->Open()) return job.Fail("cannot write into", folder.string());
    if (kind == DumpKind::Video) {
      videoSamples = sink->Samples();
      videoSink = sink;
    }
    const std::string pinName = win32::WideToUtf8(name);
    hr = job.AddOwnFilter(sink, (pinName + " sink").c_str(), &why);
    if (FAILED(hr)) return job.Fail("the graph", why);
    if (decoded) {
      IBaseFilter* pDecompressor = nullptr;
      hr = ConnectThroughDecompressor(job.Graph(), pin.get(), sink->InputPin(), &why, &pDecompressor);
      decompressor.reset(pDecompressor);
      if (FAILED(hr)) return job.Fail("cannot decode the video", why);
    } else {
      hr = job.Connect(pin.get(), sink->InputPin());
    }
    if (FAILED(hr)) return job.Fail("cannot connect the pin " + pinName, CJobRunner::ErrorText(source.get(), hr));
    AM_MEDIA_TYPE mt{};
    if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
      WriteMediaType(types, pinName, mt);
      FreeMediaType(mt);
    }
  }
  types.close();

  CProgressMeter meter(job.Command(), videoSamples, input.expectedFrames(source.get()));
  if (input.waitingFor) meter.SetWaiting([&] { return input.waitingFor(source.get()); });
  // A source reports a failure when it meets it, ahead of its pins: what came before still reaches the files,
  // and the run ends with the streams.
  // A signal ends a live capture through its source, so that what arrived reaches the files.
  // Files that cannot be written end the job at once: a live source is told to end its capture, a file source
  // stops with the graph.
  bool abandoned = false;
  const CJobRunner::Outcome outcome = job.Run(
      &meter,
      [&] {
        for (CDumpSink* sink : sinks) {
          if (!sink->WriteFailed()) continue;
          if (!abandoned && input.live && input.abandon)
            input.abandon(source.get(), "the files in " + folder.string() + " cannot be written");
          abandoned = true;
          return true;
        }
        return std::all_of(sinks.begin(), sinks.end(),
                           [](CDumpSink* sink) { return WaitForSingleObject(sink->EndedEvent(), 0) == WAIT_OBJECT_0; });
      },
      input.live && input.interrupt ? std::function<void(int)>([&](int signal) { input.interrupt(source.get(), signal); })
                                    : std::function<void(int)>());
  HRESULT written = S_OK;
  std::string cause;
  bool full = false;
  for (CDumpSink* sink : sinks) {
    const HRESULT finished = sink->Finish();
    if (SUCCEEDED(written)) {
      written = finished;
      cause = sink->FailureText();
      // A full quota, and a file-size limit, are met as a full disk is, as the movie's writes meet them.
      full = cause == std::generic_category().message(ENOSPC) || cause == std::generic_category().message(EDQUOT) ||
             cause == std::generic_category().message(EFBIG);
    }
  }
  // The whole frames in the files: a sample that could not be written is no frame of them.
  const long frames = videoSink ? videoSink->VideoSamplesKept() : 0;
  long samples = 0;
  for (CDumpSink* sink : sinks) samples += sink->Samples()->load();
  // A live capture keeps what arrived once a picture has; a file's frames are kept whatever streams they are of.
  *pKeep = input.live ? frames > 0 : samples > 0;
  // What a job that did not succeed keeps, said in its line.
  const std::string kept = !*pKeep     ? std::string()
                           : frames > 0 ? "; " + KeptFramesText(frames, folder.string())
                                        : "; kept the samples read in " + folder.string();
  if (outcome.signal)
    return job.Interrupted(outcome.signal, input.name,
                           !*pKeep ? std::string(input.live ? "no frame arrived" : "nothing was read") +
                                         "; no files were kept"
                                   : kept.substr(2));
  if (FAILED(outcome.run)) return job.Fail("the graph did not run", CJobRunner::ErrorText(source.get(), outcome.run));
  const std::optional<KEMUReadReport> read =
      PrintSourceReadWarning(job.Command(), input.name, source.get(), "extracted");
  if (FAILED(written) && full) {
    std::fprintf(stderr, "%s: %s%s\n", command.c_str(),
                 DiskFailureLine(folder.string(), HRESULT_FROM_WIN32(ERROR_DISK_FULL)).c_str(), kept.c_str());
    return 1;
  }
  if (FAILED(written)) return job.Fail("cannot write into " + folder.string(), cause + kept);
  if (FAILED(outcome.abort)) {
    // A decoder that could decode no frame says how many it could not, rather than its code.
    bool noneDecoded = false;
    const std::string undecodable = decompressor ? UndecodableFramesWarning(decompressor.get(), &noneDecoded) : "";
    return job.Fail(input.name,
                    (noneDecoded ? undecodable : CJobRunner::ErrorText(source.get(), outcome.abort)) + kept);
  }
  // As a conversion of it fails: a capture without a single frame gives nothing to extract.
  if (read && read->videoFrames == 0 && read->audioFrames == 0) return job.Fail(input.name, kNoWholeFrame);
  if (input.endWarning)
    if (const std::string warning = input.endWarning(source.get()); !warning.empty())
      std::fprintf(stderr, "%s: warning: %s\n", command.c_str(), warning.c_str());
  std::fprintf(stderr, "%s: wrote %ld frame%s into %s\n", command.c_str(), frames, frames == 1 ? "" : "s",
               folder.string().c_str());
  return 0;
}

}  // namespace

int RunExtraction(const std::string& command, const JobSource& input, const fs::path& folder, bool decode) {
  // The runner outlives the undo: a signal that comes meanwhile does not cut it short.
  CJobRunner job(command);
  const COutputUndo undo(folder);
  bool keep = false;
  const int result = Extract(job, input, folder, decode, &keep);
  job.ReleaseGraph();
  // A job that failed before it had anything to keep leaves no folder of empty files.
  if (result != 0 && !keep) undo.Undo();
  return result;
}

}  // namespace engine
