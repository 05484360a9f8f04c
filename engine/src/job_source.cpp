/*
 * Builds the JobSource for a KEMU file or a job XML document read through Kemusource, and holds
 * small helpers that other sources and writers use: a filter's error text, a video pin's frame
 * duration, a word for a file's kind, same-file detection, XML escaping and parsing. The
 * JobSource's callbacks share one Input object. check fills it; make runs check itself when it has
 * not passed, then hands the filter its job; the later callbacks read the KEMU path whose address
 * that hand-over was given.
 */
#include "job_source.h"

#include "job_labels.h"
#include "source_job.h"
#include "source_read_report.h"

#include <PluginInterfaces.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace fs = std::filesystem;

JobSource KemuJobSource(const std::string& input, const std::string& name) {
  JobSource source;
  // An empty name falls back to the input path.
  source.name = name.empty() ? input : name;
  // What the job learns of its input: a job document, loaded once, and the KEMU file it names.
  struct Input {
    bool checked = false;
    std::unique_ptr<JobDocument> job;
    std::string sourcePath;
  };
  // Shared by every callback below, so what check learns and what make's hand-over writes reach
  // the others.
  auto known = std::make_shared<Input>();
  source.check = [input, known](std::string* pWhat, std::string* pWhy) {
    *pWhat = input;
    // Each check starts from nothing, so a failed check leaves checked false and no document, and
    // make checks again.
    known->checked = false;
    known->job.reset();
    // A FIFO or a device is named without being opened: opening one would wait for a writer, or read without end.
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    // none means the status could not be read at all, so ec holds the reason; a missing path gets
    // a status other than none and falls to the exists test below.
    if (status.type() == fs::file_type::none) {
      *pWhy = ec.message();   // a folder on the way that cannot be searched
      return false;
    }
    if (!fs::exists(status)) {
      *pWhy = "no such file";
      return false;
    }
    if (!fs::is_regular_file(status)) {
      *pWhy = "it is " + FileKind(status) + ", not a regular file";
      return false;
    }
    // Else a file that cannot be opened would be named neither a KEMU file nor a job document.
    const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *pWhy = std::strerror(errno);
      return false;
    }
    // The file is opened only to learn whether it can be read, and is closed at once.
    close(fd);
    // Anything IsKemuFile rejects is loaded as a job document; if that load fails,
    // LoadJobDocument's reason is the answer and no document is kept.
    if (!IsKemuFile(input)) {
      auto job = std::make_unique<JobDocument>();
      if (!LoadJobDocument(input, job.get(), pWhy)) return false;
      known->job = std::move(job);
    }
    known->checked = true;
    return true;
  };
  source.inputFiles = [input, known] {
    std::vector<std::string> files{input};
    if (known->job && !known->job->sourcePath.empty()) files.push_back(known->job->sourcePath);
    return files;
  };
  // A copy of check is captured so make can run it when the caller has not, or when the last check
  // failed.
  source.make = [input, known, check = source.check](CJobRunner& job, std::string* pWhat,
                                                    std::string* pWhy) -> Ref<IBaseFilter> {
    if (!known->checked && !check(pWhat, pWhy)) return nullptr;
    *pWhat = input;
    Ref<IBaseFilter> filter = job.AddFilter(CLSID_KemusourceFilter, "Kemusource", pWhy);
    if (!filter) {
      *pWhat = "the source";
      return nullptr;
    }
    std::string why;
    HRESULT hr = S_OK;
    // Opening a capture walks through any damage before its first frame, which can take long: a signal stops the
    // reader there.
    const Ref<IKEMUReadReport> reader = Query<IKEMUReadReport>(filter.get(), IID_IKEMUReadReport);
    // hr and why are captured by reference and set on this thread before WatchSignalsDuring
    // returns; the signal callback runs elsewhere and touches only reader.
    job.WatchSignalsDuring(
        [&] { hr = HandOverSourceJob(filter.get(), input, known->job.get(), &known->sourcePath, &why); },
        [&reader](int) {
          if (reader) reader->StopReading();
        });
    if (FAILED(hr)) {
      *pWhy = why.empty() ? CJobRunner::ErrorText(filter.get(), hr) : why;
      // A job document's line names what the source could not open, not only the document.
      if (known->job) *pWhy = SourceNamed(*known->job) + ": " + *pWhy;
      return nullptr;
    }
    return filter;
  };
  source.handOverLabels = [known](IBaseFilter* pSource, IBaseFilter* pWriter, double frameRate, std::string* pWhy) {
    // A plain KEMU file has no document, so its labels are an empty list.
    static const std::vector<Ref<IXMLDOMNode>> kNone;
    return HandOverJobLabels(pSource, pWriter, known->job ? known->job->labels : kNone, known->sourcePath, frameRate,
                             pWhy);
  };
  source.firstVideoBytes = [known](size_t maxBytes) {
    // sourcePath stays empty until the hand-over writes it, so before make succeeds this gives no
    // bytes and expectedFrames gives 0.
    return known->sourcePath.empty() ? std::vector<uint8_t>() : FirstKemuVideoBytes(known->sourcePath, maxBytes);
  };
  source.expectedFrames = [known](IBaseFilter*) {
    return known->sourcePath.empty() ? 0 : CountKemuVideoFrames(known->sourcePath);
  };
  // A capture still being recorded is waited for as it grows.
  source.waitingFor = SourceWaitingText;
  return source;
}

bool HasErrorText(IBaseFilter* pSource) {
  Ref<IPluginError> error = Query<IPluginError>(pSource, IID_IPluginError);
  BSTR text = nullptr;
  // True only when GetErrorText returns S_OK with a non-null text; text is freed on every path.
  const bool has = error && error->GetErrorText(&text) == S_OK && text;
  SysFreeString(text);
  return has;
}

// Only the pin's first media type is read. At 25 frames per second, AvgTimePerFrame is 400000.
REFERENCE_TIME VideoFrameDuration(IBaseFilter* pSource) {
  Ref<IPin> video = FindPin(pSource, PINDIR_OUTPUT, u"Video");
  IEnumMediaTypes* pTypes = nullptr;
  if (!video || FAILED(video->EnumMediaTypes(&pTypes)) || !pTypes) return 0;
  Ref<IEnumMediaTypes> types(pTypes);
  AM_MEDIA_TYPE* pmt = nullptr;
  REFERENCE_TIME duration = 0;
  if (types->Next(1, &pmt, nullptr) == S_OK && pmt) {
    if (pmt->formattype == FORMAT_VideoInfo && pmt->pbFormat && pmt->cbFormat >= sizeof(VIDEOINFOHEADER))
      duration = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->AvgTimePerFrame;
    else if (pmt->formattype == FORMAT_MPEG2Video && pmt->pbFormat && pmt->cbFormat >= sizeof(VIDEOINFOHEADER2))
      duration = reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->pbFormat)->AvgTimePerFrame;
    // Frees the type Next returned, whether or not its format was used.
    DeleteMediaType(pmt);
  }
  return duration;
}

std::string FileKind(const std::filesystem::file_status& status) {
  switch (status.type()) {
    case fs::file_type::regular: return "a file";
    case fs::file_type::directory: return "a folder";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::block:
    // Block and character devices share one word.
    case fs::file_type::character: return "a device";
    case fs::file_type::socket: return "a socket";
    default: return "not a file of data";
  }
}

// Matching on device and inode lets a path spelled differently, or reached through a link that
// stat follows, equal an entry. The entry is returned as given; entries that cannot be stat'ed are
// skipped.
std::string SameFileAs(const std::string& path, const std::vector<std::string>& files) {
  struct stat target;
  if (stat(path.c_str(), &target) != 0) return {};
  for (const std::string& file : files) {
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) return file;
  }
  return {};
}

// All five predefined entities are replaced, so the text fits element content and attribute values
// in either quote. For example, a<b & "c" becomes a&lt;b &amp; &quot;c&quot;; other bytes, UTF-8
// included, pass unchanged.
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

HRESULT ParseJobElement(const std::string& xml, Ref<IXMLDOMElement>* pElement) {
  IXMLDOMDocument* pDocument = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                reinterpret_cast<void**>(&pDocument));
  Ref<IXMLDOMDocument> document(pDocument);
  if (FAILED(hr)) return hr;
  BSTR text = SysAllocString(win32::Utf8ToWide(xml).c_str());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // A text that does not parse leaves loaded false rather than failing hr; no root is then
  // fetched.
  hr = text ? document->loadXML(text, &loaded) : E_OUTOFMEMORY;
  SysFreeString(text);
  IXMLDOMElement* pRoot = nullptr;
  if (SUCCEEDED(hr) && loaded == VARIANT_TRUE) hr = document->get_documentElement(&pRoot);
  // Once the document was created, *pElement is always reset, to null when there is no root.
  pElement->reset(pRoot);
  // This turns the unparsed case into E_FAIL.
  if (SUCCEEDED(hr) && !pRoot) hr = E_FAIL;
  return hr;
}

}  // namespace engine
