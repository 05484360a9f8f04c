// The movie writer filter: what it hands each codec's compressor, how a compressor that cannot start fails the
// job, the IMX bit-rate rewrite, the end of the streams and the source timecode, and a run stopped before its end.
// Fake compressors stand in for the objects the writer creates by CLSID; ffprobe reads the movies.
#include "FCPEncoder.h"

#include "FCPCodecIds.h"
#include "MetadataAtomList.h"
#include "Silkpack.h"
#include "WriterThreadHarness.h"

#include "com/comapi.h"
#include "testsupport/FilterGraph.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestRegistryFile.h"

#include <dshow_testfilters/test_filters.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

using writertest::Bytes;
using writertest::ProbeMovie;
using zarn::test::CTempFolder;

// The compressor objects by CLSID, as the writer's table names them (the test keeps its own copy).
DEFINE_GUID(kClsidDvEncoder, 0x8253E968, 0xFE05, 0x47C3, 0x8C, 0x55, 0xB3, 0xF7, 0xA1, 0x4C, 0xC2, 0xD1);
DEFINE_GUID(kClsidDvPassThrough, 0x822D3AD5, 0x5D4A, 0x4CA2, 0x9F, 0xA2, 0x34, 0xAA, 0xC4, 0xD5, 0xB7, 0x40);
DEFINE_GUID(kClsidCentpack, 0x6FB2CADD, 0xC648, 0x485E, 0xAE, 0x0B, 0x9D, 0x7A, 0x2A, 0xA8, 0xDA, 0xC0);
DEFINE_GUID(kClsidKorbpack, 0x4A70674B, 0x47EB, 0x4E4E, 0x82, 0x5E, 0x59, 0x09, 0x96, 0x14, 0xCD, 0x8F);

// Calls recorded by every fake compressor, in order, shared by all fake objects. The lock guards
// them because a compressor may be called from the writer's thread as well as the test's.
std::mutex g_callsLock;
std::vector<std::string> g_calls;
// Results the fakes return from VideoInit, Activate and Shutdown. Each test sets them before
// creating a writer, and SetUp resets them to S_OK.
HRESULT g_videoInitResult = S_OK;
HRESULT g_activateResult = S_OK;
HRESULT g_shutdownResult = S_OK;

// The attribute lets the compiler check the arguments against the format string as it does for
// printf.
void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* format, ...) {
  // vsnprintf cuts text longer than 255 characters, so an over-long entry is truncated rather than
  // overflowing.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_callsLock);
  g_calls.push_back(text);
}

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(g_callsLock);
  return g_calls;
}

// Records what the writer asks and passes every frame through inside ProcessVideo, as pass-through objects do;
// registered under the MPEG-2 encoder's CLSID it answers the type-1 configuration interface too.
class CFakeCompressor final : public IVideoCompressor, public IMpeg2EncoderConfig {
 public:
  // IUnknown and IVideoCompressor share one pointer. Every fake answers the type-1 configuration
  // interface, whatever CLSID it was created under.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IVideoCompressor) {
      *ppv = static_cast<IVideoCompressor*>(this);
    } else if (riid == IID_IMpeg2EncoderConfigType1) {
      *ppv = static_cast<IMpeg2EncoderConfig*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  // The object deletes itself when the last reference goes; the private destructor keeps any other
  // code from deleting it.
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
  }
  STDMETHODIMP Reserved3(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
  // Records every argument in one line whose exact text the tests compare. The format pointer is
  // recorded only as present or absent, and c2 is recorded in hex.
  STDMETHODIMP VideoInit(LONG mode, const BITMAPINFOHEADER* format, LONG bitRate, LONG p1, LONG p2, LONG p3,
                         double rate, LONG width, LONG height, LONG c1, LONG c2) override {
    Record("VideoInit(%d,%s,%d,%d,%d,%d,%.3f,%d,%d,%d,0x%x)", mode, format ? "fmt" : "-", bitRate, p1, p2, p3, rate,
           width, height, c1, c2);
    return g_videoInitResult;
  }
  STDMETHODIMP Activate() override {
    Record("Activate()");
    return g_activateResult;
  }
  STDMETHODIMP Shutdown() override {
    Record("Shutdown()");
    return g_shutdownResult;
  }
  STDMETHODIMP Reserved7() override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override {
    Record("EndOfStream()");
    return S_OK;
  }
  STDMETHODIMP Reserved9(DWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP ProcessVideo(BYTE* data, LONG size) override {
    if (m_callback) m_callback(data, size, m_user);   // compressors ignore the callback's result
    return S_OK;
  }
  STDMETHODIMP Reserved11(DWORD, DWORD) override { return E_NOTIMPL; }
  // A null callback is refused, and any earlier callback stays in place.
  STDMETHODIMP SetCallback(CompressorOutputCallback fn, void* user) override {
    if (!fn) return E_POINTER;
    m_callback = fn;
    m_user = user;
    return S_OK;
  }
  STDMETHODIMP Reserved13(DWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Reserved14(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP_(LONG) GetMode(DWORD) override { return 0; }
  STDMETHODIMP Reserved16(DWORD) override { return S_OK; }
  STDMETHODIMP SetProperty(LPCWSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Reserved18(DWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot4() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot5() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot6() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot7() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot8() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot9() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot10() override { return E_NOTIMPL; }
  // For the MPEG-2 codecs the tests expect this between VideoInit and Activate.
  STDMETHODIMP SetFrameMode(LONG value) override {
    Record("SetFrameMode(%d)", value);
    return S_OK;
  }

 private:
  ~CFakeCompressor() = default;
  // Starts at 1 for the reference new returns; CreateFake drops it after QueryInterface.
  ULONG m_refs = 1;
  CompressorOutputCallback m_callback = nullptr;
  void* m_user = nullptr;
};

// Refuses aggregation, then lets QueryInterface add the caller's reference and releases the
// creation reference. On success the caller holds the only reference; on failure the object is
// deleted.
HRESULT CreateFake(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* fake = new CFakeCompressor;
  const HRESULT hr = fake->QueryInterface(riid, ppv);
  fake->Release();
  return hr;
}

// Every CLSID the fake stands under. SetUp registers each and TearDown revokes each, so the writer
// creates fakes in place of compressors while ProRes uses the real CSilkpack.
const CLSID* const kFakeClasses[] = {&kClsidDvEncoder, &kClsidDvPassThrough, &kClsidCentpack, &kClsidKorbpack,
                                     &CLSID_Mpeg2EncoderType1};

class FCPEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_registry = zarn::test::UseTestRegistryFile("fcp-encoder");
    for (const CLSID* clsid : kFakeClasses) com::RegisterBuiltinClass(*clsid, &CreateFake);
    com::RegisterBuiltinClass(CLSID_Silkpack, &com::CreateInstance<CSilkpack>);
    // The record and the injected results are reset under the lock, so each test starts with no
    // calls and with fakes that succeed.
    std::lock_guard<std::mutex> lock(g_callsLock);
    g_calls.clear();
    g_videoInitResult = S_OK;
    g_activateResult = S_OK;
    g_shutdownResult = S_OK;
  }
  void TearDown() override {
    for (const CLSID* clsid : kFakeClasses) com::RevokeBuiltinClass(*clsid);
    com::RevokeBuiltinClass(CLSID_Silkpack);
    // Classes are revoked before the registry file is dropped, the reverse order of SetUp.
    zarn::test::DropTestRegistryFile(m_registry);
  }

  // A writer as the framework leaves it before StartFileWriter: codec chosen, video open, target path set.
  CFCPEncoder* NewWriter(REFGUID codec, LONG width, LONG height, double rate, const std::string& file = "movie.mov") {
    HRESULT hr = S_OK;
    auto* writer = new CFCPEncoder(nullptr, &hr);
    // Made with no outer object; this reference is the one each test gives back with Release.
    writer->NonDelegatingAddRef();
    EXPECT_EQ(hr, S_OK);
    writer->m_videoCodecId = codec;
    writer->m_frameWidth = width;
    writer->m_frameHeight = height;
    writer->m_frameRate = rate;
    writer->m_bHasVideo = TRUE;
    // The movie goes into the test's temporary folder, and callers can give each writer its own
    // file.
    writer->m_bstrTargetPath = SysAllocString(win32::Utf8ToWide((m_folder / file).string()).c_str());
    return writer;
  }
  std::string ErrorText(CFCPEncoder* writer) {
    BSTR text = nullptr;
    // An empty string stands for no error text, so tests can compare with "" or search the result.
    if (writer->GetErrorText(&text) != S_OK) return {};
    std::string result = win32::WideToUtf8(text);
    SysFreeString(text);
    return result;
  }

  std::filesystem::path m_registry;
  CTempFolder m_folder{"zarn-fcp-encoder"};
};

TEST_F(FCPEncoderTest, HandsEachCodecsCompressorItsArguments) {
  struct Case {
    const char* name;
    const GUID* codec;
    LONG width, height;
    double rate;
    DWORD bitRate;
    OutputFrameType frameType;
    DWORD quality;
    const char* videoInit;
    const char* frameMode;   // null: none asked
  };
  // Each expected string is the exact line Record writes for VideoInit. DVCPRO HD passes
  // 100,000,000 although the writer's rate is 30,000,000, and DNxHD passes 0 with an argument
  // after the height that varies with raster, frame type and quality.
  const Case kCases[] = {
      {"DV 25", &CODEC_DV, 720, 480, 29.97, 25000000, OutputFrameUpperFirst, 2,
       "VideoInit(0,fmt,25000000,0,1,1,29.970,720,480,0,0x0)", nullptr},
      {"DV 50", &CODEC_DV, 720, 576, 25, 50000000, OutputFrameUpperFirst, 2,
       "VideoInit(0,fmt,50000000,0,1,1,25.000,720,576,1,0x0)", nullptr},
      {"DVCPRO", &CODEC_DVCPRO, 720, 480, 29.97, 25000000, OutputFrameUpperFirst, 2,
       "VideoInit(0,fmt,25000000,0,1,1,29.970,720,480,1,0x0)", nullptr},
      {"DVCPRO HD 720", &CODEC_DVCPROHD, 1280, 720, 59.94, 30000000, OutputFrameProgressive, 2,
       "VideoInit(0,fmt,100000000,0,1,1,59.940,1280,720,1,0x1)", nullptr},
      {"DVCPRO HD 1080", &CODEC_DVCPROHD, 1920, 1080, 29.97, 30000000, OutputFrameUpperFirst, 2,
       "VideoInit(0,fmt,100000000,0,1,1,29.970,1920,1080,0,0x1)", nullptr},
      {"DNxHD 1080p low", &CODEC_DNxHD, 1920, 1080, 29.97, 0, OutputFrameProgressive, 1,
       "VideoInit(0,fmt,0,0,1,1,29.970,1920,1080,1253,0x0)", nullptr},
      {"DNxHD 1080p high", &CODEC_DNxHD, 1920, 1080, 25, 0, OutputFrameProgressive, 3,
       "VideoInit(0,fmt,0,0,1,1,25.000,1920,1080,1238,0x0)", nullptr},
      {"DNxHD 1080i medium", &CODEC_DNxHD, 1920, 1080, 29.97, 0, OutputFrameUpperFirst, 2,
       "VideoInit(0,fmt,0,0,1,1,29.970,1920,1080,1242,0x0)", nullptr},
      {"DNxHD 1440", &CODEC_DNxHD, 1440, 1080, 29.97, 0, OutputFrameUpperFirst, 3,
       "VideoInit(0,fmt,0,0,1,1,29.970,1440,1080,1244,0x0)", nullptr},
      {"DNxHD 720p high", &CODEC_DNxHD, 1280, 720, 59.94, 0, OutputFrameProgressive, 3,
       "VideoInit(0,fmt,0,0,1,1,59.940,1280,720,1251,0x0)", nullptr},
      {"IMX PAL", &CODEC_IMX, 720, 608, 25, 50000000, OutputFrameUpperFirst, 2,
       "VideoInit(0,fmt,50000000,1,1,1,25.000,720,608,0,0x80002)", "SetFrameMode(1)"},
      {"IMX NTSC", &CODEC_IMX, 720, 512, 29.97, 30000000, OutputFrameUpperFirst, 2,
       "VideoInit(0,fmt,30000000,1,1,1,29.970,720,512,6,0x80002)", "SetFrameMode(1)"},
      {"HDV 1080i", &CODEC_HDV, 1440, 1080, 29.97, 25000000, OutputFrameUpperFirst, 2,
       "VideoInit(0,fmt,25000000,2,6,3,29.970,1440,1080,10,0x40004)", "SetFrameMode(1)"},
      {"HDV 720p", &CODEC_HDV, 1280, 720, 29.97, 19000000, OutputFrameProgressive, 2,
       "VideoInit(0,fmt,19000000,2,6,3,29.970,1280,720,10,0x40004)", "SetFrameMode(0)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(g_callsLock);
      g_calls.clear();
    }
    CFCPEncoder* writer = NewWriter(*c.codec, c.width, c.height, c.rate);
    writer->m_videoBitRate = c.bitRate;
    writer->m_outputFrameType = c.frameType;
    writer->m_options.dnxhdQuality = c.quality;
    EXPECT_EQ(writer->StartFileWriter(), S_OK) << ErrorText(writer);
    writer->Release();
    std::vector<std::string> expected = {c.videoInit};
    // Only the IMX and HDV cases expect a frame mode, and it comes between VideoInit and Activate.
    if (c.frameMode) expected.push_back(c.frameMode);
    expected.push_back("Activate()");
    expected.push_back("Shutdown()");   // the destructor finishes the run the graph never ended
    EXPECT_EQ(Calls(), expected);
  }
}

TEST_F(FCPEncoderTest, DirectConvertPassesThroughAndDvcproHdTakesTheSourcesRasterAndRate) {
  // The writer starts at 720x480 and 29.97, and the source's type must replace both.
  CFCPEncoder* writer = NewWriter(CODEC_DVCPROHDDirect, 720, 480, 29.97);
  // The video pin's type of a 720p/59.94 DVCPRO HD source (AvgTimePerFrame 166833: 59.94006 frames/s).
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_DV100);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(vih, 0, sizeof *vih);
  vih->AvgTimePerFrame = 166833;
  vih->bmiHeader = {sizeof(BITMAPINFOHEADER), 1280, 720, 1, 24, MakeFourcc("dvsd"), 240000, 0, 0, 0, 0};
  ASSERT_EQ(writer->VideoPin()->SetMediaType(&mt), S_OK);
  // CheckMediaType, which sets this flag in the pin tests, is not called here, so the flag is set
  // by hand.
  writer->m_bDirectVideo = TRUE;
  ASSERT_EQ(writer->StartFileWriter(), S_OK) << ErrorText(writer);
  // The stored rate is 59.94 exactly, not 10,000,000 / 166,833.
  EXPECT_EQ(writer->m_frameRate, 59.94);
  writer->Release();
  // The first argument is 1 for this direct codec against 0 in every coding case above, and the
  // bit rate is 100,000,000.
  EXPECT_EQ(Calls().front(), "VideoInit(1,fmt,100000000,0,1,1,59.940,1280,720,1,0x1)");
}

TEST_F(FCPEncoderTest, ACompressorThatCannotBeMadeOrStartedFailsTheStartWithItsReason) {
  struct Case {
    const char* name;
    const GUID* codec;
    bool unregister;
    HRESULT videoInit, activate;
    HRESULT expected;
    const char* text;
  };
  // VideoInit's own error passes through, Activate's S_FALSE counts as a failure and becomes
  // E_FAIL, and an unregistered class gives REGDB_E_CLASSNOTREG.
  const Case kCases[] = {
      {"object not registered", &CODEC_DNxHD, true, S_OK, S_OK, REGDB_E_CLASSNOTREG,
       "the compressor object of DNxHD cannot be created: its class is not registered"},
      {"VideoInit refused", &CODEC_DNxHD, false, E_INVALIDARG, S_OK, E_INVALIDARG,
       "the compressor object of DNxHD refuses 1920x1080 at 29.970 frames/s"},
      {"Activate answers S_FALSE", &CODEC_DVCPROHD, false, S_OK, S_FALSE, E_FAIL,
       "the compressor object of DVCPRO HD did not start"},
      {"no video codec chosen", &GUID_NULL, false, S_OK, S_OK, E_INVALIDARG, "no video codec"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Revoking kClsidKorbpack is what makes the DNxHD compressor impossible to create in the first
    // case.
    if (c.unregister) com::RevokeBuiltinClass(kClsidKorbpack);
    g_videoInitResult = c.videoInit;
    g_activateResult = c.activate;
    // Each case writes its own file name, so the existence check below concerns only its movie.
    CFCPEncoder* writer = NewWriter(*c.codec, 1920, 1080, 29.97, std::string(c.name) + ".mov");
    EXPECT_EQ(writer->StartFileWriter(), c.expected);
    EXPECT_NE(ErrorText(writer).find(c.text), std::string::npos) << ErrorText(writer);
    // The start failed before the writer thread: no movie file claims to be one.
    EXPECT_FALSE(std::filesystem::exists(m_folder / (std::string(c.name) + ".mov")));
    writer->Release();
    // Re-registered at the end of every case, revoked or not, so the next case finds it.
    com::RegisterBuiltinClass(kClsidKorbpack, &CreateFake);
  }
}

TEST_F(FCPEncoderTest, ImxFramesGoToTheNearestRateInTheWritersOwnCopy) {
  // Rates map to the nearest of 30, 40 and 50 Mb/s. 35,000,000 is halfway and goes down to 30,
  // 35,000,400 goes up to 40, and anything above 50 becomes 50.
  const struct {
    DWORD in, out;
  } kRates[] = {{30000000, 30000000}, {31000000, 30000000}, {35000000, 30000000}, {35000400, 40000000},
                {40000000, 40000000}, {45000000, 40000000}, {45000400, 50000000}, {50000000, 50000000},
                {60000000, 50000000}};
  for (const auto& r : kRates) EXPECT_EQ(ImxWrittenBitRate(r.in), r.out) << r.in;

  // IMX Direct Convert of frames whose headers say 45,000,400 b/s: written as 50 Mb/s ('mx5n').
  CFCPEncoder* writer = NewWriter(CODEC_IMXDirect, 720, 480, 29.97);
  // Set by hand because no pin check runs. ImxWrittenBitRate maps the pin's 45,000,400 to
  // 50,000,000.
  writer->m_bDirectVideo = TRUE;
  writer->m_videoBitRate = 45000400;   // what the pin read from the format block
  ASSERT_EQ(writer->StartFileWriter(), S_OK) << ErrorText(writer);
  // Set directly because no graph runs here; the test treats this as the state EncodeVideoSample
  // needs to write.
  writer->m_bWriterStarted = TRUE;
  // bit_rate_value 112,501 fills bytes 8 to 10 as 0x6D, 0xDD and 0x40 | 0x23 = 0x63. The 0x23
  // occupies the low six bits of byte 10.
  const DWORD value = 45000400 / 400;
  Bytes frame = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, static_cast<BYTE>(value >> 10),
                 static_cast<BYTE>(value >> 2), static_cast<BYTE>((value & 3) << 6 | 0x23)};
  // Padded to 120,000 bytes; the header is the first 11 of them.
  frame.resize(120000, 0x5A);
  for (int i = 0; i < 3; ++i) {
    // Each call gets a fresh copy. The comparison after it shows the rewrite happens in the
    // writer's own copy, not in the buffer it was given.
    Bytes pinBuffer = frame;
    ASSERT_EQ(writer->EncodeVideoSample(pinBuffer.data(), static_cast<LONG>(pinBuffer.size()), 0), S_OK);
    EXPECT_EQ(pinBuffer, frame) << "the upstream filter's buffer was changed";
  }
  EXPECT_EQ(ErrorText(writer), "");
  // A frame that does not open with a sequence header, and an empty one, keep their slots with the picture
  // before them, its bytes stored once.
  Bytes noHeader(120000, 0x5A);
  EXPECT_EQ(writer->EncodeVideoSample(noHeader.data(), static_cast<LONG>(noHeader.size()), 0), S_OK);
  EXPECT_EQ(writer->EncodeVideoSample(noHeader.data(), 0, 0), S_OK);
  EXPECT_EQ(ErrorText(writer), "");
  // No graph delivers an end of stream here, so this call finishes the stream before the writer is
  // released.
  ASSERT_EQ(writer->CompressorEndOfStream(), S_OK);
  writer->Release();

  const std::string path = (m_folder / "movie.mov").string();
  const writertest::ProbedMovie movie = ProbeMovie(path);
  ASSERT_EQ(movie.video.size(), 1u);
  EXPECT_EQ(movie.video[0]["codec_tag_string"], "mx5n");
  // Five packets: the three header frames, then the no-header and empty frames, which point at the
  // third frame's bytes.
  ASSERT_EQ(movie.video[0].packets.size(), 5u);
  EXPECT_EQ(movie.video[0].packets[4].pos, movie.video[0].packets[2].pos);
  EXPECT_EQ(movie.video[0].packets[3].pos, movie.video[0].packets[2].pos);
  // The stored frames carry bit_rate_value 125,000 (50 Mb/s) with the low six bits of byte 10 kept.
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // 125,000 (50,000,000 / 400) gives 0x7A and 0x12, and 0 << 6 | 0x23 = 0x23 keeps the low six
  // bits. The file must contain this sequence three times and the original bytes nowhere.
  const std::string rewritten("\x00\x00\x01\xB3\x2D\x01\xE0\x24\x7A\x12\x23", 11);
  const std::string original(reinterpret_cast<const char*>(frame.data()), 11);
  size_t found = 0;
  for (size_t at = bytes.find(rewritten); at != std::string::npos; at = bytes.find(rewritten, at + 1)) ++found;
  EXPECT_EQ(found, 3u);
  EXPECT_EQ(bytes.find(original), std::string::npos);
}

TEST_F(FCPEncoderTest, AStoppedRunIsFinishedWithItsFramesWhenTheWriterGoes) {
  CFCPEncoder* writer = NewWriter(CODEC_ProRes422Direct, 720, 486, 29.97);
  writer->m_bDirectVideo = TRUE;
  // The probe below expects apcn back from the code in its bitmap-header form.
  writer->m_options.compressionId = QuickTimeFourccOfBitmap(MakeFourcc("apcn"));   // as a bitmap header holds it
  ASSERT_EQ(writer->StartFileWriter(), S_OK) << ErrorText(writer);
  writer->m_bWriterStarted = TRUE;
  for (int i = 0; i < 4; ++i) {
    Bytes frame = writertest::Pattern(50000, static_cast<uint32_t>(i + 1));
    ASSERT_EQ(writer->EncodeVideoSample(frame.data(), static_cast<LONG>(frame.size()), 0), S_OK);
  }
  // The graph stopped before the end of the stream: no EndOfStream came.
  writer->Stop();
  writer->Release();
  const writertest::ProbedMovie movie = ProbeMovie((m_folder / "movie.mov").string());
  ASSERT_EQ(movie.video.size(), 1u);
  EXPECT_EQ(movie.video[0]["codec_tag_string"], "apcn");
  EXPECT_EQ(movie.video[0].packets.size(), 4u);
}

// A compressor that encodes on threads of its own hears of a frame that did not encode only after taking it, and
// says so when its stream ends.
TEST_F(FCPEncoderTest, AFrameTheCompressorLostAfterTakingItFailsTheMovie) {
  for (const GUID* codec : {&CODEC_DV, &CODEC_IMX}) {
    const bool dv = codec == &CODEC_DV;
    SCOPED_TRACE(dv ? "DV" : "IMX");
    // Shutdown fails for both codecs, and the test expects that failure at the stream's end to
    // become the movie's error text.
    g_shutdownResult = E_FAIL;
    const LONG height = dv ? 480 : 512;
    // A movie of its own: the failed one before may still be going when this one starts.
    CFCPEncoder* writer = NewWriter(*codec, 720, height, 29.97, dv ? "dv.mov" : "imx.mov");
    ASSERT_EQ(writer->StartFileWriter(), S_OK) << ErrorText(writer);
    writer->m_bWriterStarted = TRUE;
    // The fake passes frames through: a DV frame is written as it comes, while an IMX frame would be read as
    // MPEG-2 by the writer, so the IMX case (Shutdown alone) hands over none.
    if (dv) {
      // 720 × 480 × 3 = 1,036,800 bytes, which the fake passes through and the writer stores as
      // one frame.
      Bytes frame = writertest::Pattern(static_cast<size_t>(720 * height * 3), 1);
      ASSERT_EQ(writer->EncodeVideoSample(frame.data(), static_cast<LONG>(frame.size()), 0), S_OK);
    }
    // After the pin's end of stream, the error text must already name the lost frame.
    writer->EndOfStream(writer->VideoPin());
    EXPECT_NE(ErrorText(writer).find("could not encode every frame"), std::string::npos) << ErrorText(writer);
    writer->Stop();
    writer->Release();
  }
}

// In graphs of the test filters: ProRes frames from a push source pass the real Silkpack.
class FCPEncoderGraph : public FCPEncoderTest {
 protected:
  // The base SetUp runs first, so the test registry and fake classes exist before the writer is
  // constructed.
  void SetUp() override {
    FCPEncoderTest::SetUp();
    ASSERT_EQ(zarn::test::CreateFilterGraph(&m_graph, &m_control, &m_events), S_OK);
    HRESULT hr = S_OK;
    m_writer = new CFCPEncoder(nullptr, &hr);
    m_writer->NonDelegatingAddRef();
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(m_graph->AddFilter(m_writer, u"Reelscribe"), S_OK);
    // Only the codec and the target are set; the raster and rate come from the pin's type on
    // connection.
    m_writer->m_videoCodecId = CODEC_ProRes422Direct;
    m_writer->m_bstrTargetPath = SysAllocString(win32::Utf8ToWide(Path()).c_str());
  }
  // The base TearDown runs last, so classes are revoked only after the writer and graph are
  // released.
  void TearDown() override {
    if (m_control) m_control->Stop();
    for (IBaseFilter* filter : m_sources) filter->Release();
    // Cleared so that a test can call TearDown and SetUp again without releasing a source twice.
    m_sources.clear();
    if (m_writer) m_writer->Release();
    if (m_events) m_events->Release();
    if (m_control) m_control->Release();
    if (m_graph) m_graph->Release();
    FCPEncoderTest::TearDown();
  }
  std::string Path() const { return (m_folder / "graph.mov").string(); }

  // 720x486 ProRes at 333,667 units per frame (about 29.97 frames/s), with the code in its
  // bitmap-header form.
  static CMediaType ProResType() {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_ProRes);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(vih, 0, sizeof *vih);
    vih->AvgTimePerFrame = 333667;
    vih->bmiHeader = {
        sizeof(BITMAPINFOHEADER), 720, 486, 1, 24, QuickTimeFourccOfBitmap(MakeFourcc("apcn")), 0, 0, 0, 0, 0};
    return mt;
  }
  // 48 kHz 16-bit stereo PCM.
  static CMediaType StereoPcmType() {
    CMediaType pcm(&MEDIATYPE_Audio);
    pcm.SetSubtype(&MEDIASUBTYPE_PCM);
    pcm.SetFormatType(&FORMAT_WaveFormatEx);
    // 4-byte blocks and 192,000 bytes/s: 2 × 16 / 8 = 4 and 48,000 × 4 = 192,000.
    WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    pcm.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
    return pcm;
  }
  // A frame with the metadata blob of a 'time' entry 23:59:59;29 (drop-frame) behind its data.
  static PushItem FrameWithTimecode(const Bytes& frame) {
    Bytes data = frame;
    // 64 bytes hold the list, and only its written length, read from offset 4, is appended to the
    // frame.
    Bytes blob(64);
    MetadataAtomList list;
    EXPECT_EQ(list.InitWrite(blob.data(), static_cast<DWORD>(blob.size())), S_OK);
    MetadataAtom* atom = list.AddAtom(kAtomTime, 8);
    const BYTE digits[8] = {9, 2 | 4, 9, 5, 9, 5, 3, 2};
    std::memcpy(atom->Payload(), digits, sizeof digits);
    DWORD total = 0;
    std::memcpy(&total, blob.data() + 4, 4);
    data.insert(data.end(), blob.begin(), blob.begin() + total);
    // Times 0 to 333,667 match what the first frame gets without a timecode.
    PushItem item = PushItem::Timed(std::move(data), 0, 333667);
    // The actual length covers the frame only, so the blob lies behind the sample's data.
    item.actual = static_cast<LONG>(frame.size());
    return item;
  }
  HRESULT Connect(PushSourceConfig config, IPin* pInput) {
    CTestPushSource* source = CTestPushSource::Create(config);
    m_sources.push_back(source);
    EXPECT_EQ(m_graph->AddFilter(source, m_sources.size() == 1 ? u"Source 1" : u"Source 2"), S_OK);
    return m_graph->ConnectDirect(source->OutputPin(), pInput, nullptr);
  }
  // Frames of 40,000 bytes, each with a different pattern, timed i × 333,667 to (i + 1) × 333,667.
  // The 65,536-byte buffers hold a frame and its blob.
  PushSourceConfig Video(int frames, bool timecode) {
    PushSourceConfig config;
    config.types = {ProResType()};
    config.bufferSize = 65536;
    for (int i = 0; i < frames; ++i) {
      const Bytes frame = writertest::Pattern(40000, static_cast<uint32_t>(i + 1));
      config.items.push_back(i == 0 && timecode ? FrameWithTimecode(frame)
                                                : PushItem::Timed(frame, i * 333667LL, (i + 1) * 333667LL));
    }
    return config;
  }
  // The graph's completion and error events up to its completion, in order.
  std::vector<LONG> EventsToCompletion() {
    std::vector<LONG> codes;
    for (;;) {
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      // A 20-second wait that ends with no event stops the loop with what was collected; events
      // other than completion and abort are dropped.
      if (m_events->GetEvent(&code, &p1, &p2, 20000) != S_OK) break;
      if (code == EC_COMPLETE || code == EC_ERRORABORT) codes.push_back(code);
      if (code == EC_COMPLETE) break;
    }
    return codes;
  }

  IFilterGraph* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaEvent* m_events = nullptr;
  CFCPEncoder* m_writer = nullptr;
  std::vector<IBaseFilter*> m_sources;
};

TEST_F(FCPEncoderGraph, WritesTheMovieOnceBothStreamsEndedWithTheFirstFramesTimecode) {
  m_writer->m_options.generateTimecode = TRUE;
  m_writer->m_options.timecodeVisible = TRUE;
  ASSERT_EQ(Connect(Video(5, true), m_writer->VideoPin()), S_OK);
  PushSourceConfig audio;
  audio.types = {StereoPcmType()};
  // 8,000 stereo frames is one sixth of a second at 48 kHz, timed 0 to 10,000,000 / 6 = 1,666,666.
  audio.items = {PushItem::Timed(writertest::PcmPattern(48000 / 6, 2, 2, 7), 0, 10000000 / 6)};
  ASSERT_EQ(Connect(audio, m_writer->AudioPin()), S_OK);
  ASSERT_EQ(m_control->Run(), S_OK);
  EXPECT_EQ(EventsToCompletion(), std::vector<LONG>{EC_COMPLETE});

  const writertest::ProbedMovie movie = ProbeMovie(Path());
  ASSERT_EQ(movie.video.size(), 1u);
  EXPECT_EQ(movie.video[0]["codec_tag_string"], "apcn");
  EXPECT_EQ(movie.video[0].packets.size(), 5u);
  // The stereo source gives two audio streams in the probed movie.
  EXPECT_EQ(movie.audio.size(), 2u);
  ASSERT_EQ(movie.data.size(), 1u);
  // The timecode comes from the first frame's blob, which generateTimecode asks the writer to use.
  EXPECT_EQ(movie.data[0]["tags.timecode"], "23:59:59;29");
}

TEST_F(FCPEncoderGraph, AMovieThatFailsIsReportedAtOnceAndTheSourceStops) {
  // A movie the disk takes nothing of must not pass for a finished one. The writer refuses the frames after
  // its failure, so the source stops instead of delivering its stream to the end.
  SysFreeString(m_writer->m_bstrTargetPath);
  // /dev/full fails every write for lack of space, so nothing of the movie reaches the disk.
  m_writer->m_bstrTargetPath = SysAllocString(u"/dev/full");
  ASSERT_EQ(Connect(Video(200, false), m_writer->VideoPin()), S_OK);
  ASSERT_EQ(m_control->Run(), S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(m_events->GetEvent(&code, &p1, &p2, 20000), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_NE(ErrorText(m_writer).find("not a usable movie"), std::string::npos) << ErrorText(m_writer);
  // Neither a completion nor frames queued behind the failure.
  EXPECT_EQ(m_events->GetEvent(&code, &p1, &p2, 200), E_ABORT);
  // The video ring kept its default size, so no frames were queued behind the failure.
  EXPECT_EQ(m_writer->GetSampleQueues()->VideoCapacity(), FCPSampleQueueLimits{}.videoSlots);
}

// The production wait for room: a pin that the writer thread left waiting for it would have grown its ring.
TEST_F(FCPEncoderGraph, EachStreamsEndReachesTheWriterThreadWhenItsPinEnds) {
  // 1,602 audio frames is about one 29.97 frames/s video frame of 48 kHz audio (48,000 × 1,001 /
  // 30,000 = 1,601.6), so in each case one stream ends long before the other.
  struct Case {
    const char* name;
    int frames;
    size_t sampleFrames;
  } const cases[] = {
      {"audio ends first", 150, 5 * 1602},
      {"video ends first", 2, 150 * 1602},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the fixture for each case; on the first pass this tears down the fixture made
    // before the test.
    TearDown();
    SetUp();
    ASSERT_EQ(Connect(Video(c.frames, false), m_writer->VideoPin()), S_OK);
    PushSourceConfig audio;
    audio.types = {StereoPcmType()};
    const Bytes samples = writertest::PcmPattern(c.sampleFrames, 2, 2, 7);
    // 8,000 bytes is 2,000 stereo 16-bit frames per buffer, and the last buffer takes whatever is
    // left.
    constexpr size_t kBufferBytes = 8000;
    for (size_t at = 0; at < samples.size(); at += kBufferBytes) {
      const size_t n = std::min(kBufferBytes, samples.size() - at);
      // The start comes from the byte offset: at = 8,000 is frame 2,000, and 2,000 × 10,000,000 /
      // 48,000 = 416,666.
      const LONGLONG start = static_cast<LONGLONG>(at / 4) * 10000000 / 48000;
      audio.items.push_back(PushItem::Timed(Bytes(samples.begin() + at, samples.begin() + at + n), start,
                                            start + static_cast<LONGLONG>(n / 4) * 10000000 / 48000));
    }
    ASSERT_EQ(Connect(audio, m_writer->AudioPin()), S_OK);
    ASSERT_EQ(m_control->Run(), S_OK);
    EXPECT_EQ(EventsToCompletion(), std::vector<LONG>{EC_COMPLETE});
    // Both rings at their default size show that neither pin grew its ring while waiting for room.
    EXPECT_EQ(m_writer->GetSampleQueues()->VideoCapacity(), FCPSampleQueueLimits{}.videoSlots);
    EXPECT_EQ(m_writer->GetSampleQueues()->AudioCapacity(), FCPSampleQueueLimits{}.audioSlots);

    const writertest::ExtractedMovie movie = writertest::ExtractMovie(Path(), true, 2);
    EXPECT_EQ(movie.videoMd5s.size(), static_cast<size_t>(c.frames));
    ASSERT_EQ(movie.audio.size(), 2u);
    // Each extracted track must equal one channel of the interleaved input, so no samples were
    // lost or reordered.
    EXPECT_EQ(movie.audio[0], writertest::Channel(samples, 2, 2, 0));
    EXPECT_EQ(movie.audio[1], writertest::Channel(samples, 2, 2, 1));
  }
}

}  // namespace
