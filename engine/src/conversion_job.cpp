// The job that writes a QuickTime movie for Final Cut Pro from a source's pins: it builds the graph source ->
// (the decompressor of the source's video when the codec takes uncompressed frames) -> Reelscribe, hands the
// writer the job's file element with its container and codec settings as the engine does, runs it with progress
// and waits for the movie. The codec and its profiles come from the writer's own plug-in description.
//
// The movie is written under a temporary name beside OUTPUT and renamed to OUTPUT only when the job succeeded (or,
// from a live source that failed, finished what arrived): otherwise no movie is left behind and an existing OUTPUT
// stays as it was.
#include "conversion_job.h"

#include "decode_option.h"
#include "disk_failure.h"
#include "decompressor_table.h"
#include "metadata_joiner.h"
#include "closest_names.h"
#include "source_read_report.h"
#include "writer_codecs.h"

#include <PluginInterfaces.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace fs = std::filesystem;

namespace {

constexpr char kWriterUuid[] = "E5E75F21-08AF-46BD-B68F-1AAB15262A13";
// The AAC profile the engine asks for when the writer offers it, else the writer's first.
constexpr char kAacProfileName[] = "Stereo 128 kbps 48 kHz";
// The writer's MPEG-4 codec, which its description lists only while the setting enables it.
constexpr char kMpeg4CodecPrefix[] = "MPEG-4";
// The writer's audio runs at 48 kHz: its tracks carry one frame's worth of 48 kHz samples per video frame.
constexpr unsigned kWriterSampleRate = 48000;
// Why a job whose source delivered no picture keeps no movie.
const std::string kNoVideoFrame = "the source gave no video frame to write";
const std::string kNoStartingFrame =
    "the source gave no video frame a decoder can start from (an I picture after an MPEG-2 sequence header)";

// What the source's pins deliver.
struct SourceFacts {
  GUID subtype = GUID_NULL;
  long width = 0;
  long height = 0;
  double frameRate = 0;
  // The scan where the source's type tells it, else unknown.
  std::optional<bool> interlaced;
  bool audio = false;
  unsigned channels = 0;
  unsigned bitsPerSample = 0;
  unsigned sampleRate = 0;
};


}  // namespace

std::string Rate(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", rate);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}


namespace {

std::string Element(const char* name, const std::string& text) {
  return std::string("<") + name + ">" + XmlEscape(text) + "</" + name + ">";
}

// DNxHD carries its scan in the compression ID, DVCPRO HD in its raster (1080 lines are interlaced, 720 progressive).
std::optional<bool> SourceScan(const GUID& subtype, const BITMAPINFOHEADER& bmi) {
  if (subtype == MEDIASUBTYPE_DNxHD) {
    // 1241 to 1244 are the interlaced 1080-line IDs; the others are progressive.
    if (bmi.biCompression == 0) return std::nullopt;
    return bmi.biCompression >= 1241 && bmi.biCompression <= 1244;
  }
  if (subtype == MEDIASUBTYPE_DV100) return std::labs(bmi.biHeight) == 1080;
  return std::nullopt;
}

// A ProRes frame: its size and 'icpf', then the frame header, whose byte 12 holds the interlace mode in bits 2
// and 3 (0 progressive, 1 and 2 the two field orders).
constexpr size_t kProResHeaderBytes = 21;
std::optional<bool> ProResScan(const std::vector<uint8_t>& frame) {
  if (frame.size() < kProResHeaderBytes || std::memcmp(frame.data() + 4, "icpf", 4) != 0) return std::nullopt;
  return ((frame[20] >> 2) & 3) != 0;
}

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
      pFacts->height = std::labs(bmi->biHeight);
      pFacts->frameRate = frameTime > 0 ? 1e7 / static_cast<double>(frameTime) : 0;
      pFacts->interlaced = SourceScan(pmt->subtype, *bmi);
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

const WriterAacProfile& AacProfileOf(const WriterCodec& aac) {
  for (const WriterAacProfile& profile : aac.aacProfiles)
    if (profile.name == kAacProfileName) return profile;
  return aac.aacProfiles.front();
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The writer's text without what it says of the movie it closed: the job deletes that movie.
std::string WithoutClosedMovie(const std::string& text) { return text.substr(0, text.find("; the movie was closed")); }

std::string Raster(const SourceFacts& facts) {
  return std::to_string(facts.width) + "x" + std::to_string(facts.height) + " at " + Rate(facts.frameRate) +
         " frames/s";
}

// The movie's temporary file beside OUTPUT: the writer fills it, the job renames it to OUTPUT when it succeeded,
// and it goes when the job failed.
class CTemporaryMovie {
 public:
  ~CTemporaryMovie() {
    if (!m_path.empty()) unlink(m_path.c_str());
  }
  // Makes the file; false with *pWhy when the folder cannot be written.
  bool Make(const fs::path& output, std::string* pWhy) {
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

// What the joiner checks each frame of a Direct Convert stream against: the connected type with its image size,
// and for IMX that every frame begins with a sequence header.
DirectStreamFormat DirectFormat(IPin* pVideo, const WriterCodec& codec) {
  DirectStreamFormat format;
  AM_MEDIA_TYPE connected{};
  if (SUCCEEDED(pVideo->ConnectionMediaType(&connected))) {
    format.subtype = connected.subtype;
    if (connected.formattype == FORMAT_VideoInfo && connected.pbFormat && connected.cbFormat >= sizeof(VIDEOINFOHEADER))
      format.frameSize = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader.biSizeImage;
    FreeMediaType(connected);
  }
  format.everyFrameSequenceHeader = StartsWithNoCase(codec.name, "IMX");
  return format;
}

// The Direct Convert warning: a frame before the first picture shows the first picture, not the one before it.
std::string StandInFramesText(long pictures, long standIns, long leading) {
  std::string text = UndecodableFramesText(pictures, standIns);
  if (text.empty() || leading <= 0) return text;
  if (pictures == 0) return text;
  return text + (leading == 1 ? "; the one before the first picture shows the first picture"
                              : "; the " + std::to_string(leading) +
                                    " before the first picture show the first picture");
}

class CConversion {
 public:
  CConversion(const std::string& command, const ConversionOptions& options, const JobSource& source)
      : m_options(options), m_input(source), m_job(command) {}
  // The graph and its filters go first: the writer lets go of the movie's file, which then goes while the
  // signals are still caught.
  ~CConversion() {
    m_decompressor.reset();
    m_writer.reset();
    m_source.reset();
    m_job.ReleaseGraph();
  }
  int Run();

 private:
  int Fail(const std::string& what, const std::string& detail) const { return m_job.Fail(what, detail); }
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
  // The writer reports a failure of its own (IPluginError), and its text.
  bool WriterHasFailed() const;
  std::string WriterErrorText() const;
  // The first error a filter reported to the graph before it ran (a capture whose fail record comes before its
  // first frame), S_OK for none.
  HRESULT ErrorBeforeRun() const;

  const ConversionOptions& m_options;
  const JobSource& m_input;
  CJobRunner m_job;
  CTemporaryMovie m_movie;
  Ref<IBaseFilter> m_source;
  Ref<IBaseFilter> m_writer;
  Ref<IBaseFilter> m_decompressor;
};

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
      if (!profile) {
        std::vector<std::string> names;
        for (const WriterProfile& p : codec.profiles) names.push_back(p.name);
        return UsageFail("unknown profile '" + m_options.profile + "' of " + codec.name,
                         DidYouMean(m_options.profile, names) +
                             "`zarn convert --list` shows the codecs and their profiles");
      }
    } else {
      // The source's raster and rate, and its scan where the codec offers both for them.
      const WriterProfile* sameScan = nullptr;
      for (const WriterProfile& p : codec.profiles) {
        if (p.width != facts.width || p.height != facts.height || std::fabs(p.frameRate - facts.frameRate) >= 0.01)
          continue;
        if (!profile) profile = &p;
        if (!sameScan && facts.interlaced && p.interlaced == *facts.interlaced) sameScan = &p;
      }
      if (sameScan) profile = sameScan;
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
      return value >= static_cast<long>(range.minimum) && value <= static_cast<long>(range.maximum) &&
             (range.step <= 1 || value % static_cast<long>(range.step) == 0);
    };
    const bool sourceFits = fits(facts.width, codec.frameWidth) && fits(facts.height, codec.frameHeight);
    const long width = sourceFits ? facts.width : static_cast<long>(codec.frameWidth.defaultValue);
    const long height = sourceFits ? facts.height : static_cast<long>(codec.frameHeight.defaultValue);
    double rate = facts.frameRate;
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
    if (n < r.minimum || n > r.maximum || (r.step && (n - r.minimum) % r.step != 0))
      return UsageFail("--bitrate " + std::to_string(n),
                       codec.name + " takes " + std::to_string(r.minimum) + " to " + std::to_string(r.maximum) +
                           " bits/s in steps of " + std::to_string(r.step));
    s += Element("video-rate", std::to_string(n));
  } else if (codec.videoRate.present) {
    // The codec's own default: the writer labels DV frames by their rate, and its built-in default of 30 Mb/s
    // is no DV rate.
    s += Element("video-rate", std::to_string(codec.videoRate.defaultValue));
  }
  return 0;
}

std::string CConversion::JobDocument(const WriterCodec& codec, const std::string& videoSettings,
                                     const SourceFacts& facts, const WriterCodec* pAac,
                                     const std::string& moviePath) const {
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
  if (pAac) {
    const WriterAacProfile& profile = AacProfileOf(*pAac);
    d += "<codec uuid=\"" + XmlEscape(pAac->uuid) + "\" type=\"audio\" name=\"" + XmlEscape(pAac->name) +
         "\"><audio-profile-mp4>" + XmlEscape(profile.name) + Element("audio-rate", std::to_string(profile.bitRate)) +
         "</audio-profile-mp4></codec>";
  }
  d += "</container></file>";
  return d;
}

int CConversion::HandOverJob(const std::string& text) {
  IXMLDOMDocument* pDocument = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                reinterpret_cast<void**>(&pDocument));
  Ref<IXMLDOMDocument> document(pDocument);
  if (FAILED(hr)) return Fail("cannot create an XML document", HrText(hr));
  BSTR xml = SysAllocString(win32::Utf8ToWide(text).c_str());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = document->loadXML(xml, &loaded);
  SysFreeString(xml);
  IXMLDOMElement* pRoot = nullptr;
  if (SUCCEEDED(hr) && loaded == VARIANT_TRUE) hr = document->get_documentElement(&pRoot);
  Ref<IXMLDOMElement> root(pRoot);
  if (FAILED(hr) || !root) return Fail("the job document", "cannot be made: " + HrText(FAILED(hr) ? hr : E_FAIL));
  Ref<IPluginFile> file = Query<IPluginFile>(m_writer.get(), IID_IPluginFile);
  if (!file) return Fail("the movie writer", "takes no job file element");
  hr = file->SetFile(root.get());
  if (FAILED(hr)) return Fail("the movie writer refuses the job's settings", FailureText(hr));
  return 0;
}

bool CConversion::WriterHasFailed() const { return !WriterErrorText().empty(); }

std::string CConversion::WriterErrorText() const {
  Ref<IPluginError> error = Query<IPluginError>(m_writer.get(), IID_IPluginError);
  BSTR text = nullptr;
  if (!error || error->GetErrorText(&text) != S_OK || !text) return {};
  std::string result = win32::WideToUtf8(std::u16string_view(text, SysStringLen(text)));
  SysFreeString(text);
  return result;
}

HRESULT CConversion::ErrorBeforeRun() const {
  Ref<IMediaEvent> events = Query<IMediaEvent>(m_job.Graph(), IID_IMediaEvent);
  HRESULT first = S_OK;
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  while (events && events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    events->FreeEventParams(code, param1, param2);
    if (code == EC_ERRORABORT && SUCCEEDED(first)) first = FAILED((HRESULT)param1) ? (HRESULT)param1 : E_FAIL;
  }
  return first;
}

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
  std::string what, why;
  if (m_input.check && !m_input.check(&what, &why)) return Fail(what, why);
  std::error_code ec;
  const fs::path output = fs::absolute(m_options.out, ec);
  // The movie replaces OUTPUT: an OUTPUT that is what the job reads would lose it.
  if (m_input.inputFiles)
    if (const std::string same = SameFileAs(output.string(), m_input.inputFiles()); !same.empty())
      return UsageFail("cannot write " + m_options.out, "it is " + same + ", which the job reads");
  if (fs::is_directory(output, ec)) return Fail("cannot write " + m_options.out, "it is a folder");
  if (!fs::is_directory(output.parent_path(), ec)) return Fail("cannot write " + m_options.out, "no such folder");
  // From here on a signal must not leave the temporary movie behind.
  m_job.CatchSignals();
  if (!m_movie.Make(output, &why)) return Fail("cannot write " + m_options.out, why);

  if (FAILED(m_job.CreateGraph(&why))) return Fail("the graph", why);
  m_source = m_input.make(m_job, &what, &why);
  // A signal while the source opened stopped it where it was: what it lacks then tells nothing of the input.
  if (const int signal = m_job.WaitForSignal(0))
    return m_job.Interrupted(signal, m_input.name,
                             (m_input.live ? kNoVideoFrame : "the job was stopped") +
                                 (fs::exists(output, ec) ? "; " + m_options.out + " is left as it was" : ""));
  if (!m_source) return Fail(what, why);
  const std::string& input = m_input.name;
  HRESULT hr = S_OK;
  m_writer = m_job.AddFilter(CLSID_ReelscribeFilter, "Reelscribe", &why);
  if (!m_writer) return Fail("the movie writer", why);

  std::vector<WriterCodec> codecs;
  if (FAILED(ReadWriterCodecs(m_writer.get(), &codecs, &why))) return Fail("the movie writer", why);
  const std::string& codecName = m_options.codec;
  const WriterCodec* codec = FindWriterCodec(codecs, codecName);
  if (!codec) {
    std::vector<std::string> names;
    bool mpeg4Listed = false;
    for (const WriterCodec& c : codecs) {
      if (c.type != "audio") names.push_back(c.name);
      mpeg4Listed = mpeg4Listed || StartsWithNoCase(c.name, kMpeg4CodecPrefix);
    }
    if (!mpeg4Listed && StartsWithNoCase(codecName, kMpeg4CodecPrefix))
      return UsageFail("--codec " + codecName,
                       "the writer offers MPEG-4 only when its setting fcp.encode.enable.mp4 is 1");
    return UsageFail("unknown codec '" + codecName + "'",
                     DidYouMean(codecName, names) + "`zarn convert --list` shows the writer's codecs");
  }
  if (codec->type == "audio")
    return UsageFail("--codec " + codec->name,
                     "is an audio codec; a movie needs a video codec (audio: --audio pcm|aac)");
  const WriterCodec* aac = nullptr;
  if (m_options.audio == "aac") {
    for (const WriterCodec& c : codecs)
      if (c.type == "audio" && !c.aacProfiles.empty()) aac = &c;
    if (!aac)
      return UsageFail("--audio aac", "the writer offers AAC audio only when its setting fcp.encode.enable.mp4 is 1");
  }

  Ref<IPin> video = FindPin(m_source.get(), PINDIR_OUTPUT, u"Video");
  Ref<IPin> audio = FindPin(m_source.get(), PINDIR_OUTPUT, u"Audio");
  Ref<IPin> blank = FindPin(m_source.get(), PINDIR_OUTPUT, u"Blank");
  SourceFacts facts;
  // A source without a track gives no frame at all (unless it failed, which its failure says): said as an
  // extract of it says it.
  if (!video && !audio && !HasErrorText(m_source.get())) {
    PrintSourceReadWarning(m_job.Command(), input, m_source.get(), "converted");
    return Fail(input, kNoWholeFrame);
  }
  if (!video || !ReadSourceFacts(video.get(), audio.get(), &facts)) {
    // A capture that failed before its first frame has no video because of that failure.
    if (const HRESULT failed = ErrorBeforeRun(); FAILED(failed)) return Fail(input, FailureText(failed));
    return Fail(input, "the source has no video a movie can be made of");
  }

  HRESULT hrJoiner = S_OK;
  auto* joiner = new CMetadataJoiner(&hrJoiner);
  joiner->AddRef();
  Ref<IBaseFilter> joinerRef(joiner);
  if (FAILED(hrJoiner) || FAILED(m_job.AddOwnFilter(joiner, "Metadata joiner", &why))) return Fail("the graph", why);
  Ref<IPin> writerVideo = FindPin(m_writer.get(), PINDIR_INPUT, u"Video");
  Ref<IPin> writerAudio = FindPin(m_writer.get(), PINDIR_INPUT, u"Audio");
  if (!writerVideo || !writerAudio) return Fail("the movie writer", "has no video or no audio pin");

  const std::string sourceVideo = VideoSubtypeName(facts.subtype) + " " + Raster(facts);
  if (!codec->IsDirectConvert() && facts.subtype != MEDIASUBTYPE_RGB24) {
    if (!FindDecompressor(facts.subtype))
      return Fail("cannot encode the source's video (" + sourceVideo + ")",
                  "no decompressor takes it; it converts only to the Direct Convert codec of its own format");
    IBaseFilter* pDecompressor = nullptr;
    hr = ConnectThroughDecompressor(m_job.Graph(), video.get(), joiner->VideoInput(), &why, &pDecompressor);
    m_decompressor = Ref<IBaseFilter>(pDecompressor);
    if (FAILED(hr)) return Fail("cannot decode the source's video", why);
  } else if (FAILED(hr = m_job.Connect(video.get(), joiner->VideoInput()))) {
    return Fail("cannot connect the source's video", HrText(hr));
  }
  // Without a decompressor to stand in for a frame without a picture, the joiner and the writer do.
  if (!m_decompressor && codec->IsDirectConvert())
    joiner->KeepTimeline(DirectFormat(video.get(), *codec));
  else if (!m_decompressor)
    joiner->RepeatUncompressed();
  if (blank && FAILED(hr = m_job.Connect(blank.get(), joiner->BlankInput())))
    return Fail("cannot connect the source's metadata", HrText(hr));
  // The connected type carries what the source learnt from its first frame (DNxHD's compression ID).
  AM_MEDIA_TYPE connected{};
  if (SUCCEEDED(video->ConnectionMediaType(&connected))) {
    if (connected.formattype == FORMAT_VideoInfo && connected.pbFormat && connected.cbFormat >= sizeof(VIDEOINFOHEADER))
      if (const std::optional<bool> scan =
              SourceScan(connected.subtype, reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader))
        facts.interlaced = scan;
    FreeMediaType(connected);
  }
  if (!facts.interlaced && (facts.subtype == MEDIASUBTYPE_ProRes || facts.subtype == MEDIASUBTYPE_ProResAlt) &&
      m_input.firstVideoBytes)
    facts.interlaced = ProResScan(m_input.firstVideoBytes(kProResHeaderBytes));

  // The writer takes its job before its video pin connects: the codec decides which video it accepts.
  std::string videoSettings;
  if (const int failed = ChooseVideoSettings(*codec, facts, &videoSettings)) return failed;
  if (const int failed = HandOverJob(JobDocument(*codec, videoSettings, facts, aac, m_movie.Path()))) return failed;
  if (m_input.handOverLabels) {
    hr = m_input.handOverLabels(m_source.get(), m_writer.get(), facts.frameRate, &why);
    if (hr == E_INVALIDARG) return UsageFail(input, "the job's label: " + why);
    if (FAILED(hr)) return Fail(input, "the job's label: " + why);
  }
  hr = m_job.Connect(joiner->Output(), writerVideo.get());
  if (FAILED(hr)) {
    if (codec->IsDirectConvert())
      return Fail(codec->name + " refuses the source's video (" + sourceVideo + ")",
                  WriterHasFailed() ? WriterErrorText()
                                    : "a Direct Convert codec takes only video already compressed in its own format");
    return Fail("the movie writer refuses the video (" + sourceVideo + ")", FailureText(hr));
  }
  if (audio && FAILED(hr = m_job.Connect(audio.get(), writerAudio.get())))
    return Fail("the movie writer refuses the source's audio (" + std::to_string(facts.channels) + " channels, " +
                    std::to_string(facts.bitsPerSample) + " bits, " + std::to_string(facts.sampleRate) + " Hz)",
                "it takes PCM of at most 48 kHz");

  CProgressMeter meter(m_job.Command(), joiner->Frames(), m_input.expectedFrames(m_source.get()));
  if (m_input.waitingFor) meter.SetWaiting([this] { return m_input.waitingFor(m_source.get()); });
  // A job from a file has failed at its first error event: it stops there rather than wait for a movie that goes.
  // A live source's streams end after its failure, and the movie keeps what arrived; unless the writer itself
  // failed, which refuses what still comes: the capture then ends at once, rather than with the device's stream.
  const bool existed = fs::exists(output, ec);
  bool abandoned = false;
  const auto liveStreamsEnded = [&] {
    if (!WriterHasFailed()) return false;
    if (!abandoned && m_input.abandon)
      m_input.abandon(m_source.get(), "the movie " + m_options.out + " cannot be written");
    abandoned = true;
    return true;
  };
  const CJobRunner::Outcome outcome =
      m_job.Run(&meter, m_input.live ? std::function<bool()>(liveStreamsEnded) : [] { return true; },
                m_input.live && m_input.interrupt
                    ? std::function<void(int)>([this](int signal) { m_input.interrupt(m_source.get(), signal); })
                    : std::function<void(int)>());
  const long frames = joiner->Frames()->load();
  // What happens to the movie of a job that did not succeed: a movie the writer took frames for is deleted, and
  // said to be; the file the writer opens for its start is no movie yet.
  const bool made = frames > 0;
  std::string removed;
  if (made) removed = "; the unfinished movie was deleted";
  if (existed) removed += (made ? " and " : "; ") + m_options.out + (made ? " left as it was" : " is left as it was");
  // A movie without a single picture is no movie of the source.
  const bool noVideo = joiner->Pictures() == 0;
  if (outcome.signal) {
    if (m_input.live && outcome.completed && !noVideo && m_movie.Commit(output, &why))
      return m_job.Interrupted(outcome.signal, input, KeptFramesText(frames, m_options.out));
    return m_job.Interrupted(outcome.signal, input,
                             (m_input.live && noVideo ? kNoVideoFrame : "the job was stopped") + removed);
  }
  if (FAILED(outcome.run)) return Fail("the conversion did not start", FailureText(outcome.run));
  const std::optional<KEMUReadReport> read =
      PrintSourceReadWarning(m_job.Command(), input, m_source.get(), "converted");
  // The empty frames in the slots of frames lost to damage are the read warning's to count.
  const long lost = read ? read->skippedVideoFrames : 0;
  const long standIns = joiner->StandIns() - std::min(lost, joiner->StandIns());
  bool noneDecoded = false;
  const std::string undecodable =
      m_decompressor ? UndecodableFramesWarning(m_decompressor.get(), &noneDecoded, lost)
                     : StandInFramesText(joiner->Pictures(), standIns, std::min(joiner->LeadingStandIns(), standIns));
  if (noneDecoded) return Fail(input, undecodable);
  // Said only of a movie that is kept: a job that fails says why in its one line.
  const auto warnOfStandIns = [&] {
    if (!undecodable.empty()) std::fprintf(stderr, "%s: warning: %s\n", m_job.Command().c_str(), undecodable.c_str());
  };
  if (FAILED(outcome.abort)) {
    if (m_input.live && outcome.completed && !noVideo && m_movie.Commit(output, &why)) {
      warnOfStandIns();
      return Fail(input, FailureText(outcome.abort) + "; " + KeptFramesText(frames, m_options.out));
    }
    // The movie's own failure names the movie; a full disk says so, whichever layer met it.
    if (WriterHasFailed() && IsDiskFull(outcome.abort)) {
      std::fprintf(stderr, "%s: %s%s\n", m_job.Command().c_str(),
                   DiskFailureLine(m_options.out, outcome.abort).c_str(), removed.c_str());
      return 1;
    }
    if (WriterHasFailed()) return Fail(m_options.out, WithoutClosedMovie(WriterErrorText()) + removed);
    return Fail(input, FailureText(outcome.abort) + removed);
  }
  if (!outcome.completed) return Fail("the conversion", "ended without finishing the movie");
  if (noVideo && joiner->NoStartingFrame()) return Fail(input, kNoStartingFrame);
  // A movie described as the stream is cannot hold frames of another format only.
  if (noVideo && joiner->Foreign() > 0) {
    const long frames = joiner->Frames()->load();
    return Fail(input, (frames == 1 ? std::string("the video frame is") : "none of the " + std::to_string(frames) +
                                                                            " video frames is") +
                           " of the stream's format (" + sourceVideo + ")");
  }
  if (noVideo) return Fail(input, kNoVideoFrame);
  // The writer has finished the movie before it reported the end of its streams.
  if (!m_movie.Commit(output, &why)) return Fail("cannot write " + m_options.out, why);
  warnOfStandIns();
  if (m_input.endWarning)
    if (const std::string warning = m_input.endWarning(m_source.get()); !warning.empty())
      std::fprintf(stderr, "%s: warning: %s\n", m_job.Command().c_str(), warning.c_str());
  std::fprintf(stderr, "%s: wrote %s\n", m_job.Command().c_str(), m_options.out.c_str());
  return 0;
}


}  // namespace

int ParseConversionOption(const std::vector<std::string>& args, size_t* pi, ConversionOptions* pOptions,
                          std::string* pProblem) {
  size_t& i = *pi;
  const std::string& a = args[i];
  const bool hasValue = i + 1 < args.size();
  ConversionOptions& o = *pOptions;
  if ((a == "--out" || a == "--codec" || a == "--profile") && hasValue && args[i + 1].empty()) {
    // Else taken for an option not given at all: "no --out", or the default profile.
    *pProblem = a + " \"\" names " + (a == "--out" ? "nothing to write" : a == "--codec" ? "no codec" : "no profile");
    return -1;
  } else if (a == "--out" && hasValue) {
    o.out = args[++i];
  } else if (a == "--codec" && hasValue) {
    o.codec = args[++i];
  } else if (a == "--profile" && hasValue) {
    o.profile = args[++i];
  } else if (a == "--audio" && hasValue) {
    o.audio = args[++i];
    if (o.audio != "pcm" && o.audio != "aac") {
      *pProblem = "--audio takes pcm or aac, not " + o.audio;
      return -1;
    }
  } else if (a == "--bitrate" && hasValue) {
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(args[++i].c_str(), &end, 10);
    if (errno || !end || *end || args[i].empty() || args[i][0] == '-') {
      *pProblem = "--bitrate takes bits per second, not " + args[i];
      return -1;
    }
    o.bitRate = n;
  } else if (a == "--fast-start") {
    o.fastStart = true;
  } else {
    return 0;
  }
  if (!o.given.insert(a).second) {
    *pProblem = a + " given twice";
    return -1;
  }
  return 1;
}

int RunConversion(const std::string& command, const ConversionOptions& options, const JobSource& source) {
  return CConversion(command, options, source).Run();
}

}  // namespace engine
