// zarn convert INPUT --out OUTPUT.mov --codec NAME [--profile NAME] [--audio pcm|aac] [--bitrate N] [--fast-start]:
// the conversion engine's main job. It builds the graph Kemusource -> (the decompressor of the source's video when
// the codec takes uncompressed frames) -> Reelscribe, hands the writer the job's file element with its container
// and codec settings and the job's labels as the engine does, runs it with progress and waits for the movie. The
// codec and its profiles come from the writer's own plug-in description (`zarn convert --list`). INPUT is a KEMU
// file or a job XML document, as for `zarn extract`; --sample converts the project's own sample clip, made at
// first use.
//
// The movie is written under a temporary name beside OUTPUT and renamed to OUTPUT only when the job succeeded: a
// failed job leaves no movie behind and an existing OUTPUT as it was.
#include "command.h"
#include "conversion_job.h"
#include "sample_clip.h"
#include "writer_codecs.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace engine {
namespace {

extern const Command kConvert;
constexpr char kSampleCodec[] = "DNxHD Direct Convert";

struct Options : ConversionOptions {
  std::string input;
  bool sample = false;
  bool list = false;
  // The first option other than --list, in the order given.
  std::string firstOther;
};

int Usage(const std::string& problem) { return UsageError(kConvert, problem); }

// A profile's rate as its name says it: the writer's table gives its 23.976 profiles the rate 23.98, which the
// writer takes for 24000/1001.
std::string ProfileRate(double rate) { return std::fabs(rate - 24000.0 / 1001) < 0.01 ? "23.976" : Rate(rate); }

int Convert(Options o) {
  if (!o.sample) return RunConversion("zarn convert", o, KemuJobSource(o.input));
  std::string what, why;
  const std::string sample = SampleClip(&what, &why);
  if (sample.empty()) return CJobRunner("zarn convert").Fail(what, why);
  if (o.codec.empty()) o.codec = kSampleCodec;
  return RunConversion("zarn convert", o, KemuJobSource(sample, "the sample clip"));
}

int List() {
  CJobRunner job("zarn convert");
  IBaseFilter* pWriter = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_ReelscribeFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&pWriter));
  Ref<IBaseFilter> writer(pWriter);
  if (FAILED(hr)) return job.Fail("cannot create the movie writer (run `zarn register` first)", HrText(hr));
  std::vector<WriterCodec> codecs;
  std::string why;
  if (FAILED(ReadWriterCodecs(writer.get(), &codecs, &why))) return job.Fail("the movie writer", why);
  std::printf("Codecs of the movie writer (--codec NAME) and their video profiles (--profile NAME):\n");
  for (const WriterCodec& codec : codecs) {
    const char* note = codec.type == "audio" ? "  (audio: --audio)"
                       : codec.IsDirectConvert() ? "  (keeps the source's compressed frames)"
                                                 : "";
    std::printf("%s%s\n", codec.name.c_str(), note);
    for (const WriterProfile& p : codec.profiles)
      std::printf("    %-32s %ldx%ld %s %s\n", p.name.c_str(), p.width, p.height, ProfileRate(p.frameRate).c_str(),
                  p.interlaced ? "interlaced" : "progressive");
  }
  return FinishStandardOutput(job.Command(), "list of codecs");
}

int Run(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string problem;
    if (const int taken = ParseConversionOption(args, &i, &o, &problem)) {
      if (taken < 0) return Usage(problem);
      if (o.firstOther.empty()) o.firstOther = a;
    } else if ((a == "--sample" || a == "--list") && !o.given.insert(a).second) {
      return Usage(a + " given twice");
    } else if (a == "--sample") {
      o.sample = true;
      if (o.firstOther.empty()) o.firstOther = a;
    } else if (a == "--list") {
      o.list = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option or missing value: " + a);
    } else if (o.input.empty()) {
      o.input = a;
    } else {
      return Usage("one input only");
    }
  }
  // --list lists every codec and profile: whatever else it was given would be ignored.
  if (o.list && !o.firstOther.empty()) return Usage("--list takes no " + o.firstOther + ": it lists every codec");
  if (o.list && !o.input.empty()) return Usage("--list takes no input: it lists every codec");
  CoInitialize(nullptr);
  int result;
  if (o.list)
    result = List();
  else if (o.input.empty() && !o.sample)
    result = Usage("no input");
  else if (!o.input.empty() && o.sample)
    result = Usage("--sample takes no input");
  else if (o.out.empty())
    result = Usage("no --out");
  else if (o.codec.empty() && !o.sample)
    result = Usage("no --codec");
  else
    result = Convert(o);
  CoUninitialize();
  return result;
}

const Command kConvert = {"convert", Run};
const CCommandRegistrar g_convert(kConvert);

}  // namespace
}  // namespace engine
