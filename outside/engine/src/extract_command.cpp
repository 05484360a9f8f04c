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

#include <PluginInterfaces.h>
#include <com/ref.h>
#include <streams.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {
namespace {

DEFINE_GUID(CLSID_KemusourceFilter, 0x5EE743C8, 0x3751, 0x4898, 0xBA, 0xA4, 0x29, 0xFC, 0x68, 0x27, 0xD9, 0x02);
DEFINE_GUID(CLSID_DumpSink, 0x3F6B2C1E, 0x7A4D, 0x4E59, 0x9C, 0x02, 0x5B, 0x81, 0x6E, 0x2A, 0xD4, 0x17);

namespace fs = std::filesystem;

// After a failure, how long the streams may take to end before the graph is stopped.
constexpr DWORD kStreamEndWaitMs = 60000;

// Samples a video sink's allocator holds at least: the upstream thread fills the next ones while the sink's
// writer thread writes the last.
constexpr LONG kWriteAheadSamples = 4;

using com::Query;
using com::Ref;

std::string Hex(const BYTE* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[p[i] >> 4];
    text += kDigits[p[i] & 15];
  }
  return text;
}

DWORD ReadLE32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

void PutLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char(value >> (8 * i));
}

enum class DumpKind { Video, Audio, Blank };

class CDumpSink;

// Grants at least kWriteAheadSamples buffers, however few the upstream pin asks for.
class CWriteAheadAllocator : public CMemAllocator {
 public:
  explicit CWriteAheadAllocator(HRESULT* phr) : CMemAllocator("CWriteAheadAllocator", nullptr, phr) {}
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    if (!pRequest) return E_POINTER;
    ALLOCATOR_PROPERTIES request = *pRequest;
    request.cBuffers = std::max(request.cBuffers, kWriteAheadSamples);
    return CMemAllocator::SetProperties(&request, pActual);
  }
};

class CDumpPin : public CRenderedInputPin {
 public:
  CDumpPin(CDumpSink* pSink, CCritSec* pLock, HRESULT* phr, bool writeAhead);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;

 private:
  CDumpSink* m_pSink;
  bool m_bWriteAhead;
};

// Writes one pin's stream into the output folder. Video, the bulk of the data, is written on a thread of the
// sink's own, from the samples themselves: each is held until written, and Receive returns at once.
class CDumpSink : public CBaseFilter {
 public:
  CDumpSink(DumpKind kind, const fs::path& folder, HRESULT* phr, const char* videoFile = "video.raw")
      : CBaseFilter("CDumpSink", nullptr, &m_lock, CLSID_DumpSink), m_kind(kind), m_folder(folder),
        m_videoFile(videoFile) {
    m_pPin = new CDumpPin(this, &m_lock, phr, kind == DumpKind::Video);
    m_hEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~CDumpSink() override {
    StopWriter();
    delete m_pPin;
    if (m_hEnded) CloseHandle(m_hEnded);
  }

  // Set once the pin's stream has ended.
  HANDLE EndedEvent() const { return m_hEnded; }
  void SetEnded() { SetEvent(m_hEnded); }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  IPin* InputPin() { return m_pPin; }

  bool Open() {
    switch (m_kind) {
      case DumpKind::Video:
        m_data.open(m_folder / m_videoFile, std::ios::binary | std::ios::trunc);
        m_text.open(m_folder / "video.txt", std::ios::trunc);
        if (!m_data || !m_text) return false;
        m_writer = std::thread([this] { WriteQueued(); });
        m_writesAhead = true;
        return true;
      case DumpKind::Audio:
        m_data.open(m_folder / "audio.wav", std::ios::binary | std::ios::trunc);
        m_data << std::string(44, '\0');   // the header goes in once the length is known
        return bool(m_data);
      case DumpKind::Blank:
        m_text.open(m_folder / "blank.txt", std::ios::trunc);
        return bool(m_text);
    }
    return false;
  }

  HRESULT Write(IMediaSample* pSample) {
    std::unique_lock<std::mutex> lock(m_queueLock);
    if (!m_writesAhead) {
      const HRESULT hr = WriteNow(pSample);
      lock.unlock();
      if (FAILED(hr)) NoteFailure(hr);
      return hr;
    }
    if (m_stopWriter) return VFW_E_WRONG_STATE;   // a late sample after Finish has begun
    if (FAILED(m_writeResult)) return m_writeResult;
    pSample->AddRef();
    m_queue.push_back(pSample);
    m_queueChanged.notify_all();
    return S_OK;
  }

  bool WriteFailed() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return FAILED(m_writeResult);
  }

  // Returns once every sample received so far is written.
  void Drain() {
    std::unique_lock<std::mutex> lock(m_queueLock);
    m_queueChanged.wait(lock, [this] { return m_queue.empty() && !m_writing; });
  }

  HRESULT WriteNow(IMediaSample* pSample) {
    BYTE* p = nullptr;
    if (FAILED(pSample->GetPointer(&p)) || !p) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    pSample->GetTime(&start, &stop);
    const LONG actual = pSample->GetActualDataLength();
    CAutoLock lock(&m_writeLock);
    switch (m_kind) {
      case DumpKind::Video:
        m_data.write(reinterpret_cast<const char*>(p), actual);
        m_text << start << ' ' << stop << ' ' << actual << ' ' << (pSample->IsSyncPoint() == S_OK) << ' '
               << (pSample->IsDiscontinuity() == S_OK) << '\n';
        break;
      case DumpKind::Audio:
        m_data.write(reinterpret_cast<const char*>(p), actual);
        m_audioBytes += (uint64_t)actual;
        break;
      case DumpKind::Blank: {
        // The blob lies in the buffer; its header says how long it is.
        const LONG size = pSample->GetSize();
        DWORD length = 0;
        if (size >= 8 && ReadLE32(p) == 0x61746F6D) length = std::min<DWORD>(ReadLE32(p + 4), (DWORD)size);
        m_text << start << ' ' << stop << ' ' << Hex(p, length) << '\n';
        break;
      }
    }
    return (m_data.good() || m_kind == DumpKind::Blank) && m_text.good() ? S_OK : E_FAIL;
  }

  // S_OK, or the first failure to write a sample.
  HRESULT Finish() {
    StopWriter();
    FinishFiles();
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_writeResult;
  }

 private:
  void FinishFiles() {
    CAutoLock lock(&m_writeLock);
    if (m_kind == DumpKind::Audio && m_data.is_open()) {
      const CMediaType& mt = m_pPin->CurrentMediaType();
      WAVEFORMATEX format{};
      if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX))
        std::memcpy(&format, mt.pbFormat, sizeof format);
      const uint32_t dataBytes = (uint32_t)std::min<uint64_t>(m_audioBytes, 0xFFFFFFFFu - 36);
      std::string header = "RIFF";
      PutLE(header, 36 + dataBytes, 4);
      header += "WAVEfmt ";
      PutLE(header, 16, 4);
      PutLE(header, format.wFormatTag, 2);
      PutLE(header, format.nChannels, 2);
      PutLE(header, format.nSamplesPerSec, 4);
      PutLE(header, format.nAvgBytesPerSec, 4);
      PutLE(header, format.nBlockAlign, 2);
      PutLE(header, format.wBitsPerSample, 2);
      header += "data";
      PutLE(header, dataBytes, 4);
      m_data.seekp(0);
      m_data.write(header.data(), (std::streamsize)header.size());
    }
    m_data.close();
    m_text.close();
  }

  void WriteQueued() {
    std::unique_lock<std::mutex> lock(m_queueLock);
    for (;;) {
      m_queueChanged.wait(lock, [this] { return !m_queue.empty() || m_stopWriter; });
      if (m_queue.empty()) return;
      IMediaSample* pSample = m_queue.front();
      m_queue.pop_front();
      m_writing = true;
      // After a failure the rest is only released.
      const bool failed = FAILED(m_writeResult);
      lock.unlock();
      const HRESULT hr = failed ? S_FALSE : WriteNow(pSample);
      pSample->Release();
      if (FAILED(hr)) NoteFailure(hr);
      lock.lock();
      m_writing = false;
      m_queueChanged.notify_all();
    }
  }

  // The first failure ends the run: upstream stops delivering to a pin that fails, so this stream will not end
  // of itself.
  void NoteFailure(HRESULT hr) {
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      if (FAILED(m_writeResult)) return;
      m_writeResult = hr;
    }
    SetEnded();
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }

  // Writes what is queued, then ends the writer thread.
  void StopWriter() {
    if (!m_writer.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      m_stopWriter = true;
      m_queueChanged.notify_all();
    }
    m_writer.join();
  }

  CCritSec m_lock;
  CCritSec m_writeLock;
  DumpKind m_kind;
  fs::path m_folder;
  const char* m_videoFile;
  CDumpPin* m_pPin = nullptr;
  HANDLE m_hEnded = nullptr;
  std::ofstream m_data;
  std::ofstream m_text;
  uint64_t m_audioBytes = 0;
  std::thread m_writer;
  bool m_writesAhead = false;   // set before the graph runs, never changed
  std::mutex m_queueLock;
  std::condition_variable m_queueChanged;
  std::deque<IMediaSample*> m_queue;
  bool m_writing = false;
  bool m_stopWriter = false;
  HRESULT m_writeResult = S_OK;
};

CDumpPin::CDumpPin(CDumpSink* pSink, CCritSec* pLock, HRESULT* phr, bool writeAhead)
    : CRenderedInputPin("CDumpPin", pSink, pLock, phr, u"Input"), m_pSink(pSink), m_bWriteAhead(writeAhead) {}

STDMETHODIMP CDumpPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!m_bWriteAhead) return CRenderedInputPin::GetAllocator(ppAllocator);
  if (!ppAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    HRESULT hr = S_OK;
    auto* allocator = new CWriteAheadAllocator(&hr);
    allocator->AddRef();
    if (FAILED(hr)) {
      allocator->Release();
      return hr;
    }
    m_pAllocator = allocator;
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CDumpPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_pSink->Write(pSample);
}

STDMETHODIMP CDumpPin::EndOfStream() {
  m_pSink->Drain();
  m_pSink->SetEnded();
  return CRenderedInputPin::EndOfStream();
}

std::string GuidText(REFGUID guid) {
  std::string text = com::GuidToString(guid);
  for (char& c : text) c = (char)std::toupper((unsigned char)c);
  return text;
}

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + ' ' + std::to_string(r.top) + ' ' + std::to_string(r.right) + ' ' +
         std::to_string(r.bottom);
}

void WriteBitmapInfo(std::ostream& out, const std::string& pin, const BITMAPINFOHEADER& bmi) {
  char compression[16];
  std::snprintf(compression, sizeof compression, "0x%08X", (unsigned)bmi.biCompression);
  out << pin << " biSize " << bmi.biSize << '\n'
      << pin << " biWidth " << bmi.biWidth << '\n'
      << pin << " biHeight " << bmi.biHeight << '\n'
      << pin << " biPlanes " << bmi.biPlanes << '\n'
      << pin << " biBitCount " << bmi.biBitCount << '\n'
      << pin << " biCompression " << compression << '\n'
      << pin << " biSizeImage " << bmi.biSizeImage << '\n'
      << pin << " biXPelsPerMeter " << bmi.biXPelsPerMeter << '\n'
      << pin << " biYPelsPerMeter " << bmi.biYPelsPerMeter << '\n';
}

void WriteMediaType(std::ostream& out, const std::string& pin, const AM_MEDIA_TYPE& mt) {
  out << pin << " majortype " << GuidText(mt.majortype) << '\n'
      << pin << " subtype " << GuidText(mt.subtype) << '\n'
      << pin << " formattype " << GuidText(mt.formattype) << '\n'
      << pin << " bFixedSizeSamples " << mt.bFixedSizeSamples << '\n'
      << pin << " bTemporalCompression " << mt.bTemporalCompression << '\n'
      << pin << " lSampleSize " << mt.lSampleSize << '\n'
      << pin << " cbFormat " << mt.cbFormat << '\n';
  if (!mt.pbFormat) return;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto& vih = *reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    out << pin << " rcSource " << RectText(vih.rcSource) << '\n'
        << pin << " rcTarget " << RectText(vih.rcTarget) << '\n'
        << pin << " dwBitRate " << vih.dwBitRate << '\n'
        << pin << " AvgTimePerFrame " << vih.AvgTimePerFrame << '\n';
    WriteBitmapInfo(out, pin, vih.bmiHeader);
  } else if (mt.formattype == FORMAT_MPEG2Video && mt.cbFormat >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
    const auto& info = *reinterpret_cast<const MPEG2VIDEOINFO*>(mt.pbFormat);
    const VIDEOINFOHEADER2& hdr = info.hdr;
    out << pin << " rcSource " << RectText(hdr.rcSource) << '\n'
        << pin << " rcTarget " << RectText(hdr.rcTarget) << '\n'
        << pin << " dwBitRate " << hdr.dwBitRate << '\n'
        << pin << " AvgTimePerFrame " << hdr.AvgTimePerFrame << '\n'
        << pin << " dwPictAspectRatioX " << hdr.dwPictAspectRatioX << '\n'
        << pin << " dwPictAspectRatioY " << hdr.dwPictAspectRatioY << '\n';
    WriteBitmapInfo(out, pin, hdr.bmiHeader);
    const size_t room = mt.cbFormat - offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    out << pin << " cbSequenceHeader " << info.cbSequenceHeader << '\n'
        << pin << " dwProfile " << info.dwProfile << '\n'
        << pin << " dwLevel " << info.dwLevel << '\n'
        << pin << " sequenceHeader "
        << Hex(mt.pbFormat + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), std::min<size_t>(room, info.cbSequenceHeader))
        << '\n';
  } else if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt.pbFormat, sizeof wf);
    out << pin << " wFormatTag " << wf.wFormatTag << '\n'
        << pin << " nChannels " << wf.nChannels << '\n'
        << pin << " nSamplesPerSec " << wf.nSamplesPerSec << '\n'
        << pin << " nAvgBytesPerSec " << wf.nAvgBytesPerSec << '\n'
        << pin << " nBlockAlign " << wf.nBlockAlign << '\n'
        << pin << " wBitsPerSample " << wf.wBitsPerSample << '\n'
        << pin << " cbSize " << wf.cbSize << '\n';
  }
}

std::string ErrorText(IBaseFilter* pFilter, HRESULT hr) {
  char code[32];
  std::snprintf(code, sizeof code, "0x%08X", (unsigned)hr);
  if (Ref<IPluginError> error = Query<IPluginError>(pFilter, IID_IPluginError)) {
    BSTR text = nullptr;
    if (error->GetErrorText(&text) == S_OK && text) {
      std::string result = win32::WideToUtf8(std::u16string_view(text, SysStringLen(text)));
      SysFreeString(text);
      return result + " (" + code + ")";
    }
  }
  return std::string("error ") + code;
}

bool IsKemuFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  file.read(magic, 4);
  return file.gcount() == 4 && std::memcmp(magic, "KEMU", 4) == 0;
}

// Hands the job to the filter: a "file" element, or a job document's "file" or "pipe" element.
HRESULT HandOverJob(IBaseFilter* pFilter, const std::string& input, std::string* pWhy) {
  IXMLDOMDocument* pRaw = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                reinterpret_cast<void**>(&pRaw));
  Ref<IXMLDOMDocument> document(pRaw);
  if (FAILED(hr)) {
    *pWhy = "cannot create an XML document";
    return hr;
  }
  Ref<IXMLDOMNode> job;
  bool pipe = false;
  if (IsKemuFile(input)) {
    BSTR name = SysAllocString(u"file");
    IXMLDOMElement* pElement = nullptr;
    hr = document->createElement(name, &pElement);
    SysFreeString(name);
    if (FAILED(hr)) return hr;
    Ref<IXMLDOMElement> element(pElement);
    std::error_code ec;
    const std::u16string path = win32::Utf8ToWide(fs::absolute(input, ec).string());
    BSTR attribute = SysAllocString(u"path");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(path.c_str());
    hr = element->setAttribute(attribute, value);
    SysFreeString(attribute);
    VariantClear(&value);
    if (FAILED(hr)) return hr;
    job = Query<IXMLDOMNode>(element.get(), IID_IXMLDOMNode);
  } else {
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(win32::Utf8ToWide(input).c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    hr = document->load(source, &loaded);
    VariantClear(&source);
    if (FAILED(hr) || loaded != VARIANT_TRUE) {
      *pWhy = "not a KEMU file and not a job XML document";
      return E_INVALIDARG;
    }
    for (const char16_t* tag : {u"file", u"pipe"}) {
      BSTR name = SysAllocString(tag);
      IXMLDOMNodeList* pList = nullptr;
      document->getElementsByTagName(name, &pList);
      SysFreeString(name);
      Ref<IXMLDOMNodeList> list(pList);
      IXMLDOMNode* pNode = nullptr;
      if (list && list->get_item(0, &pNode) == S_OK && pNode) {
        job.reset(pNode);
        pipe = tag[0] == u'p';
        break;
      }
    }
    if (!job) {
      *pWhy = "the job document has no file or pipe element";
      return E_INVALIDARG;
    }
  }
  if (pipe) {
    Ref<IPluginPipe> plugin = Query<IPluginPipe>(pFilter, IID_IPluginPipe);
    if (!plugin) return E_NOINTERFACE;
    return plugin->SetPipe(job.get());
  }
  Ref<IPluginFile> plugin = Query<IPluginFile>(pFilter, IID_IPluginFile);
  if (!plugin) return E_NOINTERFACE;
  return plugin->SetFile(job.get());
}

// The graph's first EC_ERRORABORT, or S_OK.
HRESULT AbortCode(IMediaEvent* pEvents) {
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  HRESULT result = S_OK;
  while (pEvents->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    if (code == EC_ERRORABORT && result == S_OK) result = FAILED((HRESULT)param1) ? (HRESULT)param1 : E_FAIL;
    pEvents->FreeEventParams(code, param1, param2);
  }
  return result;
}

int Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "zarn extract: %s: %s\n", what, detail.c_str());
  return 1;
}

int Extract(const std::string& input, const fs::path& folder, bool decode) {
  std::error_code ec;
  if (!fs::is_regular_file(input, ec)) return Fail(input.c_str(), "no such file");
  fs::create_directories(folder, ec);
  if (ec) return Fail("cannot make the output folder", ec.message());

  RegisterMediaClasses();
  IFilterGraph* pRawGraph = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                                reinterpret_cast<void**>(&pRawGraph));
  Ref<IFilterGraph> graph(pRawGraph);
  if (FAILED(hr)) return Fail("cannot create the filter graph", ErrorText(nullptr, hr));
  IBaseFilter* pRawSource = nullptr;
  hr = CoCreateInstance(CLSID_KemusourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        reinterpret_cast<void**>(&pRawSource));
  Ref<IBaseFilter> source(pRawSource);
  if (FAILED(hr)) return Fail("cannot create Kemusource (run `zarn register` first)", ErrorText(nullptr, hr));
  hr = graph->AddFilter(source.get(), u"Kemusource");
  if (FAILED(hr)) return Fail("cannot add Kemusource to the graph", ErrorText(nullptr, hr));

  std::string why;
  hr = HandOverJob(source.get(), input, &why);
  if (FAILED(hr)) return Fail(input.c_str(), why.empty() ? ErrorText(source.get(), hr) : why);

  std::ofstream types(folder / "mediatypes.txt", std::ios::trunc);
  std::vector<CDumpSink*> sinks;
  struct CSinkList {
    std::vector<CDumpSink*>& sinks;
    ~CSinkList() {
      for (CDumpSink* sink : sinks) sink->Release();
    }
  } holder{sinks};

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
    if (FAILED(hrSink) || !sink->Open()) return Fail("cannot write into", folder.string());
    const std::string pinName = win32::WideToUtf8(name);
    hr = graph->AddFilter(sink, win32::Utf8ToWide(pinName + " sink").c_str());
    if (SUCCEEDED(hr) && decoded) {
      hr = ConnectThroughDecompressor(graph.get(), pin.get(), sink->InputPin(), &why);
      if (FAILED(hr)) return Fail("cannot decode the video", why);
    } else if (SUCCEEDED(hr)) {
      hr = graph->ConnectDirect(pin.get(), sink->InputPin(), nullptr);
    }
    if (FAILED(hr)) return Fail(("cannot connect the pin " + pinName).c_str(), ErrorText(source.get(), hr));
    AM_MEDIA_TYPE mt{};
    if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
      WriteMediaType(types, pinName, mt);
      FreeMediaType(mt);
    }
  }
  types.close();

  Ref<IMediaControl> control = Query<IMediaControl>(graph.get(), IID_IMediaControl);
  Ref<IMediaEvent> events = Query<IMediaEvent>(graph.get(), IID_IMediaEvent);
  if (!control || !events) return Fail("the graph", "no IMediaControl or IMediaEvent");
  hr = control->Run();
  LONG code = 0;
  if (SUCCEEDED(hr)) hr = events->WaitForCompletion(-1, &code);
  const HRESULT abort = SUCCEEDED(hr) ? AbortCode(events.get()) : S_OK;
  const bool writeFailed =
      std::any_of(sinks.begin(), sinks.end(), [](CDumpSink* sink) { return sink->WriteFailed(); });
  if (FAILED(abort) && !writeFailed) {
    // A source reports a failure when it meets it, ahead of its pins: what came before still reaches the
    // files, and the run ends with the streams.
    std::vector<HANDLE> ended;
    for (CDumpSink* sink : sinks) ended.push_back(sink->EndedEvent());
    if (!ended.empty()) WaitForMultipleObjects((DWORD)ended.size(), ended.data(), TRUE, kStreamEndWaitMs);
  }
  control->Stop();
  HRESULT written = S_OK;
  for (CDumpSink* sink : sinks) {
    const HRESULT finished = sink->Finish();
    if (SUCCEEDED(written)) written = finished;
  }
  if (FAILED(hr)) return Fail("the graph did not run", ErrorText(source.get(), hr));
  if (FAILED(written)) return Fail("cannot write into", folder.string());
  if (FAILED(abort)) return Fail(input.c_str(), ErrorText(source.get(), abort));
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
      std::fprintf(stderr, "zarn extract: unknown option %s\nusage: zarn extract INPUT [--decode] --out DIR\n",
                   args[i].c_str());
      return 2;
    } else if (input.empty()) {
      input = args[i];
    } else {
      std::fprintf(stderr, "zarn extract: one input only\nusage: zarn extract INPUT [--decode] --out DIR\n");
      return 2;
    }
  }
  if (input.empty() || out.empty()) {
    std::fprintf(stderr, "usage: zarn extract INPUT [--decode] --out DIR\n");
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
