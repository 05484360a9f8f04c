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
#include "decode_option.h"
#include "decompressor_table.h"
#include "job_labels.h"
#include "job_runner.h"
#include "metadata_joiner.h"
#include "sample_clip.h"
#include "source_job.h"
#include "writer_codecs.h"

#include <PluginInterfaces.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {
namespace {

namespace fs = std::filesystem;

// The same value twice: the GUID creates the writer, and the text goes into the job's container
// element.
DEFINE_GUID(CLSID_ReelscribeFilter, 0xE5E75F21, 0x08AF, 0x46BD, 0xB6, 0x8F, 0x1A, 0xAB, 0x15, 0x26, 0x2A, 0x13);
constexpr char kWriterUuid[] = "E5E75F21-08AF-46BD-B68F-1AAB15262A13";

constexpr char kUsage[] =
    "usage: zarn convert INPUT --out OUTPUT.mov --codec NAME [--profile NAME] [--audio pcm|aac] [--bitrate N] "
    "[--fast-start]\n"
    "       zarn convert --sample --out OUTPUT.mov [--codec NAME ...]\n"
    "       zarn convert --list\n";
// Used only when --codec is empty, which Run allows only with --sample.
constexpr char kSampleCodec[] = "DNxHD Direct Convert";
constexpr char kAacProfileName[] = "Stereo 128 kbps 48 kHz";
// Both go into the AAC codec element as its profile name and audio rate.
constexpr unsigned kAacBitRate = 128000;
// The writer's audio runs at 48 kHz: its tracks carry one frame's worth of 48 kHz samples per video frame.
constexpr unsigned kWriterSampleRate = 48000;
// Usage mistakes exit with 2; other failures take the code CJobRunner::Fail returns.
constexpr int kUsageError = 2;

// Filled by Run's argument loop. Audio is PCM unless chosen otherwise, and bitRate stays empty
// without --bitrate.
struct Options {
  std::string input;
  bool sample = false;
  std::string out;
  std::string codec;
  std::string profile;
  std::string audio = "pcm";
  std::optional<unsigned long> bitRate;
  bool fastStart = false;
  bool list = false;
};

// What the source's pins deliver.
struct SourceFacts {
  GUID subtype = GUID_NULL;
  long width = 0;
  long height = 0;
  double frameRate = 0;
  bool audio = false;
  unsigned channels = 0;
  unsigned bitsPerSample = 0;
  unsigned sampleRate = 0;
};

// With a null problem, only the usage is printed.
int Usage(const char* problem, const std::string& detail = {}) {
  if (problem) std::fprintf(stderr, "zarn convert: %s%s\n", problem, detail.c_str());
  std::fprintf(stderr, "%s", kUsage);
  return kUsageError;
}

// Three decimals, then the trailing zeros and point are dropped: 29.97 becomes "29.970" and then
// "29.97"; 25 becomes "25.000" and then "25".
std::string Rate(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", rate);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Escapes all five special characters, so the result is fit both for element text and for quoted
// attributes.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Element(const char* name, const std::string& text) {
  return std::string("<") + name + ">" + XmlEscape(text) + "</" + name + ">";
}

// Reads only the first media type each pin offers. Returns true only when the video type carries a
// bitmap header; audio is filled when it can be and never changes the result.
bool ReadSourceFacts(IPin* pVideo, IPin* pAudio, SourceFacts* pFacts) {
  IEnumMediaTypes* pTypes = nullptr;
  if (FAILED(pVideo->EnumMediaTypes(&pTypes)) || !pTypes) return false;
  Ref<IEnumMediaTypes> types(pTypes);
  AM_MEDIA_TYPE* pmt = nullptr;
  bool found = false;
  if (types->Next(1, &pmt, nullptr) == S_OK && pmt) {
    const BITMAPINFOHEADER* bmi = nullptr;
    REFERENCE_TIME frameTime = 0;
    if (pmt->formattype == FORMAT_VideoInfo && pmt->pbFormat && pmt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
      bmi = &info->bmiHeader;
      frameTime = info->AvgTimePerFrame;
    } else if ((pmt->formattype == FORMAT_VideoInfo2 || pmt->formattype == FORMAT_MPEG2Video) && pmt->pbFormat &&
               pmt->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
      const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->pbFormat);
      bmi = &info->bmiHeader;
      frameTime = info->AvgTimePerFrame;
    }
    if (bmi) {
      pFacts->subtype = pmt->subtype;
      pFacts->width = bmi->biWidth;
      // A negative biHeight marks a top-down picture; the raster takes its size.
      pFacts->height = std::labs(bmi->biHeight);
      // AvgTimePerFrame counts 100-ns units: 333,667 gives 1e7 / 333,667, about 29.97.
      pFacts->frameRate = frameTime > 0 ? 1e7 / static_cast<double>(frameTime) : 0;
      found = true;
    }
    DeleteMediaType(pmt);
  }
  if (!pAudio) return found;
  pTypes = nullptr;
  if (FAILED(pAudio->EnumMediaTypes(&pTypes)) || !pTypes) return found;
  Ref<IEnumMediaTypes> audioTypes(pTypes);
  pmt = nullptr;
  if (audioTypes->Next(1, &pmt, nullptr) == S_OK && pmt) {
    if (pmt->formattype == FORMAT_WaveFormatEx && pmt->pbFormat && pmt->cbFormat >= sizeof(WAVEFORMATEX)) {
      WAVEFORMATEX format;
      std::memcpy(&format, pmt->pbFormat, sizeof format);
      pFacts->audio = true;
      pFacts->channels = format.nChannels;
      pFacts->bitsPerSample = format.wBitsPerSample;
      pFacts->sampleRate = format.nSamplesPerSec;
    }
    DeleteMediaType(pmt);
  }
  return found;
}

// Reads like "720x480 at 29.97 frames/s".
std::string Raster(const SourceFacts& facts) {
  return std::to_string(facts.width) + "x" + std::to_string(facts.height) + " at " + Rate(facts.frameRate) +
         " frames/s";
}

// The movie's temporary file beside OUTPUT: the writer fills it, the job renames it to OUTPUT when it succeeded,
// and it goes when the job failed.
class CTemporaryMovie {
 public:
  // The path is cleared only by a successful Commit, so a movie that was never committed is
  // removed here.
  ~CTemporaryMovie() {
    if (!m_path.empty()) unlink(m_path.c_str());
  }
  // Makes the file; false with *pWhy when the folder cannot be written.
  bool Make(const fs::path& output, std::string* pWhy) {
    // A hidden name in OUTPUT's own folder, such as ".movie.mov.XXXXXX", keeps the later rename
    // within one file system.
    std::string name = (output.parent_path() / ("." + output.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(name.data());
    if (fd < 0) {
      *pWhy = std::strerror(errno);
      return false;
    }
    // mkstemp makes the file private: the movie gets the mode any new file of the user gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    m_path = name;
    return true;
  }
  bool Commit(const fs::path& output, std::string* pWhy) {
    // rename replaces an existing OUTPUT in one step.
    if (std::rename(m_path.c_str(), output.c_str()) != 0) {
      *pWhy = std::strerror(errno);
      return false;
    }
    m_path.clear();
    return true;
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Run checks the input and the output folder first, then builds the graph, reads the writer's
// codecs, hands it the job and labels, connects the pins, runs the job and renames the movie. Any
// failure returns at once, and the members release the filters and the temporary file.
class CConversion {
 public:
  explicit CConversion(const Options& options) : m_options(options), m_job("zarn convert") {}
  int Run();

 private:
  int Fail(const std::string& what, const std::string& detail) const { return m_job.Fail(what, detail); }
  // Reported like any failure, but exits with the usage code.
  int UsageFail(const std::string& what, const std::string& detail) const {
    m_job.Fail(what, detail);
    return kUsageError;
  }
  // The codec element of the job: the chosen codec with its profile, bit rate, audio and timecode options.
  int ChooseVideoSettings(const WriterCodec& codec, const SourceFacts& facts, std::string* pSettings);
  std::string JobDocument(const WriterCodec& codec, const std::string& videoSettings, const SourceFacts& facts,
                          const WriterCodec* pAac, const std::string& moviePath) const;
  int HandOverJob(const std::string& document);
  // The failure of a filter in words: the writer's own text first, then the source's.
  std::string FailureText(HRESULT hr) const;

  const Options& m_options;
  // Goes after the graph and its filters: the writer has let go of the file by then.
  CTemporaryMovie m_movie;
  CJobRunner m_job;
  Ref<IBaseFilter> m_source;
  Ref<IBaseFilter> m_writer;
};

// Appends the settings to *pSettings and returns 0, or returns the exit code of the first refusal.
// A codec with profiles takes the named profile, or else the first one whose raster matches and
// whose rate is within 0.01.
int CConversion::ChooseVideoSettings(const WriterCodec& codec, const SourceFacts& facts, std::string* pSettings) {
  std::string& s = *pSettings;
  if (codec.IsDirectConvert() || codec.profiles.empty()) {
    if (!m_options.profile.empty())
      return UsageFail("--profile " + m_options.profile,
                       codec.name + " has no video profiles: it keeps the source's raster");
  }
  if (!codec.profiles.empty()) {
    const WriterProfile* profile = nullptr;
    if (!m_options.profile.empty()) {
      profile = FindWriterProfile(codec, m_options.profile);
      if (!profile)
        return UsageFail("unknown profile '" + m_options.profile + "' of " + codec.name,
                         "`zarn convert --list` shows the codecs and their profiles");
    } else {
      for (const WriterProfile& p : codec.profiles)
        if (!profile && p.width == facts.width && p.height == facts.height &&
            std::fabs(p.frameRate - facts.frameRate) < 0.01)
          profile = &p;
      if (!profile)
        return Fail("no profile of " + codec.name + " matches the source's " + Raster(facts),
                    "choose one with --profile (`zarn convert --list` shows them)");
    }
    s += "<video-profile uuid=\"" + XmlEscape(profile->uuid) + "\">" + XmlEscape(profile->name) +
         Element("frame-width", std::to_string(profile->width)) +
         Element("frame-height", std::to_string(profile->height)) + Element("frame-rate", Rate(profile->frameRate)) +
         Element("frame-mode", profile->interlaced ? "Interlaced" : "Progressive") + "</video-profile>";
  } else if (codec.frameWidth.present && codec.frameHeight.present) {
    // A picture codec without profiles takes the source's raster while it fits its ranges, else its default.
    const auto fits = [](long value, const WriterRange& range) {
      // For a range of 16 to 1920 in steps of 16, a width of 720 fits (720 % 16 == 0) and 721 does
      // not; a step of 0 or 1 takes any value.
      return value >= static_cast<long>(range.minimum) && value <= static_cast<long>(range.maximum) &&
             (range.step <= 1 || value % static_cast<long>(range.step) == 0);
    };
    const bool sourceFits = fits(facts.width, codec.frameWidth) && fits(facts.height, codec.frameHeight);
    const long width = sourceFits ? facts.width : static_cast<long>(codec.frameWidth.defaultValue);
    const long height = sourceFits ? facts.height : static_cast<long>(codec.frameHeight.defaultValue);
    double rate = facts.frameRate;
    // The nearest of the codec's rates. Strict < keeps the earlier of two equally near: with {25,
    // 29.97, 50}, a 30 frames/s source gets 29.97.
    if (!codec.frameRates.empty()) {
      rate = codec.frameRates.front();
      for (double r : codec.frameRates)
        if (std::fabs(r - facts.frameRate) < std::fabs(rate - facts.frameRate)) rate = r;
    }
    s += Element("frame-width", std::to_string(width)) + Element("frame-height", std::to_string(height)) +
         Element("frame-rate", Rate(rate));
  }
  if (m_options.bitRate) {
    const WriterRange& r = codec.videoRate;
    const unsigned long n = *m_options.bitRate;
    if (!r.present)
      return UsageFail("--bitrate", codec.name + " has no bit rate to choose");
    // Steps count from the minimum: with minimum 1,000,000 and step 500,000, 2,500,000 is taken
    // and 2,600,000 refused. A step of 0 takes any value within the range.
    if (n < r.minimum || n > r.maximum || (r.step && (n - r.minimum) % r.step != 0))
      return UsageFail("--bitrate " + std::to_string(n),
                       codec.name + " takes " + std::to_string(r.minimum) + " to " + std::to_string(r.maximum) +
                           " bits/s in steps of " + std::to_string(r.step));
    s += Element("video-rate", std::to_string(n));
  }
  return 0;
}

std::string CConversion::JobDocument(const WriterCodec& codec, const std::string& videoSettings,
                                     const SourceFacts& facts, const WriterCodec* pAac,
                                     const std::string& moviePath) const {
  // Nests the file path, the container of the writer, and the video codec with its settings; the
  // audio, timecode and fast-start settings go inside that codec too. An AAC codec element follows
  // when asked for.
  std::string d = "<file path=\"" + XmlEscape(moviePath) + "\"><container uuid=\"" + kWriterUuid +
                  "\" type=\"movie\"><codec uuid=\"" + XmlEscape(codec.uuid) + "\" type=\"" + XmlEscape(codec.type) +
                  "\" name=\"" + XmlEscape(codec.name) + "\">" + videoSettings;
  if (facts.audio) {
    // The source's channels and sample size; the writer's rate.
    d += Element("channels", std::to_string(facts.channels)) +
         Element("sample-size", std::to_string(facts.bitsPerSample == 24 ? 24 : 16)) +
         Element("sample-rate", std::to_string(kWriterSampleRate));
  }
  // The timecode track starts at the source timecode of the first frame; it stays over the picture, where
  // Final Cut Pro expects it.
  d += "<timecode>true<timecode-visible>true</timecode-visible>"
       "<timecode-fcp-compatible>true</timecode-fcp-compatible></timecode>";
  if (m_options.fastStart) d += Element("fast-start", "true");
  d += "</codec>";
  if (pAac)
    d += "<codec uuid=\"" + XmlEscape(pAac->uuid) + "\" type=\"audio\" name=\"" + XmlEscape(pAac->name) +
         "\"><audio-profile-mp4>" + kAacProfileName + Element("audio-rate", std::to_string(kAacBitRate)) +
         "</audio-profile-mp4></codec>";
  d += "</container></file>";
  return d;
}

// Parses the text with the DOM document and hands its root element to the writer's IPluginFile.
int CConversion::HandOverJob(const std::string& text) {
  IXMLDOMDocument* pDocument = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                reinterpret_cast<void**>(&pDocument));
  Ref<IXMLDOMDocument> document(pDocument);
  if (FAILED(hr)) return Fail("cannot create an XML document", HrText(hr));
  // BSTR is wide text, so the UTF-8 document is converted first.
  BSTR xml = SysAllocString(win32::Utf8ToWide(text).c_str());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = document->loadXML(xml, &loaded);
  SysFreeString(xml);
  IXMLDOMElement* pRoot = nullptr;
  if (SUCCEEDED(hr) && loaded == VARIANT_TRUE) hr = document->get_documentElement(&pRoot);
  Ref<IXMLDOMElement> root(pRoot);
  // A parse that returns no error but loads nothing, or gives no root, is reported as E_FAIL.
  if (FAILED(hr) || !root) return Fail("the job document", "cannot be made: " + HrText(FAILED(hr) ? hr : E_FAIL));
  Ref<IPluginFile> file = Query<IPluginFile>(m_writer.get(), IID_IPluginFile);
  if (!file) return Fail("the movie writer", "takes no job file element");
  hr = file->SetFile(root.get());
  if (FAILED(hr)) return Fail("the movie writer refuses the job's settings", FailureText(hr));
  return 0;
}

// GetErrorText only tells which filter has text of its own, the writer before the source;
// CJobRunner::ErrorText then words the message for that filter.
std::string CConversion::FailureText(HRESULT hr) const {
  for (IBaseFilter* pFilter : {m_writer.get(), m_source.get()}) {
    Ref<IPluginError> error = Query<IPluginError>(pFilter, IID_IPluginError);
    BSTR text = nullptr;
    if (error && error->GetErrorText(&text) == S_OK && text) {
      SysFreeString(text);
      return CJobRunner::ErrorText(pFilter, hr);
    }
  }
  return "error " + HrText(hr);
}

int CConversion::Run() {
  std::string why;
  std::string input = m_options.input;
  if (m_options.sample) {
    input = SampleClip(&why);
    if (input.empty()) return Fail("the sample clip", why);
  } else {
    std::error_code ec;
    // A missing file and an unreadable one are both named here with their own reason.
    if (!fs::is_regular_file(input, ec)) return Fail(input, "no such file");
    // Else a file that cannot be opened would be named neither a KEMU file nor a job document.
    const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(input, std::strerror(errno));
    close(fd);
  }

  std::error_code ec;
  // Made absolute so that a bare name like "out.mov" gets the current folder as its parent.
  const fs::path output = fs::absolute(m_options.out, ec);
  if (fs::is_directory(output, ec)) return Fail("cannot write " + m_options.out, "it is a folder");
  if (!fs::is_directory(output.parent_path(), ec)) return Fail("cannot write " + m_options.out, "no such folder");
  // The temporary movie is made before any filter, so an unwritable folder fails before the graph
  // is built.
  if (!m_movie.Make(output, &why)) return Fail("cannot write " + m_options.out, why);

  if (FAILED(m_job.CreateGraph(&why))) return Fail("the graph", why);
  m_source = m_job.AddFilter(CLSID_KemusourceFilter, "Kemusource", &why);
  if (!m_source) return Fail("the source", why);
  std::string sourcePath;
  HRESULT hr = HandOverSourceJob(m_source.get(), input, &sourcePath, &why);
  if (FAILED(hr)) return Fail(input, why.empty() ? CJobRunner::ErrorText(m_source.get(), hr) : why);
  m_writer = m_job.AddFilter(CLSID_ReelscribeFilter, "Reelscribe", &why);
  if (!m_writer) return Fail("the movie writer", why);

  std::vector<WriterCodec> codecs;
  if (FAILED(ReadWriterCodecs(m_writer.get(), &codecs, &why))) return Fail("the movie writer", why);
  // The codec name is empty only with --sample.
  const std::string codecName = m_options.codec.empty() ? kSampleCodec : m_options.codec;
  const WriterCodec* codec = FindWriterCodec(codecs, codecName);
  if (!codec) return UsageFail("unknown codec '" + codecName + "'", "`zarn convert --list` shows the writer's codecs");
  if (codec->type == "audio")
    return UsageFail("--codec " + codec->name,
                     "is an audio codec; a movie needs a video codec (audio: --audio pcm|aac)");
  const WriterCodec* aac = nullptr;
  if (m_options.audio == "aac") {
    // When several audio codecs offer AAC profiles, the last one wins.
    for (const WriterCodec& c : codecs)
      if (c.type == "audio" && c.aacProfiles) aac = &c;
    if (!aac)
      return Fail("--audio aac", "the writer offers AAC audio only when its setting fcp.encode.enable.mp4 is 1");
  }

  Ref<IPin> video = FindPin(m_source.get(), PINDIR_OUTPUT, u"Video");
  Ref<IPin> audio = FindPin(m_source.get(), PINDIR_OUTPUT, u"Audio");
  // The Blank pin is optional; it is connected only when the source has one.
  Ref<IPin> blank = FindPin(m_source.get(), PINDIR_OUTPUT, u"Blank");
  SourceFacts facts;
  if (!video || !ReadSourceFacts(video.get(), audio.get(), &facts))
    return Fail(input, "the source has no video a movie can be made of");

  std::string videoSettings;
  if (const int failed = ChooseVideoSettings(*codec, facts, &videoSettings)) return failed;
  if (const int failed = HandOverJob(JobDocument(*codec, videoSettings, facts, aac, m_movie.Path()))) return failed;
  if (FAILED(HandOverJobLabels(m_source.get(), m_writer.get(), input, sourcePath, &why)))
    return Fail("the job's label", why);

  HRESULT hrJoiner = S_OK;
  // The constructor reports its failure through hrJoiner. The one AddRef belongs to joinerRef,
  // which releases it.
  auto* joiner = new CMetadataJoiner(&hrJoiner);
  joiner->AddRef();
  Ref<IBaseFilter> joinerRef(joiner);
  if (FAILED(hrJoiner) || FAILED(m_job.AddOwnFilter(joiner, "Metadata joiner", &why))) return Fail("the graph", why);
  Ref<IPin> writerVideo = FindPin(m_writer.get(), PINDIR_INPUT, u"Video");
  Ref<IPin> writerAudio = FindPin(m_writer.get(), PINDIR_INPUT, u"Audio");
  if (!writerVideo || !writerAudio) return Fail("the movie writer", "has no video or no audio pin");

  const std::string sourceVideo = VideoSubtypeName(facts.subtype) + " " + Raster(facts);
  // A Direct Convert codec, or RGB24 video, connects straight to the joiner; any other subtype
  // needs a decompressor from the table.
  if (!codec->IsDirectConvert() && facts.subtype != MEDIASUBTYPE_RGB24) {
    if (!FindDecompressor(facts.subtype))
      return Fail("cannot encode the source's video (" + sourceVideo + ")",
                  "no decompressor takes it; it converts only to the Direct Convert codec of its own format");
    hr = ConnectThroughDecompressor(m_job.Graph(), video.get(), joiner->VideoInput(), &why);
    if (FAILED(hr)) return Fail("cannot decode the source's video", why);
  } else if (FAILED(hr = m_job.Connect(video.get(), joiner->VideoInput()))) {
    return Fail("cannot connect the source's video", HrText(hr));
  }
  if (blank && FAILED(hr = m_job.Connect(blank.get(), joiner->BlankInput())))
    return Fail("cannot connect the source's metadata", HrText(hr));
  hr = m_job.Connect(joiner->Output(), writerVideo.get());
  if (FAILED(hr)) {
    if (codec->IsDirectConvert())
      return Fail(codec->name + " refuses the source's video (" + sourceVideo + ")",
                  "a Direct Convert codec takes only video already compressed in its own format");
    return Fail("the movie writer refuses the video (" + sourceVideo + ")", FailureText(hr));
  }
  // Audio is connected only when the source has an Audio pin.
  if (audio && FAILED(hr = m_job.Connect(audio.get(), writerAudio.get())))
    return Fail("the movie writer refuses the source's audio (" + std::to_string(facts.channels) + " channels, " +
                    std::to_string(facts.bitsPerSample) + " bits, " + std::to_string(facts.sampleRate) + " Hz)",
                "it takes PCM of at most 48 kHz");

  // The total to count against is the KEMU file's frame count when the source job named a path,
  // else 0.
  CProgressMeter meter(m_job.Command(), joiner->Frames(), sourcePath.empty() ? 0 : CountKemuVideoFrames(sourcePath));
  // The job has failed at its first error event: it stops there rather than wait for a movie that goes.
  const CJobRunner::Outcome outcome = m_job.Run(&meter, [] { return true; });
  // The run's outcome has three parts: the start failed, a filter aborted, or the job ended
  // without completing.
  if (FAILED(outcome.run)) return Fail("the conversion did not start", FailureText(outcome.run));
  if (FAILED(outcome.abort)) return Fail(m_options.sample ? "the sample clip" : input, FailureText(outcome.abort));
  if (!outcome.completed) return Fail("the conversion", "ended without finishing the movie");
  // The writer has finished the movie before it reported the end of its streams.
  if (!m_movie.Commit(output, &why)) return Fail("cannot write " + m_options.out, why);
  std::fprintf(stderr, "zarn convert: wrote %s\n", m_options.out.c_str());
  return 0;
}

// Creates the writer on its own, without a graph, and prints each codec with a note on its kind
// and its profiles.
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
      std::printf("    %-32s %ldx%ld %s %s\n", p.name.c_str(), p.width, p.height, Rate(p.frameRate).c_str(),
                  p.interlaced ? "interlaced" : "progressive");
  }
  return 0;
}

// An option that needs a value but is last falls through to "unknown option or missing value".
// --list comes before every other check.
int Run(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--out" && hasValue) {
      o.out = args[++i];
    } else if (a == "--codec" && hasValue) {
      o.codec = args[++i];
    } else if (a == "--profile" && hasValue) {
      o.profile = args[++i];
    } else if (a == "--audio" && hasValue) {
      o.audio = args[++i];
      if (o.audio != "pcm" && o.audio != "aac") return Usage("--audio takes pcm or aac, not ", o.audio);
    } else if (a == "--bitrate" && hasValue) {
      char* end = nullptr;
      errno = 0;
      const unsigned long n = std::strtoul(args[++i].c_str(), &end, 10);
      // strtoul accepts a sign and wraps negative numbers, so a leading '-' is refused outright.
      // Out-of-range numbers (errno), trailing characters as in "12k", and empty text are refused
      // too.
      if (errno || !end || *end || args[i].empty() || args[i][0] == '-')
        return Usage("--bitrate takes bits per second, not ", args[i]);
      o.bitRate = n;
    } else if (a == "--fast-start") {
      o.fastStart = true;
    } else if (a == "--sample") {
      o.sample = true;
    } else if (a == "--list") {
      o.list = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option or missing value: ", a);
    } else if (o.input.empty()) {
      o.input = a;
    } else {
      return Usage("one input only");
    }
  }
  // The CConversion temporary is destroyed at the end of its statement, so all its COM references
  // are released before CoUninitialize.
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
    result = CConversion(o).Run();
  CoUninitialize();
  return result;
}

// The command's name, its synopsis, its description and its entry point.
const Command kConvert = {
    "convert",
    "INPUT --out OUTPUT.mov --codec NAME [--profile NAME] [--audio pcm|aac] [--bitrate N] [--fast-start] | "
    "--sample --out OUTPUT.mov | --list",
    "convert a KEMU file or job into a QuickTime movie for Final Cut Pro through the movie writer; --list shows "
    "its codecs and profiles",
    Run,
};
// Enters the command in the table during static initialization.
const CCommandRegistrar g_convert(kConvert);

}  // namespace
}  // namespace engine
