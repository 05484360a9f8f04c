// zarn extract INPUT --out DIR: runs the graph Kemusource -> one dump sink per connected output pin, as the
// engine runs a conversion, and writes what each pin delivered:
//   video.raw        the video samples' bytes one after the other
//   video.bgr        with --decode, in place of video.raw: the decoded frames (bottom-up BGR24) one after the other
//   video.txt        per video sample: start, stop, actual length, sync point, discontinuity
//   audio.wav        the audio samples as a WAV file with the pin's format
//   blank.txt        per metadata sample: start, stop and the blob in hex
//   mediatypes.txt   each pin's media type: "PIN FIELD VALUE" lines
// INPUT is a KEMU file, handed over as the job element <file path="..."/>, or a job XML file whose "file" (or
// "pipe") element is handed over. The filter is created by its class id through the registry; with --decode,
// so is the decompressor of the video subtype, between the video pin and its sink.
#include "command.h"
#include "decode_option.h"
#include "dump_sink.h"
#include "job_runner.h"
#include "media_type_text.h"
#include "source_job.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace engine {
namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] = "usage: zarn extract INPUT [--decode] --out DIR\n";

int Extract(const std::string& input, const fs::path& folder, bool decode) {
  CJobRunner job("zarn extract");
  std::error_code ec;
  if (!fs::is_regular_file(input, ec)) return job.Fail(input, "no such file");
  fs::create_directories(folder, ec);
  if (ec) return job.Fail("cannot make the output folder", ec.message());

  std::string why;
  if (FAILED(job.CreateGraph(&why))) return job.Fail("the graph", why);
  Ref<IBaseFilter> source = job.AddFilter(CLSID_KemusourceFilter, "Kemusource", &why);
  if (!source) return job.Fail("the source", why);
  std::string sourcePath;
  HRESULT hr = HandOverSourceJob(source.get(), input, &sourcePath, &why);
  if (FAILED(hr)) return job.Fail(input, why.empty() ? CJobRunner::ErrorText(source.get(), hr) : why);

  std::ofstream types(folder / "mediatypes.txt", std::ios::trunc);
  std::vector<CDumpSink*> sinks;
  struct CSinkList {
    std::vector<CDumpSink*>& sinks;
    ~CSinkList() {
      for (CDumpSink* sink : sinks) sink->Release();
    }
  } holder{sinks};
  const std::atomic<long>* videoSamples = nullptr;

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
    if (kind == DumpKind::Video) videoSamples = sink->Samples();
    const std::string pinName = win32::WideToUtf8(name);
    hr = job.AddOwnFilter(sink, (pinName + " sink").c_str(), &why);
    if (FAILED(hr)) return job.Fail("the graph", why);
    if (decoded) {
      hr = ConnectThroughDecompressor(job.Graph(), pin.get(), sink->InputPin(), &why);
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

  CProgressMeter meter(job.Command(), videoSamples, sourcePath.empty() ? 0 : CountKemuVideoFrames(sourcePath));
  // A source reports a failure when it meets it, ahead of its pins: what came before still reaches the files,
  // and the run ends with the streams.
  const CJobRunner::Outcome outcome = job.Run(&meter, [&sinks] {
    return std::all_of(sinks.begin(), sinks.end(),
                       [](CDumpSink* sink) { return WaitForSingleObject(sink->EndedEvent(), 0) == WAIT_OBJECT_0; });
  });
  HRESULT written = S_OK;
  for (CDumpSink* sink : sinks) {
    const HRESULT finished = sink->Finish();
    if (SUCCEEDED(written)) written = finished;
  }
  if (FAILED(outcome.run)) return job.Fail("the graph did not run", CJobRunner::ErrorText(source.get(), outcome.run));
  if (FAILED(written)) return job.Fail("cannot write into", folder.string());
  if (FAILED(outcome.abort)) return job.Fail(input, CJobRunner::ErrorText(source.get(), outcome.abort));
  return 0;
}

int Run(const std::vector<std::string>& args) {
  std::string input;
  std::string out;
  bool decode = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--decode") {
      decode = true;
    } else if (!args[i].empty() && args[i][0] == '-') {
      std::fprintf(stderr, "zarn extract: unknown option %s\n%s", args[i].c_str(), kUsage);
      return 2;
    } else if (input.empty()) {
      input = args[i];
    } else {
      std::fprintf(stderr, "zarn extract: one input only\n%s", kUsage);
      return 2;
    }
  }
  if (input.empty() || out.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  CoInitialize(nullptr);
  const int result = Extract(input, out, decode);
  CoUninitialize();
  return result;
}

const Command kExtract = {
    "extract",
    "INPUT [--decode] --out DIR",
    "run a KEMU file or job through Kemusource (and, with --decode, the video through its decompressor) and "
    "write each pin's samples and media type into DIR",
    Run,
};
const CCommandRegistrar g_extract(kExtract);

}  // namespace
}  // namespace engine
