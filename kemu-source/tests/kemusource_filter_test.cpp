// Kemusource in a graph of the test's own, with recording sinks on its pins, on KEMU files made at test time.
#include "KEMUMediaTypes.h"
#include "Kemusource.h"
#include "ReaderTestSupport.h"
#include "TraceWatch.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"

#include "testsupport/FilterGraph.h"

#include <dshow_testfilters/test_filters.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zarn::test::Bytes;

void SetSetting(const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKemusourceSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

std::string Hex(const BYTE* p, size_t n) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    text += two;
  }
  return text;
}

DEFINE_GUID(CLSID_BlobSink, 0x2C9D4E1A, 0x58B3, 0x4F07, 0x91, 0x6E, 0x0A, 0x3D, 0x7C, 0x42, 0xB8, 0x15);

// A sink for the Blank pin: records the blob that each sample's buffer carries (its data length is 0).
class CBlobSink : public CBaseFilter {
 public:
  CBlobSink() : CBaseFilter("CBlobSink", nullptr, &m_lock, CLSID_BlobSink), m_pin(this, &m_lock) {
    NonDelegatingAddRef();
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IPin* InputPin() { return &m_pin; }
  std::vector<std::string> Blobs() {
    CAutoLock lock(&m_recordLock);
    return m_blobs;
  }
  std::vector<LONG> Actual() {
    CAutoLock lock(&m_recordLock);
    return m_actual;
  }

 private:
  class CPin : public CRenderedInputPin {
   public:
    CPin(CBlobSink* pSink, CCritSec* pLock) : CRenderedInputPin("CBlobPin", pSink, pLock, &m_hr, u"In"), m_pSink(pSink) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample* pSample) override {
      HRESULT hr = CBaseInputPin::Receive(pSample);
      if (hr != S_OK) return hr;
      BYTE* p = nullptr;
      pSample->GetPointer(&p);
      const LONG size = pSample->GetSize();
      DWORD total = 0;
      if (size >= 8) std::memcpy(&total, p + 4, 4);
      CAutoLock lock(&m_pSink->m_recordLock);
      m_pSink->m_blobs.push_back(Hex(p, std::min<size_t>(total, (size_t)size)));
      m_pSink->m_actual.push_back(pSample->GetActualDataLength());
      return S_OK;
    }

   private:
    HRESULT m_hr = S_OK;
    CBlobSink* m_pSink;
  };

  CCritSec m_lock;
  CCritSec m_recordLock;
  CPin m_pin;
  std::vector<std::string> m_blobs;
  std::vector<LONG> m_actual;
};

std::vector<SinkRecord> Samples(CTestSink* sink) {
  std::vector<SinkRecord> samples;
  for (const SinkRecord& r : sink->Records())
    if (r.kind == SinkRecord::Sample) samples.push_back(r);
  return samples;
}

size_t EndsOfStream(CTestSink* sink) {
  size_t n = 0;
  for (const SinkRecord& r : sink->Records()) n += r.kind == SinkRecord::EndOfStream;
  return n;
}

// An element with text attributes, in the document.
IXMLDOMElement* Element(IXMLDOMDocument* doc, const char16_t* name,
                        std::vector<std::pair<const char16_t*, std::string>> attributes) {
  BSTR tag = SysAllocString(name);
  IXMLDOMElement* e = nullptr;
  doc->createElement(tag, &e);
  SysFreeString(tag);
  for (auto& [attribute, value] : attributes) {
    BSTR a = SysAllocString(attribute);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(win32::Utf8ToWide(value).c_str());
    e->setAttribute(a, v);
    VariantClear(&v);
    SysFreeString(a);
  }
  return e;
}

IXMLDOMDocument* NewDocument() {
  IXMLDOMDocument* document = nullptr;
  CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                   reinterpret_cast<void**>(&document));
  return document;
}

class KemusourceFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZARN_REGISTRY", (m_folder / "registry.reg").c_str(), 1);
    SetSetting("kemu.decode.open.file", 0);
    ASSERT_EQ(zarn::test::CreateFilterGraph(&m_graph, &m_control, &m_events), S_OK);
    HRESULT hr = S_OK;
    CUnknown* object = CKemusource::CreateInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    m_filter = static_cast<CKemusource*>(object);
    m_filter->NonDelegatingAddRef();
    ASSERT_EQ(m_graph->AddFilter(m_filter, u"Kemusource"), S_OK);
  }
  void TearDown() override {
    if (m_control) m_control->Stop();
    for (CTestSink* sink : m_sinks) sink->Release();
    if (m_filter) m_filter->NonDelegatingRelease();
    m_events->Release();
    m_control->Release();
    m_graph->Release();
    unsetenv("ZARN_REGISTRY");
  }

  fs::path Write(const zarn::test::CKemuStreamBuilder& builder, const char* name = "clip.kemu") {
    const fs::path path = m_folder / name;
    builder.WriteFile(path);
    return path;
  }
  HRESULT Load(const fs::path& path) { return m_filter->Load(win32::Utf8ToWide(path.string()).c_str(), nullptr); }

  std::vector<std::u16string> PinNames() {
    std::vector<std::u16string> names;
    for (int i = 0; i < m_filter->GetPinCount(); ++i) names.emplace_back(m_filter->GetPin(i)->Name());
    return names;
  }
  // A recording sink on the pin, or null when there is no such pin.
  CTestSink* Connect(const char16_t* pinName) {
    IPin* pin = nullptr;
    if (m_filter->FindPin(pinName, &pin) != S_OK) return nullptr;
    CTestSink* sink = CTestSink::Create(SinkConfig{});
    m_sinks.push_back(sink);
    m_graph->AddFilter(sink, pinName);
    EXPECT_EQ(m_graph->ConnectDirect(pin, sink->InputPin(), nullptr), S_OK) << win32::WideToUtf8(pinName);
    pin->Release();
    return sink;
  }
  LONG RunToEnd(LONG timeoutMs = 10000) {
    LONG code = 0;
    EXPECT_EQ(m_control->Run(), S_OK);
    EXPECT_EQ(m_events->WaitForCompletion(timeoutMs, &code), S_OK);
    return code;
  }
  // The graph's first EC_ERRORABORT parameter, or S_OK.
  HRESULT AbortCode() {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    HRESULT abort = S_OK;
    while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK)
      if (code == EC_ERRORABORT && abort == S_OK) abort = (HRESULT)p1;
    return abort;
  }
  std::string ErrorText() {
    BSTR text = nullptr;
    if (m_filter->GetErrorText(&text) != S_OK) return "<none>";
    std::string result = win32::WideToUtf8(text);
    SysFreeString(text);
    return result;
  }

  zarn::test::CTempFolder m_folder{"zarn-kemusource"};
  CShortReaderLimits m_limits{2000, 20};
  IFilterGraph* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaEvent* m_events = nullptr;
  CKemusource* m_filter = nullptr;
  std::vector<CTestSink*> m_sinks;
};

TEST_F(KemusourceFilter, SeekingAndPositionReportADurationAndCannotBeMoved) {
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(m_filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  DWORD caps = 0;
  EXPECT_EQ(seeking->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, (DWORD)AM_SEEKING_CanGetDuration);
  LONGLONG start = 5000000, stop = 9000000;
  EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  LONGLONG current = -1, end = -1, duration = -1;
  EXPECT_EQ(seeking->GetPositions(&current, &end), S_OK);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 0);
  seeking->Release();

  IMediaPosition* position = nullptr;
  ASSERT_EQ(m_filter->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)), S_OK);
  REFTIME length = -1;
  EXPECT_EQ(position->get_Duration(&length), S_OK);
  EXPECT_EQ(length, 0.0);
  position->Release();
  // The filter lives on in the graph.
  FILTER_INFO info{};
  EXPECT_EQ(m_filter->QueryFilterInfo(&info), S_OK);
  if (info.pGraph) info.pGraph->Release();

  IPluginLabel* label = nullptr;
  ASSERT_EQ(m_filter->QueryInterface(IID_IPluginLabel, reinterpret_cast<void**>(&label)), S_OK);
  EXPECT_EQ(label->SetLabel(nullptr), S_FALSE);
  label->Release();
  IPluginSettings2* settings = nullptr;
  ASSERT_EQ(m_filter->QueryInterface(IID_IPluginSettings2, reinterpret_cast<void**>(&settings)), S_OK);
  EXPECT_EQ(settings->SetSettings(nullptr), E_NOTIMPL);
  EXPECT_EQ(settings->SetStream(nullptr), S_OK);
  settings->Release();
  BSTR text = nullptr;
  EXPECT_EQ(m_filter->GetErrorText(&text), S_FALSE);
}

TEST_F(KemusourceFilter, DescribesItselfAsTheKemuContainer) {
  IXMLDOMDocument* document = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                             reinterpret_cast<void**>(&document)),
            S_OK);
  IXMLDOMElement* element = nullptr;
  ASSERT_EQ(m_filter->GetDescription(document, &element), S_OK);
  BSTR xml = nullptr;
  ASSERT_EQ(element->get_xml(&xml), S_OK);
  const std::string text = win32::WideToUtf8(xml);
  SysFreeString(xml);
  EXPECT_EQ(text.find("<container uuid=\"5EE743C8-3751-4898-BAA4-29FC6827D902\" type=\"movie\" name=\"KEMU Decoder\" "
                      "mime-type=\"video/x-kemu\" extensions=\"kemu\" copyright="),
            0u)
      << text;
  EXPECT_NE(text.find("description=\"Decodes Ombrevia KEMU formats.\"><private owner=\"com.ombrevia\"><version "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(">6.1.53714.0</version>"), std::string::npos) << text;
  element->Release();
  EXPECT_EQ(m_filter->GetDescription(nullptr, &element), E_POINTER);
  document->Release();
}

TEST_F(KemusourceFilter, ASourceThatCannotBeOpenedFailsTheCallAndIsReported) {
  EXPECT_EQ(m_filter->Load(nullptr, nullptr), E_POINTER);
  const std::u16string longName(261, u'a');
  EXPECT_EQ(m_filter->Load(longName.c_str(), nullptr), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(m_filter->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(ErrorText(), "<none>");

  const HRESULT hr = Load(m_folder / "none.kemu");
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(ErrorText(), "Cannot open the KEMU source");
  EXPECT_EQ(AbortCode(), hr);
  EXPECT_TRUE(PinNames().empty());
  EXPECT_EQ(Load(m_folder / "none.kemu"), VFW_E_WRONG_STATE);
}

TEST_F(KemusourceFilter, NonKemuInputAndBadJobNodesAreRefused) {
  struct Case {
    const char* what;
    std::function<HRESULT(CKemusource*, IXMLDOMDocument*)> call;
    HRESULT expected;
    const char* text;
  };
  std::ofstream(m_folder / "text.kemu") << "not a kemu file at all";
  const fs::path textFile = m_folder / "text.kemu";
  const Case cases[] = {
      {"not KEMU", [&](CKemusource* f, IXMLDOMDocument* d) {
         IXMLDOMElement* e = Element(d, u"file", {{u"path", textFile.string()}});
         HRESULT hr = f->SetFile(e);
         e->Release();
         return hr;
       }, KEMU_E_NOT_KEMU_STREAM, "Not a KEMU stream"},
      {"label node", [&](CKemusource* f, IXMLDOMDocument* d) {
         IXMLDOMElement* e = Element(d, u"label", {{u"path", textFile.string()}});
         HRESULT hr = f->SetFile(e);
         e->Release();
         return hr;
       }, E_INVALIDARG, "<none>"},
      {"no feed", [&](CKemusource* f, IXMLDOMDocument* d) {
         IXMLDOMElement* e =
             Element(d, u"pipe", {{u"path", "zarn-no-such-map"}, {u"kemuevent", "r"}, {u"kemueventdone", "d"}});
         HRESULT hr = f->SetPipe(e);
         e->Release();
         return hr;
       }, S_OK, "Cannot open the shared-memory feed"},
      {"null node", [&](CKemusource* f, IXMLDOMDocument*) { return f->SetFile(nullptr); }, E_POINTER, "<none>"},
  };
  for (const Case& c : cases) {
    HRESULT hr = S_OK;
    CKemusource* filter = static_cast<CKemusource*>(CKemusource::CreateInstance(nullptr, &hr));
    filter->NonDelegatingAddRef();
    IXMLDOMDocument* document = nullptr;
    CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                     reinterpret_cast<void**>(&document));
    hr = c.call(filter, document);
    if (c.expected == S_OK)
      EXPECT_TRUE(FAILED(hr)) << c.what;
    else
      EXPECT_EQ(hr, c.expected) << c.what;
    BSTR text = nullptr;
    EXPECT_EQ(filter->GetErrorText(&text) == S_OK ? win32::WideToUtf8(text) : std::string("<none>"), c.text) << c.what;
    SysFreeString(text);
    EXPECT_EQ(filter->GetPinCount(), 0) << c.what;
    document->Release();
    filter->NonDelegatingRelease();
  }
}

TEST_F(KemusourceFilter, OffersPinsForTheTracksPresentAndEndsABlankPinWithoutVideo) {
  zarn::test::CKemuStreamBuilder audioOnly;
  audioOnly.AddAudioTrack({}).AddAudioFrame("p16s", Bytes(4000, 1));
  ASSERT_EQ(Load(Write(audioOnly)), S_OK);
  EXPECT_EQ(PinNames(), (std::vector<std::u16string>{u"Audio", u"Blank"}));
  CTestSink* audio = Connect(u"Audio");
  CTestSink* blank = Connect(u"Blank");
  EXPECT_EQ(RunToEnd(), EC_COMPLETE);
  EXPECT_EQ(Samples(audio).size(), 1u);
  EXPECT_TRUE(Samples(blank).empty());
  EXPECT_EQ(EndsOfStream(blank), 1u);
}

TEST_F(KemusourceFilter, TheVideoPinRefusesAnEncoderItIsKnownNotToSuit) {
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack({}).AddVideoFrame(Bytes(100, 1));
  ASSERT_EQ(Load(Write(builder)), S_OK);
  IPin* pin = nullptr;
  ASSERT_EQ(m_filter->FindPin(u"Video", &pin), S_OK);
  CTestSink* refused = CTestSink::Create(SinkConfig{});
  m_sinks.push_back(refused);
  m_graph->AddFilter(refused, u"Ligos MPEG Video Encoder");
  EXPECT_TRUE(FAILED(m_graph->ConnectDirect(pin, refused->InputPin(), nullptr)));
  CTestSink* accepted = CTestSink::Create(SinkConfig{});
  m_sinks.push_back(accepted);
  m_graph->AddFilter(accepted, u"Ligos Video Encoder");
  EXPECT_EQ(m_graph->ConnectDirect(pin, accepted->InputPin(), nullptr), S_OK);
  pin->Release();
}

TEST_F(KemusourceFilter, StampsAudioBySecondsTheLastByItsLengthAndEndsEachStreamOnce) {
  zarn::test::KemuVideoTrackDesc video;
  video.frameRate = 25.0;
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack(video).AddAudioTrack({});
  std::vector<int32_t> samples(72000 * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int32_t)(i % 60000) - 30000;
  for (int i = 0; i < 3; ++i) {
    builder.AddVideoFrame(Bytes(500, (uint8_t)i));
    builder.AddAudioFrame(
        "p16S", zarn::test::KemuPcm("p16S", std::span<const int32_t>(samples.data() + i * 48000, 48000)));
  }
  ASSERT_EQ(Load(Write(builder)), S_OK);
  CTestSink* vsink = Connect(u"Video");
  CTestSink* asink = Connect(u"Audio");
  CTestSink* bsink = Connect(u"Blank");
  EXPECT_EQ(RunToEnd(), EC_COMPLETE);

  const std::vector<SinkRecord> audio = Samples(asink);
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0].actual, 192000);
  EXPECT_EQ(audio[0].start, 0);
  EXPECT_EQ(audio[0].stop, 10000000);
  EXPECT_TRUE(audio[0].discontinuity);
  EXPECT_EQ(audio[1].actual, 96000);
  EXPECT_EQ(audio[1].start, 10000000);
  EXPECT_EQ(audio[1].stop, 15000000);
  EXPECT_FALSE(audio[1].discontinuity);
  const std::vector<SinkRecord> frames = Samples(vsink);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].start, 800000);
  EXPECT_EQ(frames[2].stop, 1200000);
  for (CTestSink* sink : {vsink, asink, bsink}) EXPECT_EQ(EndsOfStream(sink), 1u);
}

// A metadata blob whose entries are given as key and payload.
Bytes Blob(std::vector<std::pair<std::string, Bytes>> entries, int totalAdjust = 0) {
  zarn::test::CMetadataBlobBuilder builder;
  for (auto& [key, payload] : entries) builder.Add(key, payload);
  Bytes blob = builder.Build();
  const uint32_t total = (uint32_t)blob.size() + totalAdjust;
  std::memcpy(blob.data() + 4, &total, 4);
  return blob;
}

zarn::test::KemuPair AtomPair(const Bytes& blob) {
  return zarn::test::KemuPair{zarn::test::ToBytes("meta_atom"), blob};
}

TEST_F(KemusourceFilter, BlankSamplesCarryEachFramesTimecodeOrBlob) {
  const Bytes nativeVanc = {2, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0};
  const Bytes swizzledVanc = {0, 0, 0, 1, 0, 0, 0, 12, 0, 0, 0, 0};
  const Bytes badVanc = {2, 0, 0, 0, 99, 0, 0, 0, 0, 0, 0, 0};   // total size is not the entry's
  const Bytes timeDigits = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* what;
    uint32_t timecode;
    std::vector<zarn::test::KemuPair> pairs;
    std::string blob;
  };
  auto hex = [](const Bytes& b) { return Hex(b.data(), b.size()); };
  auto blob = [&](std::vector<std::pair<std::string, Bytes>> entries) { return hex(Blob(std::move(entries))); };
  const Case cases[] = {
      {"no timecode", 0, {}, "6d6f746108000000"},
      {"01:02:03:04", 0x01020304, {}, blob({{"time", {4, 0, 3, 0, 2, 0, 1, 0}}})},
      {"drop frame 20", 0x01020394, {}, blob({{"time", {0, 6, 3, 0, 2, 0, 1, 0}}})},
      {"vanc made big-endian", 0x01020304, {AtomPair(Blob({{"vanc", nativeVanc}}))}, blob({{"vanc", swizzledVanc}})},
      {"bad vanc dropped", 0, {AtomPair(Blob({{"vanc", badVanc}, {"time", timeDigits}}))},
       blob({{"time", timeDigits}})},
      {"length past the bytes given", 0, {AtomPair(Blob({{"time", timeDigits}}, 1000))}, blob({{"time", timeDigits}})},
      {"atom pair without blob", 0x01020304, {zarn::test::MakePair("meta_atom", "nothing")}, "6d6f746108000000"},
  };
  zarn::test::KemuVideoTrackDesc video;
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack(video);
  for (const Case& c : cases) builder.AddVideoFrame(Bytes(100, 7), c.timecode, c.pairs);
  ASSERT_EQ(Load(Write(builder)), S_OK);
  Connect(u"Video");
  CBlobSink* sink = new CBlobSink();
  IPin* pin = nullptr;
  ASSERT_EQ(m_filter->FindPin(u"Blank", &pin), S_OK);
  m_graph->AddFilter(sink, u"blobs");
  EXPECT_EQ(m_graph->ConnectDirect(pin, sink->InputPin(), nullptr), S_OK);
  pin->Release();
  EXPECT_EQ(RunToEnd(), EC_COMPLETE);
  const std::vector<std::string> blobs = sink->Blobs();
  const std::vector<LONG> actual = sink->Actual();
  sink->Release();
  ASSERT_EQ(blobs.size(), std::size(cases));
  for (size_t i = 0; i < blobs.size(); ++i) {
    EXPECT_EQ(blobs[i], cases[i].blob) << cases[i].what;
    EXPECT_EQ(actual[i], 0) << cases[i].what;
  }
}

TEST_F(KemusourceFilter, ReadsTheFileAsTheSettingsSay) {
  struct Case {
    std::vector<std::pair<const char*, DWORD>> settings;
    const char* readerLine;
  };
  // A count of 0 with a sleep is handed on as it is: the input file then keeps its own count.
  const Case cases[] = {
      {{{"kemu.decode.open.file", 0}, {"decode.read_retry.timeout", 5}}, "CKEMUFileReader::Init: Not setup for open file\n"},
      {{{"kemu.decode.open.file", 1}, {"decode.read_retry.num", 5}, {"decode.read_retry.timeout", 20}},
       "CKEMUFileReader::Init: Setup for open file 5 20\n"},
      {{{"kemu.decode.open.file", 1}, {"decode.read_retry.num", 0}, {"decode.read_retry.timeout", 30}},
       "CKEMUFileReader::Init: Setup for open file 0 30\n"},
  };
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack({}).AddVideoFrame(Bytes(10, 1));
  const fs::path path = Write(builder);
  for (const Case& c : cases) {
    for (const auto& [name, value] : c.settings) SetSetting(name, value);
    CTraceWatch trace;
    HRESULT hr = S_OK;
    auto* filter = static_cast<CKemusource*>(CKemusource::CreateInstance(nullptr, &hr));
    filter->NonDelegatingAddRef();
    EXPECT_EQ(filter->Load(win32::Utf8ToWide(path.string()).c_str(), nullptr), S_OK);
    EXPECT_EQ(trace.Count(c.readerLine), 1u) << c.readerLine;
    filter->NonDelegatingRelease();
  }
}

// Without retry settings a file is read as one that may still grow, with 10 s between retries; a file that
// is already finished still ends as soon as its last frame has been read.
TEST_F(KemusourceFilter, AFinishedFileEndsAtOnceWithTheDefaultRetrySettings) {
  SetSetting("kemu.decode.open.file", 1);
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack({}).AddAudioTrack({});
  for (int i = 0; i < 5; ++i) builder.AddVideoFrame(Bytes(1000, (uint8_t)i)).AddAudioFrame("p16s", Bytes(6400, 1));
  CTraceWatch trace;
  ASSERT_EQ(Load(Write(builder)), S_OK);
  EXPECT_EQ(trace.Count("CKEMUFileReader::Init: Setup for open file 3 10000\n"), 1u);
  CTestSink* video = Connect(u"Video");
  CTestSink* audio = Connect(u"Audio");
  Connect(u"Blank");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunToEnd(5000), EC_COMPLETE);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(Samples(video).size(), 5u);
  EXPECT_EQ(Samples(audio).size(), 1u);
  EXPECT_EQ(AbortCode(), S_OK);
}

TEST_F(KemusourceFilter, AnnouncesAudioInTheSampleSizeItDelivers) {
  struct Case {
    const char* format;
    uint32_t channels, bytesPerSample;
    WORD bits, blockAlign;
  };
  // 24-bit samples keep their slot; floats become 16-bit integers; more than 8 channels are announced as 8.
  const Case cases[] = {{"p24S", 2, 3, 24, 6}, {"p24s", 1, 4, 32, 4}, {"f32b", 2, 4, 16, 4}, {"p16s", 10, 2, 16, 16}};
  for (const Case& c : cases) {
    HRESULT hr = S_OK;
    auto* filter = static_cast<CKemusource*>(CKemusource::CreateInstance(nullptr, &hr));
    filter->NonDelegatingAddRef();
    zarn::test::KemuAudioTrackDesc track;
    track.channels = c.channels;
    track.bytesPerSample = c.bytesPerSample;
    zarn::test::CKemuStreamBuilder builder;
    builder.AddAudioTrack(track).AddAudioFrame(c.format, Bytes(c.channels * c.bytesPerSample * 10, 0));
    EXPECT_EQ(filter->Load(win32::Utf8ToWide(Write(builder, "audio.kemu").string()).c_str(), nullptr), S_OK);
    IPin* pin = nullptr;
    ASSERT_EQ(filter->FindPin(u"Audio", &pin), S_OK) << c.format;
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    EXPECT_EQ(wfx->nChannels, std::min<uint32_t>(c.channels, 8)) << c.format;
    EXPECT_EQ(wfx->wBitsPerSample, c.bits) << c.format;
    EXPECT_EQ(wfx->nBlockAlign, c.blockAlign) << c.format;
    EXPECT_EQ(wfx->nAvgBytesPerSec, c.blockAlign * 48000u) << c.format;
    EXPECT_EQ(mt->lSampleSize, c.blockAlign * 48000u) << c.format;
    DeleteMediaType(mt);
    types->Release();
    pin->Release();
    filter->NonDelegatingRelease();
  }
}

TEST_F(KemusourceFilter, KeepsTheFirstOfConcurrentErrorReports) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      const std::u16string text = t == 0 ? u"first" : u"later";
      for (int i = 0; i < 200; ++i) {
        if (t == 0 || i > 0) m_filter->ReportError(text.c_str(), E_FAIL);
        BSTR copy = nullptr;
        if (m_filter->GetErrorText(&copy) == S_OK) SysFreeString(copy);
      }
    });
    if (t == 0) threads.back().join();
  }
  for (size_t i = 1; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(ErrorText(), "first");
}

TEST_F(KemusourceFilter, AFrameLargerThanTheSampleBufferEndsTheStreamWithAnError) {
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack({}).AddVideoFrame(Bytes(100, 1)).AddVideoFrame(Bytes(3 << 20, 2)).AddVideoFrame(Bytes(100, 3));
  ASSERT_EQ(Load(Write(builder)), S_OK);
  CTestSink* video = Connect(u"Video");
  CTestSink* blank = Connect(u"Blank");
  m_control->Run();
  ASSERT_TRUE(video->WaitFor([](const auto& r) {
    return std::count_if(r.begin(), r.end(), [](const SinkRecord& s) { return s.kind == SinkRecord::EndOfStream; });
  }));
  ASSERT_TRUE(blank->WaitFor([](const auto& r) { return !r.empty() && r.back().kind == SinkRecord::EndOfStream; }));
  EXPECT_EQ(Samples(video).size(), 1u);
  EXPECT_EQ(ErrorText(), "Video frame larger than the sample buffer");
  EXPECT_EQ(AbortCode(), VFW_E_BUFFER_OVERFLOW);
}

TEST_F(KemusourceFilter, AnUnconnectedBlankPinDoesNotHoldTheVideoBack) {
  // The hand-over waits its full time for room: a Blank pin that takes nothing would stall the video.
  KEMUReaderDefaultLimits().queueRoomWaitMs = 10000;
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack({});
  for (int i = 0; i < 1100; ++i) builder.AddVideoFrame(Bytes(16, (uint8_t)i), 0x01000000 + (uint32_t)(i % 30));
  ASSERT_EQ(Load(Write(builder)), S_OK);
  CTestSink* video = Connect(u"Video");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunToEnd(5000), EC_COMPLETE);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(Samples(video).size(), 1100u);
}

TEST_F(KemusourceFilter, StopInMidStreamEndsEveryPinsThreadPromptly) {
  // A feed whose producer sends one block and then nothing: the reader and the pins wait for more.
  const std::string prefix = "zarn-kemusource-stop-" + std::to_string(getpid());
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, KEMU_FEED_MAPPING_SIZE,
                                     (prefix + "-map").c_str());
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, (prefix + "-ready").c_str());
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, (prefix + "-done").c_str());
  ASSERT_TRUE(mapping && ready && done);
  auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, KEMU_FEED_MAPPING_SIZE));
  ASSERT_NE(view, nullptr);
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack({}).AddAudioTrack({});
  for (int i = 0; i < 2; ++i) builder.AddVideoFrame(Bytes(100, (uint8_t)i)).AddAudioFrame("p16s", Bytes(400, 1));
  const Bytes block = builder.Build();
  std::memcpy(view, block.data(), block.size());
  const DWORD length = (DWORD)block.size();
  std::memcpy(view + KEMU_FEED_DATA_SIZE, &length, sizeof length);
  SetEvent(ready);

  IXMLDOMDocument* document = NewDocument();
  IXMLDOMElement* pipe = Element(document, u"pipe",
                                 {{u"path", prefix + "-map"}, {u"kemuevent", prefix + "-ready"},
                                  {u"kemueventdone", prefix + "-done"}});
  ASSERT_EQ(m_filter->SetPipe(pipe), S_OK);
  pipe->Release();
  document->Release();
  CTestSink* video = Connect(u"Video");
  Connect(u"Audio");
  Connect(u"Blank");
  m_control->Run();
  ASSERT_TRUE(video->WaitFor([](const auto& r) { return r.size() >= 2; }));

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(m_control->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  // The graph's reference is the last: the reader, still waiting for the feed, goes with the filter.
  IBaseFilter* filter = m_filter;
  m_filter->NonDelegatingRelease();
  m_filter = nullptr;
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(m_graph->RemoveFilter(filter), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  UnmapViewOfFile(view);
  for (HANDLE h : {mapping, ready, done}) CloseHandle(h);
}

TEST(KemusourceMediaTypes, FollowTheCodecTable) {
  struct Case {
    const char* code;
    uint32_t width, height;
    float aspectNumerator, aspectDenominator;
    double rate;
    Bytes first;
    DWORD payloadLength;
    GUID subtype;
    ULONG sampleSize;
    RECT target;
  };
  Bytes dv(1024, 0);
  dv[3] = 0xBF;
  Bytes dv525(1024, 0);
  dv525[3] = 0x3F;
  const Case cases[] = {
      {"dvcp", 720, 576, 1, 1, 25.0, dv, 144000, MEDIASUBTYPE_DV25, 144000, {0, 0, 720, 576}},
      {"dvpn", 720, 480, 1, 1, 29.97, dv525, 288000, MEDIASUBTYPE_DV50, 240000, {0, 0, 720, 480}},
      {"apch", 1280, 1080, 3.0f, 2.0f, 29.97, Bytes(64, 0), 64, MEDIASUBTYPE_ProRes, 0, {0, 0, 1920, 1080}},
      {"apcn", 1280, 1080, 3.0f, 0.5f, 29.97, Bytes(64, 0), 64, MEDIASUBTYPE_ProRes, 0, {0, 0, 1280, 1080}},
      {"dvhq", 1280, 720, 1, 1, 50.0, Bytes(64, 0), 288000, MEDIASUBTYPE_DV100, 288000, {0, 0, 1280, 720}},
      {"ar32", 4, 2, 1, 1, 25.0, Bytes(32, 0), 32, MEDIASUBTYPE_RGB24, 24, {0, 0, 4, 2}},
  };
  for (const Case& c : cases) {
    CKEMUTrack track;
    track.m_type = KEMU_TYPE_VIDEO;
    track.m_fourCC = KEMUFourCC(*reinterpret_cast<const char(*)[5]>(c.code));
    track.m_width = c.width;
    track.m_height = c.height;
    track.m_aspectNumerator = c.aspectNumerator;
    track.m_aspectDenominator = c.aspectDenominator;
    track.m_frameRate = c.rate;
    CMediaType mt;
    ASSERT_EQ(BuildKEMUVideoMediaType(track, c.first.data(), (DWORD)c.first.size(), c.payloadLength, &mt), S_OK);
    EXPECT_TRUE(mt.subtype == c.subtype) << c.code;
    EXPECT_EQ(mt.lSampleSize, c.sampleSize) << c.code;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    EXPECT_EQ(vih->rcTarget.right, c.target.right) << c.code;
    EXPECT_EQ(vih->rcTarget.bottom, c.target.bottom) << c.code;
    EXPECT_EQ(vih->AvgTimePerFrame, (REFERENCE_TIME)(10000000.0 / c.rate)) << c.code;
  }

  // "mx5n" at 720x486 with a first frame opening on a 50 Mb/s sequence header, 29.97.
  CKEMUTrack imx;
  imx.m_type = KEMU_TYPE_VIDEO;
  imx.m_fourCC = KEMUFourCC("mx5n");
  imx.m_width = 720;
  imx.m_height = 486;
  imx.m_frameRate = 29.97;
  // bit_rate_value 125,000 (× 400 = 50 Mb/s) sits after width, height, aspect and frame rate codes.
  const Bytes frame = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE6, 0x24, 0x7A, 0x12, 0x23, 0x30, 0x00, 0x00, 0x01,
                       0xB5, 0x18, 0x54, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x08};
  CMediaType mt;
  ASSERT_EQ(BuildKEMUVideoMediaType(imx, frame.data(), (DWORD)frame.size(), 208541, &mt), S_OK);
  EXPECT_TRUE(mt.formattype == FORMAT_MPEG2Video);
  const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(mt.pbFormat);
  EXPECT_EQ(info->hdr.bmiHeader.biWidth, 720);
  EXPECT_EQ(info->hdr.bmiHeader.biHeight, 512);
  EXPECT_EQ(info->hdr.dwBitRate, 50000000u);
  EXPECT_EQ(info->hdr.bmiHeader.biSizeImage, 208541u);
  EXPECT_EQ(info->cbSequenceHeader, 22u);
  EXPECT_EQ(mt.cbFormat, 132u + 22u);

  CKEMUTrack unknown = imx;
  unknown.m_fourCC = KEMUFourCC("dvsd");
  CMediaType none;
  EXPECT_EQ(BuildKEMUVideoMediaType(unknown, frame.data(), (DWORD)frame.size(), 100, &none), S_OK);
  EXPECT_TRUE(none.majortype == GUID_NULL);
}

}  // namespace
