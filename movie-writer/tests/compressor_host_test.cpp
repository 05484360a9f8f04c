#include "CompressorHost.h"

#include "com/comapi.h"
#include "testsupport/TestRegistryFile.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// {2E7C5D1A-4B3F-4A60-9C8E-1D2F3A4B5C01}: the fake compressor class, built into the test.
DEFINE_GUID(CLSID_FakeCompressor, 0x2E7C5D1A, 0x4B3F, 0x4A60, 0x9C, 0x8E, 0x1D, 0x2F, 0x3A, 0x4B, 0x5C, 0x01);
// {2E7C5D1A-4B3F-4A60-9C8E-1D2F3A4B5C02}: a class nothing serves.
DEFINE_GUID(CLSID_Unserved, 0x2E7C5D1A, 0x4B3F, 0x4A60, 0x9C, 0x8E, 0x1D, 0x2F, 0x3A, 0x4B, 0x5C, 0x02);

// Each method of the fake answers its own result, so that a test sees that the host returns it unchanged.
HRESULT ResultOf(int slot) { return static_cast<HRESULT>(0x00040000 + slot); }

// What the fakes were asked, in order, as text.
std::vector<std::string> g_calls;
void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_calls.push_back(text);
}

// A compressor object that records its calls; as an MPEG-2 encoder it also answers one configuration
// interface. It keeps the callback it was given, so that a test can deliver through it as the object would.
class CFakeCompressor final : public IVideoCompressor, public IMpeg2EncoderConfig {
 public:
  explicit CFakeCompressor(const IID* configIid) : m_configIid(configIid) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IVideoCompressor) {
      *ppv = static_cast<IVideoCompressor*>(this);
    } else if (m_configIid && riid == *m_configIid) {
      *ppv = static_cast<IMpeg2EncoderConfig*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = --m_refs;
    if (refs == 0) {
      Record("destroyed");
      delete this;
    }
    return refs;
  }

  STDMETHODIMP Reserved3(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f) override {
    Record("Reserved3(%u,%u,%u,%u,%u,%u)", a, b, c, d, e, f);
    return ResultOf(3);
  }
  STDMETHODIMP VideoInit(LONG mode, const BITMAPINFOHEADER* format, LONG bitRate, LONG mpegParam1, LONG mpegParam2,
                         LONG mpegParam3, double frameRate, LONG width, LONG height, LONG codecParam1,
                         LONG codecParam2) override {
    Record("VideoInit(%d,%ld,%d,%d,%d,%d,%.3f,%d,%d,%d,0x%x)", mode, format ? format->biWidth : -1L, bitRate,
           mpegParam1, mpegParam2, mpegParam3, frameRate, width, height, codecParam1, codecParam2);
    return ResultOf(4);
  }
  STDMETHODIMP Activate() override {
    Record("Activate()");
    return ResultOf(5);
  }
  STDMETHODIMP Shutdown() override {
    Record("Shutdown()");
    return ResultOf(6);
  }
  STDMETHODIMP Reserved7() override {
    Record("Reserved7()");
    return ResultOf(7);
  }
  STDMETHODIMP EndOfStream() override {
    Record("EndOfStream()");
    return ResultOf(8);
  }
  STDMETHODIMP Reserved9(DWORD a, DWORD b) override {
    Record("Reserved9(%u,%u)", a, b);
    return ResultOf(9);
  }
  STDMETHODIMP ProcessVideo(BYTE* data, LONG size) override {
    Record("ProcessVideo(%c,%d)", data ? data[0] : '-', size);
    return ResultOf(10);
  }
  STDMETHODIMP Reserved11(DWORD a, DWORD b) override {
    Record("Reserved11(%u,%u)", a, b);
    return ResultOf(11);
  }
  STDMETHODIMP SetCallback(CompressorOutputCallback fn, void* user) override {
    Record("SetCallback(%s)", fn ? "fn" : "null");
    if (!fn) return E_POINTER;
    m_callback = fn;
    m_user = user;
    return m_setCallbackResult;
  }
  STDMETHODIMP Reserved13(DWORD a, DWORD b) override {
    Record("Reserved13(%u,%u)", a, b);
    return ResultOf(13);
  }
  STDMETHODIMP Reserved14(DWORD a) override {
    Record("Reserved14(%u)", a);
    return ResultOf(14);
  }
  STDMETHODIMP_(LONG) GetMode(DWORD a) override {
    Record("GetMode(%u)", a);
    return ResultOf(15);
  }
  STDMETHODIMP Reserved16(DWORD a) override {
    Record("Reserved16(%u)", a);
    return ResultOf(16);
  }
  STDMETHODIMP SetProperty(LPCWSTR name, LONG* value) override {
    Record("SetProperty(%c,%d)", name ? static_cast<char>(name[0]) : '-', value ? *value : -1);
    return ResultOf(17);
  }
  STDMETHODIMP Reserved18(DWORD a, DWORD b) override {
    Record("Reserved18(%u,%u)", a, b);
    return ResultOf(18);
  }

  // IMpeg2EncoderConfig: only the frame mode is called.
  STDMETHODIMP ConfigSlot4() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot5() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot6() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot7() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot8() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot9() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot10() override { return E_NOTIMPL; }
  STDMETHODIMP SetFrameMode(LONG value) override {
    Record("SetFrameMode(%d)", value);
    return ResultOf(30);
  }

  // Delivers as the object would, from whatever thread calls it.
  HRESULT Deliver(const char* text) {
    return m_callback(reinterpret_cast<BYTE*>(const_cast<char*>(text)), static_cast<LONG>(std::strlen(text)),
                      m_user);
  }

  HRESULT m_setCallbackResult = S_OK;

 private:
  ~CFakeCompressor() = default;
  const IID* m_configIid;
  ULONG m_refs = 1;
  CompressorOutputCallback m_callback = nullptr;
  void* m_user = nullptr;
};

// The results that the next creations of the fake class return, before one succeeds; and what was made.
std::vector<HRESULT> g_creationFailures;
int g_creations = 0;
CFakeCompressor* g_lastMade = nullptr;

template <int kType>
HRESULT CreateFake(IUnknown* outer, REFIID riid, void** ppv) {
  ++g_creations;
  if (!g_creationFailures.empty()) {
    const HRESULT hr = g_creationFailures.front();
    g_creationFailures.erase(g_creationFailures.begin());
    return hr;
  }
  if (outer) return CLASS_E_NOAGGREGATION;
  static const IID* const kConfigIids[] = {&IID_IMpeg2EncoderConfigType0, &IID_IMpeg2EncoderConfigType1,
                                           &IID_IMpeg2EncoderConfigType2};
  auto* fake = new CFakeCompressor(kType >= 0 ? kConfigIids[kType] : nullptr);
  Record("created type %d", kType);
  const HRESULT hr = fake->QueryInterface(riid, ppv);
  fake->Release();
  if (SUCCEEDED(hr)) g_lastMade = fake;
  return hr;
}

class CompressorHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_registry = zarn::test::UseTestRegistryFile("compressor-host");
    com::RegisterBuiltinClass(CLSID_FakeCompressor, &CreateFake<-1>);
    com::RegisterBuiltinClass(CLSID_Mpeg2EncoderType0, &CreateFake<0>);
    com::RegisterBuiltinClass(CLSID_Mpeg2EncoderType1, &CreateFake<1>);
    com::RegisterBuiltinClass(CLSID_Mpeg2EncoderType2, &CreateFake<2>);
    g_calls.clear();
    g_creationFailures.clear();
    g_creations = 0;
    g_lastMade = nullptr;
  }
  void TearDown() override {
    for (const CLSID* clsid :
         {&CLSID_FakeCompressor, &CLSID_Mpeg2EncoderType0, &CLSID_Mpeg2EncoderType1, &CLSID_Mpeg2EncoderType2})
      com::RevokeBuiltinClass(*clsid);
    zarn::test::DropTestRegistryFile(m_registry);
  }
  std::filesystem::path m_registry;
};

// One call of each forwarder, with the text the fake records for it and its slot.
struct Forwarding {
  const char* call;
  int slot;
  std::function<HRESULT(CCompressorHost&)> invoke;
};

const BITMAPINFOHEADER kFormat = CompressorInputFormat(1920, 1080);
BYTE g_frame[] = {'F', 'r', 'a', 'm', 'e'};
LONG g_propertyValue = 42;

const std::vector<Forwarding>& Forwardings() {
  static const std::vector<Forwarding> table = {
      {"Reserved3(1,2,3,4,5,6)", 3, [](CCompressorHost& h) { return h.Reserved3(1, 2, 3, 4, 5, 6); }},
      {"VideoInit(1,1920,30000000,2,3,4,29.970,1280,720,5,0x60007)", 4,
       [](CCompressorHost& h) { return h.VideoInit(1, &kFormat, 30000000, 2, 3, 4, 29.97, 1280, 720, 5, 0x60007); }},
      {"Activate()", 5, [](CCompressorHost& h) { return h.Activate(); }},
      {"Shutdown()", 6, [](CCompressorHost& h) { return h.Shutdown(); }},
      {"Reserved7()", 7, [](CCompressorHost& h) { return h.Reserved7(); }},
      {"EndOfStream()", 8, [](CCompressorHost& h) { return h.EndOfStream(); }},
      {"Reserved9(7,8)", 9, [](CCompressorHost& h) { return h.Reserved9(7, 8); }},
      {"ProcessVideo(F,5)", 10, [](CCompressorHost& h) { return h.ProcessVideo(g_frame, 5); }},
      {"Reserved11(9,10)", 11, [](CCompressorHost& h) { return h.Reserved11(9, 10); }},
      {"Reserved13(11,12)", 13, [](CCompressorHost& h) { return h.Reserved13(11, 12); }},
      {"Reserved14(13)", 14, [](CCompressorHost& h) { return h.Reserved14(13); }},
      {"GetMode(14)", 15, [](CCompressorHost& h) { return static_cast<HRESULT>(h.GetMode(14)); }},
      {"Reserved16(15)", 16, [](CCompressorHost& h) { return h.Reserved16(15); }},
      {"SetProperty(I,42)", 17, [](CCompressorHost& h) { return h.SetProperty(u"INTERLACE_MODE", &g_propertyValue); }},
      {"Reserved18(16,17)", 18, [](CCompressorHost& h) { return h.Reserved18(16, 17); }},
  };
  return table;
}

TEST_F(CompressorHostTest, ForwardsEveryMethodWithItsArgumentsAndReturnsTheResultUnchanged) {
  HRESULT hr = E_FAIL;
  CCompressorHost host(CLSID_FakeCompressor, &hr);
  ASSERT_EQ(hr, S_OK);
  for (const Forwarding& f : Forwardings()) {
    g_calls.clear();
    EXPECT_EQ(f.invoke(host), ResultOf(f.slot)) << f.call;
    EXPECT_EQ(g_calls, std::vector<std::string>{f.call});
  }
}

// Without an object every forwarder answers E_POINTER and reaches nothing, SetCallback included.
TEST_F(CompressorHostTest, WithoutAnObjectEveryForwarderReturnsEPointer) {
  g_creationFailures = {E_OUTOFMEMORY};
  HRESULT hr = S_OK;
  CCompressorHost host(CLSID_FakeCompressor, &hr);
  ASSERT_EQ(hr, E_OUTOFMEMORY);
  g_calls.clear();
  for (const Forwarding& f : Forwardings()) EXPECT_EQ(f.invoke(host), E_POINTER) << f.call;
  EXPECT_EQ(host.SetCallback([](BYTE*, LONG, void*) { return S_OK; }, nullptr), E_POINTER);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(CompressorHostTest, CreationIsTriedOnceMoreOnlyWhenTheTypeLibraryCouldNotBeLoaded) {
  struct Case {
    const char* what;
    const CLSID* clsid;
    std::vector<HRESULT> failures;   // what the class answers before it succeeds
    HRESULT result;
    int attempts;
  };
  const Case cases[] = {
      {"first attempt", &CLSID_FakeCompressor, {}, S_OK, 1},
      {"second attempt", &CLSID_FakeCompressor, {TYPE_E_CANTLOADLIBRARY}, S_OK, 2},
      {"two failures", &CLSID_FakeCompressor, {TYPE_E_CANTLOADLIBRARY, TYPE_E_CANTLOADLIBRARY},
       TYPE_E_CANTLOADLIBRARY, 2},
      {"another failure", &CLSID_FakeCompressor, {E_OUTOFMEMORY}, E_OUTOFMEMORY, 1},
      {"not registered", &CLSID_Unserved, {}, REGDB_E_CLASSNOTREG, 0},
  };
  for (const Case& c : cases) {
    g_creationFailures = c.failures;
    g_creations = 0;
    HRESULT hr = 12345;
    CCompressorHost host(*c.clsid, &hr);
    EXPECT_EQ(hr, c.result) << c.what;
    EXPECT_EQ(g_creations, c.attempts) << c.what;
    EXPECT_EQ(host.Activate(), SUCCEEDED(c.result) ? ResultOf(5) : E_POINTER) << c.what;
  }
}

TEST_F(CompressorHostTest, ReleasesTheObjectWithTheHost) {
  {
    HRESULT hr;
    CCompressorHost host(CLSID_FakeCompressor, &hr);
    ASSERT_EQ(hr, S_OK);
    g_calls.clear();
  }
  EXPECT_EQ(g_calls, std::vector<std::string>{"destroyed"});
}

struct Received {
  std::vector<std::string> frames;
  void* user = nullptr;
  static HRESULT Output(BYTE* data, LONG size, void* user) {
    auto* self = static_cast<Received*>(user);
    self->frames.emplace_back(reinterpret_cast<const char*>(data), size);
    self->user = user;
    return S_OK;
  }
};

TEST_F(CompressorHostTest, FramesReachTheWriterUntilShutdownReturnsAndNeverAfter) {
  HRESULT hr;
  CCompressorHost host(CLSID_FakeCompressor, &hr);
  ASSERT_EQ(hr, S_OK);
  Received received;
  ASSERT_EQ(host.SetCallback(&Received::Output, &received), S_OK);
  CFakeCompressor* object = g_lastMade;
  EXPECT_EQ(object->Deliver("one"), S_OK);
  EXPECT_EQ(object->Deliver("two"), S_OK);
  EXPECT_EQ(received.user, &received);

  // A null function reaches the object, which refuses it; the writer's callback stays.
  EXPECT_EQ(host.SetCallback(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(object->Deliver("three"), S_OK);

  EXPECT_EQ(host.Shutdown(), ResultOf(6));
  // An object that breaks the contract and delivers later reaches nothing.
  EXPECT_EQ(object->Deliver("late"), E_UNEXPECTED);
  EXPECT_EQ(received.frames, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(CompressorHostTest, AFailedSetCallbackKeepsThePreviousCallback) {
  HRESULT hr;
  CCompressorHost host(CLSID_FakeCompressor, &hr);
  ASSERT_EQ(hr, S_OK);
  Received first, second;
  ASSERT_EQ(host.SetCallback(&Received::Output, &first), S_OK);
  g_lastMade->m_setCallbackResult = E_FAIL;
  EXPECT_EQ(host.SetCallback(&Received::Output, &second), E_FAIL);
  EXPECT_EQ(g_lastMade->Deliver("frame"), S_OK);
  EXPECT_EQ(first.frames.size(), 1u);
  EXPECT_TRUE(second.frames.empty());
}

// A frame being delivered when Shutdown's object call returns is waited for: the writer gets it whole before
// Shutdown returns to the writer, which then posts its end markers.
TEST_F(CompressorHostTest, ShutdownWaitsForADeliveryInProgress) {
  HRESULT hr;
  CCompressorHost host(CLSID_FakeCompressor, &hr);
  ASSERT_EQ(hr, S_OK);
  struct Slow {
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    LONG volatile done = 0;
    ~Slow() {
      CloseHandle(entered);
      CloseHandle(release);
    }
    static HRESULT Output(BYTE*, LONG, void* user) {
      auto* self = static_cast<Slow*>(user);
      SetEvent(self->entered);
      WaitForSingleObject(self->release, INFINITE);
      InterlockedExchange(&self->done, 1);
      return S_OK;
    }
  } slow;
  ASSERT_EQ(host.SetCallback(&Slow::Output, &slow), S_OK);
  CFakeCompressor* object = g_lastMade;
  std::thread deliverer([&] { object->Deliver("frame"); });
  ASSERT_EQ(WaitForSingleObject(slow.entered, INFINITE), WAIT_OBJECT_0);

  HANDLE shutDown = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread closer([&] {
    host.Shutdown();
    EXPECT_EQ(InterlockedCompareExchange(&slow.done, 0, 0), 1) << "Shutdown returned during a delivery";
    SetEvent(shutDown);
  });
  EXPECT_EQ(WaitForSingleObject(shutDown, 50), WAIT_TIMEOUT);
  SetEvent(slow.release);
  EXPECT_EQ(WaitForSingleObject(shutDown, INFINITE), WAIT_OBJECT_0);
  deliverer.join();
  closer.join();
  CloseHandle(shutDown);
}

TEST_F(CompressorHostTest, Mpeg2HostCreatesTheTypesObjectAndItsConfiguration) {
  struct Case {
    LONG type;
    const char* created;   // which fake class was made
    HRESULT result;
    const char* frameMode;   // what SetFrameMode reaches, or null for E_FAIL
  };
  const Case cases[] = {
      {0, "created type 0", S_OK, "SetFrameMode(1)"},
      {1, "created type 1", S_OK, "SetFrameMode(1)"},
      {2, "created type 2", S_OK, "SetFrameMode(1)"},
      {3, "created type 2", E_INVALIDARG, nullptr},
      {-1, "created type 2", E_INVALIDARG, nullptr},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    HRESULT hr = 12345;
    {
      CMpeg2EncoderHost host(&hr, c.type);
      EXPECT_EQ(hr, c.result) << c.type;
      ASSERT_FALSE(g_calls.empty());
      EXPECT_EQ(g_calls.front(), c.created) << c.type;
      g_calls.clear();
      EXPECT_EQ(host.SetFrameMode(1), c.frameMode ? ResultOf(30) : E_FAIL) << c.type;
      EXPECT_EQ(g_calls, c.frameMode ? std::vector<std::string>{c.frameMode} : std::vector<std::string>{})
          << c.type;
      g_calls.clear();
    }
    // The configuration reference and the object are both released.
    EXPECT_EQ(g_calls, std::vector<std::string>{"destroyed"}) << c.type;
  }
}

TEST_F(CompressorHostTest, Mpeg2HostWithoutItsConfigurationHasNoFrameMode) {
  struct Case {
    const char* what;
    std::vector<HRESULT> failures;
    com::ClassCreator type1Class;
    HRESULT result;
  };
  const Case cases[] = {
      {"no object", {E_OUTOFMEMORY}, &CreateFake<1>, E_OUTOFMEMORY},
      {"an object without the configuration", {}, &CreateFake<-1>, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    g_creationFailures = c.failures;
    com::RegisterBuiltinClass(CLSID_Mpeg2EncoderType1, c.type1Class);
    HRESULT hr;
    CMpeg2EncoderHost host(&hr, 1);
    EXPECT_EQ(hr, c.result) << c.what;
    EXPECT_EQ(host.SetFrameMode(1), E_FAIL) << c.what;
  }
}

TEST_F(CompressorHostTest, Mpeg2HostRemapsVideoInitForType2Only) {
  struct Case {
    LONG type;
    LONG codecParam1, mpegParam1, codecParam2;
    LONG expectedCodecParam1, expectedMpegParam1, expectedCodecParam2;
  };
  const Case cases[] = {
      {2, 6, 1, 0x80002, 4, 2, 0x80007},   // IMX as the writer sets it
      {2, 0, 2, 0x40004, 2, 1, 0x40004},
      {2, 8, 0, 0x00002, 3, 0, 0x00007},
      {2, 1, 3, 0x20003, 1, 3, 0x20003},
      {2, 10, 2, 0x40002, 10, 1, 0x40007},
      {2, 4, 1, 0x7, 4, 2, 0x7},
      {2, 2, 5, 0x12, 2, 5, 0x12},   // only the low 16 bits are compared
      {1, 6, 1, 0x80002, 6, 1, 0x80002},
      {0, 0, 2, 0x40002, 0, 2, 0x40002},
  };
  for (const Case& c : cases) {
    HRESULT hr;
    CMpeg2EncoderHost host(&hr, c.type);
    ASSERT_EQ(hr, S_OK);
    g_calls.clear();
    EXPECT_EQ(host.VideoInit(0, &kFormat, 1, c.mpegParam1, 2, 3, 25.0, 720, 576, c.codecParam1, c.codecParam2),
              ResultOf(4));
    char expected[128];
    std::snprintf(expected, sizeof expected, "VideoInit(0,1920,1,%d,2,3,25.000,720,576,%d,0x%x)",
                  c.expectedMpegParam1, c.expectedCodecParam1, c.expectedCodecParam2);
    EXPECT_EQ(g_calls, std::vector<std::string>{expected}) << "type " << c.type;
  }
}

}  // namespace
