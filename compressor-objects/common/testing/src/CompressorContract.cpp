#include "CompressorContract.h"

#include "testsupport/ServerModule.h"
#include "testsupport/TestRegistryFile.h"

#include <dlfcn.h>

#include <cctype>
#include <filesystem>
#include <mutex>

namespace zarn::test {
namespace {

// The writer's side of the callback: what arrived, and whether it came where the contract allows it.
class COutputRecorder {
 public:
  explicit COutputRecorder(bool slow = false) : m_slow(slow) {}

  static HRESULT Output(BYTE* data, LONG size, void* user) {
    static_cast<COutputRecorder*>(user)->Receive(data, size, user);
    return S_OK;
  }

  // The test thread marks the span of each ProcessVideo call.
  void Entering(const BYTE* input) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_input = input;
    m_inside = true;
  }
  void Left() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_inside = false;
  }
  void ShutdownReturned() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_closed = true;
  }

  std::vector<CompressorFrame> Frames() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames;
  }
  int Late() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_late;
  }
  // Callbacks that came inside the ProcessVideo call with the very buffer it was given.
  int InPlace() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_inPlace;
  }
  void* User() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_user;
  }

 private:
  void Receive(BYTE* data, LONG size, void* user) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_closed) ++m_late;
      if (m_inside && data == m_input) ++m_inPlace;
      m_user = user;
      m_frames.emplace_back(data, data + (size > 0 ? size : 0));
      if (!m_slow || m_frames.size() % 4 != 0) return;
    }
    // A writer whose queue is slow to take the copy: the object's delivery lags behind its input.
    Sleep(1);
  }

  std::mutex m_lock;
  const bool m_slow;
  std::vector<CompressorFrame> m_frames;
  const BYTE* m_input = nullptr;
  bool m_inside = false;
  bool m_closed = false;
  int m_late = 0;
  int m_inPlace = 0;
  void* m_user = nullptr;
};

// VideoInit with the case's arguments, SetCallback and Activate, as the writer starts an object.
void Start(IVideoCompressor* compressor, const VideoInitArgs& a, COutputRecorder& recorder) {
  ASSERT_EQ(compressor->VideoInit(a.mode, &a.format, a.bitRate, a.mpegParam1, a.mpegParam2, a.mpegParam3,
                                  a.frameRate, a.width, a.height, a.codecParam1, a.codecParam2),
            S_OK);
  ASSERT_EQ(compressor->SetCallback(&COutputRecorder::Output, &recorder), S_OK);
  ASSERT_EQ(compressor->Activate(), S_OK);
}

// Gives the frames to the object one by one, as the writer's video pin does.
void Feed(IVideoCompressor* compressor, COutputRecorder& recorder, std::vector<CompressorFrame>& frames) {
  for (CompressorFrame& frame : frames) {
    recorder.Entering(frame.data());
    EXPECT_EQ(compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK);
    recorder.Left();
  }
}

void ExpectInInputOrder(const std::vector<CompressorFrame>& inputs, const std::vector<CompressorFrame>& outputs,
                        const std::function<bool(const CompressorFrame&, const CompressorFrame&)>& matches) {
  ASSERT_EQ(outputs.size(), inputs.size()) << "one callback per frame";
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_TRUE(matches(inputs[i], outputs[i])) << "output " << i << " is not made from input " << i;
}

std::string CaseName(const char* name) {
  std::string text = name ? name : "";
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return text;
}

}  // namespace

std::vector<CompressorUnderTest> EncodeAndPassThroughCases(const CompressorUnderTest& encode) {
  CompressorUnderTest direct = encode, fromModule = encode;
  direct.name = "Encode";
  direct.module = nullptr;
  fromModule.name = "EncodeFromTheModule";
  fromModule.create = nullptr;
  CompressorUnderTest passThrough = {.name = "PassThrough",
                                     .clsid = encode.clsid,
                                     .create = encode.create,
                                     .init = {.mode = CompressorModePassThrough}};
  CompressorUnderTest passThroughFromModule = passThrough;
  passThroughFromModule.name = "PassThroughFromTheModule";
  passThroughFromModule.module = encode.module;
  passThroughFromModule.create = nullptr;
  return {direct, fromModule, passThrough, passThroughFromModule};
}

std::string CompressorCaseName(const ::testing::TestParamInfo<CompressorUnderTest>& info) {
  return CaseName(info.param.name);
}

void PrintTo(const CompressorUnderTest& c, std::ostream* os) { *os << c.name << " (mode " << c.init.mode << ")"; }

void IVideoCompressorContract::SetUp() {
  m_registry = UseTestRegistryFile("compressor-contract");
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  for (const char* module : {GetParam().helperModule, GetParam().module}) {
    if (module) {
      ASSERT_EQ(CallModuleExport(module, "DllRegisterServer"), S_OK) << module;
    }
  }
}

void IVideoCompressorContract::TearDown() {
  CoFreeUnusedLibraries();
  CoUninitialize();
  DropTestRegistryFile(m_registry);
}

IVideoCompressor* IVideoCompressorContract::Create() {
  const CompressorUnderTest& c = GetParam();
  IVideoCompressor* compressor = nullptr;
  const HRESULT hr =
      c.module ? CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVideoCompressor,
                                  reinterpret_cast<void**>(&compressor))
      : c.create ? c.create(nullptr, IID_IVideoCompressor, reinterpret_cast<void**>(&compressor))
                 : E_INVALIDARG;
  EXPECT_EQ(hr, S_OK) << "creating " << c.name;
  return SUCCEEDED(hr) ? compressor : nullptr;
}

std::vector<CompressorFrame> IVideoCompressorContract::MakeFrames(int count) const {
  if (GetParam().makeFrames) return GetParam().makeFrames(count);
  std::vector<CompressorFrame> frames;
  for (int i = 0; i < count; ++i) {
    CompressorFrame frame(1000 + 37 * i);
    for (size_t b = 0; b < frame.size(); ++b) frame[b] = static_cast<BYTE>(i * 31 + b * 7);
    frames.push_back(std::move(frame));
  }
  return frames;
}

bool IVideoCompressorContract::Matches(const CompressorFrame& input, const CompressorFrame& output) const {
  return GetParam().matches ? GetParam().matches(input, output) : input == output;
}

HRESULT IVideoCompressorContract::Init(IVideoCompressor* compressor, LONG mode) const {
  const VideoInitArgs& a = GetParam().init;
  return compressor->VideoInit(mode, &a.format, a.bitRate, a.mpegParam1, a.mpegParam2, a.mpegParam3, a.frameRate,
                               a.width, a.height, a.codecParam1, a.codecParam2);
}

// The writer's whole run: every frame comes back once, in input order, before Shutdown returns; in
// pass-through mode the very buffer, inside its ProcessVideo call.
TEST_P(IVideoCompressorContract, DeliversOneCallbackPerFrameInInputOrderByTheEndOfTheStream) {
  IVideoCompressor* compressor = Create();
  ASSERT_TRUE(compressor);
  COutputRecorder recorder;
  std::vector<CompressorFrame> inputs = MakeFrames(GetParam().frames);
  Start(compressor, GetParam().init, recorder);
  if (HasFatalFailure()) return;
  Feed(compressor, recorder, inputs);
  EXPECT_EQ(compressor->EndOfStream(), S_OK);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  recorder.ShutdownReturned();

  ExpectInInputOrder(inputs, recorder.Frames(), [this](auto& i, auto& o) { return Matches(i, o); });
  EXPECT_EQ(recorder.User(), inputs.empty() ? nullptr : &recorder);
  if (GetParam().init.mode == CompressorModePassThrough) {
    EXPECT_EQ(recorder.InPlace(), static_cast<int>(inputs.size())) << "pass-through delivers inside ProcessVideo";
  }
  compressor->Release();
  EXPECT_EQ(recorder.Late(), 0);
}

// Shutdown right after the last frame, without EndOfStream, to a writer that takes its copies slowly; then
// the second end signals, a frame after the end, and the release: none of them reaches the writer.
TEST_P(IVideoCompressorContract, ShutdownAloneDeliversEveryFrameAndNothingComesAfterIt) {
  IVideoCompressor* compressor = Create();
  ASSERT_TRUE(compressor);
  COutputRecorder recorder(/*slow=*/true);
  std::vector<CompressorFrame> inputs = MakeFrames(GetParam().frames);
  Start(compressor, GetParam().init, recorder);
  if (HasFatalFailure()) return;
  Feed(compressor, recorder, inputs);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  recorder.ShutdownReturned();
  ExpectInInputOrder(inputs, recorder.Frames(), [this](auto& i, auto& o) { return Matches(i, o); });

  EXPECT_EQ(compressor->EndOfStream(), S_OK);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  std::vector<CompressorFrame> more = MakeFrames(1);
  compressor->ProcessVideo(more[0].data(), static_cast<LONG>(more[0].size()));
  compressor->Release();
  EXPECT_EQ(recorder.Late(), 0) << "callbacks after Shutdown returned";
}

TEST_P(IVideoCompressorContract, AStreamWithoutFramesEndsAtOnceWithNothingDelivered) {
  for (bool endOfStream : {true, false}) {
    IVideoCompressor* compressor = Create();
    ASSERT_TRUE(compressor);
    COutputRecorder recorder;
    Start(compressor, GetParam().init, recorder);
    if (HasFatalFailure()) return;
    if (endOfStream) {
      EXPECT_EQ(compressor->EndOfStream(), S_OK);
    }
    EXPECT_EQ(compressor->Shutdown(), S_OK);
    compressor->Release();
    EXPECT_TRUE(recorder.Frames().empty());
  }
}

TEST_P(IVideoCompressorContract, AnUnknownModeIsRefusedByProcessVideo) {
  for (LONG mode : {2, 3, -1, 0x7FFFFFFF}) {
    IVideoCompressor* compressor = Create();
    ASSERT_TRUE(compressor);
    COutputRecorder recorder;
    Init(compressor, mode);
    ASSERT_EQ(compressor->SetCallback(&COutputRecorder::Output, &recorder), S_OK);
    compressor->Activate();
    EXPECT_EQ(compressor->GetMode(0), mode);
    std::vector<CompressorFrame> inputs = MakeFrames(2);
    for (CompressorFrame& frame : inputs)
      EXPECT_EQ(compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), E_INVALIDARG) << mode;
    EXPECT_EQ(compressor->Shutdown(), S_OK);
    compressor->Release();
    EXPECT_TRUE(recorder.Frames().empty()) << mode;
  }
}

TEST_P(IVideoCompressorContract, ANullCallbackIsRefusedAndTheCallbackStaysAsItWas) {
  IVideoCompressor* compressor = Create();
  ASSERT_TRUE(compressor);
  COutputRecorder recorder, other;
  ASSERT_EQ(Init(compressor, GetParam().init.mode), S_OK);
  ASSERT_EQ(compressor->SetCallback(&COutputRecorder::Output, &recorder), S_OK);
  EXPECT_EQ(compressor->SetCallback(nullptr, &other), E_POINTER);
  ASSERT_EQ(compressor->Activate(), S_OK);
  std::vector<CompressorFrame> inputs = MakeFrames(3);
  Feed(compressor, recorder, inputs);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  compressor->Release();
  EXPECT_EQ(recorder.Frames().size(), inputs.size());
  EXPECT_EQ(recorder.User(), &recorder);
  EXPECT_TRUE(other.Frames().empty());
}

TEST_P(IVideoCompressorContract, AnswersItsIdentityTheModeAndTheReservedSlotsAsTheInterfaceFixes) {
  IVideoCompressor* compressor = Create();
  ASSERT_TRUE(compressor);
  ASSERT_EQ(Init(compressor, GetParam().init.mode), S_OK);
  EXPECT_EQ(compressor->GetMode(0), GetParam().init.mode);
  EXPECT_EQ(compressor->GetMode(0xFFFFFFFF), GetParam().init.mode);
  EXPECT_EQ(compressor->Reserved3(1, 2, 3, 4, 5, 6), E_NOTIMPL);
  EXPECT_EQ(compressor->Reserved7(), E_NOTIMPL);
  EXPECT_EQ(compressor->Reserved9(1, 2), E_NOTIMPL);
  EXPECT_EQ(compressor->Reserved11(1, 2), E_NOTIMPL);
  EXPECT_EQ(compressor->Reserved13(1, 2), E_NOTIMPL);
  EXPECT_EQ(compressor->Reserved14(1), E_NOTIMPL);
  EXPECT_EQ(compressor->Reserved16(1), S_OK);
  EXPECT_EQ(compressor->Reserved18(1, 2), E_NOTIMPL);
  LONG value = 1;
  EXPECT_EQ(compressor->SetProperty(u"NO_SUCH_PROPERTY", &value), E_NOTIMPL);

  IUnknown* identity = nullptr;
  ASSERT_EQ(compressor->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  IVideoCompressor* again = nullptr;
  ASSERT_EQ(identity->QueryInterface(IID_IVideoCompressor, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, compressor);
  again->Release();
  identity->Release();
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  compressor->Release();
}

// The module's registration.

std::string CompressorModuleCaseName(const ::testing::TestParamInfo<CompressorModuleUnderTest>& info) {
  return CaseName(info.param.name);
}

void PrintTo(const CompressorModuleUnderTest& m, std::ostream* os) { *os << m.module; }

void CompressorModuleContract::SetUp() {
  m_registry = UseTestRegistryFile("compressor-module");
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
}

void CompressorModuleContract::TearDown() {
  CoFreeUnusedLibraries();
  CoUninitialize();
  DropTestRegistryFile(m_registry);
}

HRESULT CompressorModuleContract::CallExport(const char* name) const {
  return CallModuleExport(GetParam().module, name);
}

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

CLSID ClsidOf(const char* text) {
  CLSID clsid = GUID_NULL;
  std::u16string wide(text, text + std::char_traits<char>::length(text));
  EXPECT_EQ(CLSIDFromString(wide.c_str(), &clsid), S_OK) << text;
  return clsid;
}

}  // namespace

TEST_P(CompressorModuleContract, RegistersItsClassAndTypeLibrary) {
  const CompressorModuleUnderTest& m = GetParam();
  const std::string name = m.name, progId = name + "." + name + ".1", independent = name + "." + name;
  const std::string classKey = std::string("CLSID\\") + m.clsid;
  // A key left from an older registration goes with the class key, which is written anew.
  HKEY stale;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (classKey + "\\Stale").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &stale, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(stale);

  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  const std::string path = std::filesystem::canonical(m.module).string();
  EXPECT_EQ(ClassesRootValue(progId), name + " Class");
  EXPECT_EQ(ClassesRootValue(progId + "\\CLSID"), m.clsid);
  EXPECT_EQ(ClassesRootValue(independent), name + " Class");
  EXPECT_EQ(ClassesRootValue(independent + "\\CLSID"), m.clsid);
  EXPECT_EQ(ClassesRootValue(independent + "\\CurVer"), progId);
  EXPECT_EQ(ClassesRootValue(classKey), name + " Class");
  EXPECT_EQ(ClassesRootValue(classKey + "\\ProgID"), progId);
  EXPECT_EQ(ClassesRootValue(classKey + "\\VersionIndependentProgID"), independent);
  EXPECT_TRUE(ClassesRootKeyExists(classKey + "\\Programmable"));
  EXPECT_EQ(ClassesRootValue(classKey + "\\InprocServer32"), path);
  EXPECT_EQ(ClassesRootValue(classKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(ClassesRootValue(classKey + "\\TypeLib"), m.libid);
  EXPECT_FALSE(ClassesRootKeyExists(classKey + "\\Stale"));
  const std::string version = "TypeLib\\" + Upper(m.libid) + "\\1.0";
  EXPECT_EQ(ClassesRootValue(version), name + " 1.0 Type Library");
  EXPECT_EQ(ClassesRootValue(version + "\\0\\win32"), path);
  EXPECT_EQ(ClassesRootValue("Interface\\" + Upper(m.dualIid)), "I" + name);
}

TEST_P(CompressorModuleContract, ServesItsObjectByClsidAndCanUnloadOnceItIsGone) {
  const CompressorModuleUnderTest& m = GetParam();
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  const CLSID clsid = ClsidOf(m.clsid);
  const IID dual = ClsidOf(m.dualIid);

  IVideoCompressor* compressor = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVideoCompressor,
                             reinterpret_cast<void**>(&compressor)),
            S_OK);
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(compressor->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  IUnknown* dualInterface = nullptr;
  ASSERT_EQ(dispatch->QueryInterface(dual, reinterpret_cast<void**>(&dualInterface)), S_OK);
  EXPECT_EQ(static_cast<void*>(dualInterface), static_cast<void*>(dispatch));
  IVideoCompressor* back = nullptr;
  ASSERT_EQ(dispatch->QueryInterface(IID_IVideoCompressor, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, compressor);
  back->Release();
  dualInterface->Release();
  dispatch->Release();

  EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
  compressor->Release();
  EXPECT_EQ(CallExport("DllCanUnloadNow"), S_OK);

  // A lock on the class factory holds the module too; another class is not served.
  void* handle = dlopen(m.module, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(handle) << dlerror();
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
  ASSERT_TRUE(getClassObject);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(CallExport("DllCanUnloadNow"), S_OK);
  void* none = nullptr;
  EXPECT_EQ(getClassObject(IID_IVideoCompressor, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  dlclose(handle);
}

TEST_P(CompressorModuleContract, UnregisteringRemovesItsKeysAndLeavesTheClsidContainer) {
  const CompressorModuleUnderTest& m = GetParam();
  const std::string name = m.name;
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  // Another class in the shared container.
  HKEY other;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{00000000-1111-2222-3333-444444444444}", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &other, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(other);

  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  EXPECT_FALSE(ClassesRootKeyExists(std::string("CLSID\\") + m.clsid));
  EXPECT_FALSE(ClassesRootKeyExists(name + "." + name + ".1"));
  EXPECT_FALSE(ClassesRootKeyExists(name + "." + name));
  EXPECT_FALSE(ClassesRootKeyExists("TypeLib\\" + Upper(m.libid)));
  EXPECT_FALSE(ClassesRootKeyExists("Interface\\" + Upper(m.dualIid)));
  EXPECT_TRUE(ClassesRootKeyExists("CLSID\\{00000000-1111-2222-3333-444444444444}"));

  IVideoCompressor* compressor = nullptr;
  EXPECT_EQ(CoCreateInstance(ClsidOf(m.clsid), nullptr, CLSCTX_INPROC_SERVER, IID_IVideoCompressor,
                             reinterpret_cast<void**>(&compressor)),
            REGDB_E_CLASSNOTREG);
}

}  // namespace zarn::test
