// Local servers: the test server program activated by CLSID, one process per object, its idle end after the
// last release, its end at once when its client dies, and the client's view of a server that has gone.
#include "registry_fixture.h"
#include "test_object.h"

#include "com/localserver.h"
#include "com/server.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/ProcessExit.h"
#include "testsupport/ZarnProgram.h"

#include <chrono>

#include <signal.h>

#ifndef ZARN_TEST_SERVER
#error ZARN_TEST_SERVER names the test server program
#endif
#ifndef ZARN_TEST_CLIENT
#error ZARN_TEST_CLIENT names the test client program
#endif

namespace {

using zarn::test::WaitForProcessExit;

const std::string kServer = ZARN_TEST_SERVER;
const std::string kClassKey = "CLSID\\{5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F15}";

TEST(ServerSwitches, TheRestOfTheLineMustNameTheSwitch) {
  const struct {
    const char* line;
    com::ServerSwitch expected;
  } cases[] = {
      {"/regserver", com::ServerSwitch::RegServer},
      {"-REGSERVER", com::ServerSwitch::RegServer},
      {"-UnregServer", com::ServerSwitch::UnregServer},
      {"-RegServer now", com::ServerSwitch::Run},
      {"-Embedding", com::ServerSwitch::Run},
      {"-Embedding -unregserver", com::ServerSwitch::UnregServer},
      {"/tmp/x-y -RegServer", com::ServerSwitch::RegServer},
      {"RegServer", com::ServerSwitch::Run},
      {"", com::ServerSwitch::Run},
  };
  for (const auto& c : cases) EXPECT_EQ(com::FindServerSwitch(c.line), c.expected) << c.line;

  char program[] = "server", a[] = "-Reg", b[] = "Server";
  char* argv[] = {program, a, b};
  EXPECT_EQ(com::CommandLineOf(3, argv), "-Reg Server");
}

class LocalServer : public CTestRegistry {
 protected:
  void SetUp() override {
    CTestRegistry::SetUp();
    SetTimes(200, 0);
    const zarn::test::CommandRun reg = zarn::test::RunCommand(kServer + " -RegServer");
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
  }
  void TearDown() override {
    unsetenv("ZARN_COM_SERVER_IDLE_MS");
    unsetenv("ZARN_COM_SERVER_EXIT_PAUSE_MS");
    CTestRegistry::TearDown();
  }
  static void SetTimes(int idleMs, int exitPauseMs) {
    setenv("ZARN_COM_SERVER_IDLE_MS", std::to_string(idleMs).c_str(), 1);
    setenv("ZARN_COM_SERVER_EXIT_PAUSE_MS", std::to_string(exitPauseMs).c_str(), 1);
  }
  static IDispatch* Create() {
    IDispatch* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    return object;
  }
  static HRESULT CallCheck(IDispatch* object, VARIANT* result) {
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    return object->Invoke(6, IID_NULL, 1033, DISPATCH_METHOD, &none, result, nullptr, nullptr);
  }
};

TEST_F(LocalServer, RegistersAndUnregistersItselfWithItsSwitch) {
  EXPECT_EQ(Value(kClassKey), "TestServerCounter Class");
  EXPECT_EQ(Value(kClassKey + "\\LocalServer32"), std::filesystem::canonical(kServer).string());
  EXPECT_FALSE(KeyExists(kClassKey + "\\InprocServer32"));
  EXPECT_EQ(Value("ZarnTest.ServerCounter\\CurVer"), "ZarnTest.ServerCounter.1");

  const zarn::test::CommandRun unreg = zarn::test::RunCommand(kServer + " /unregserver");
  ASSERT_EQ(unreg.exitCode, 0) << unreg.output;
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_FALSE(KeyExists("ZarnTest.ServerCounter"));
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestServerCounter, nullptr, CLSCTX_ALL, IID_IDispatch, &object),
            REGDB_E_CLASSNOTREG);
}

TEST_F(LocalServer, EachObjectLivesInAProcessOfItsOwnThatEndsTheIdleTimeAfterItsRelease) {
  SetTimes(400, 0);
  IDispatch* first = Create();
  IDispatch* second = Create();
  ASSERT_TRUE(first && second);
  const pid_t one = com::LocalServerProcessId(first), two = com::LocalServerProcessId(second);
  EXPECT_GT(one, 0);
  EXPECT_GT(two, 0);
  EXPECT_NE(one, two);
  EXPECT_NE(one, getpid());
  EXPECT_EQ(com::LocalServerProcessId(nullptr), 0);

  // A held object keeps its server, well past the idle time.
  EXPECT_EQ(WaitForProcessExit(one, 1200), -1);
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(CallCheck(first, &result), E_TEST_FAILURE);
  EXPECT_EQ(result.lVal, kTestCheckValue);

  // Timed from before each release: the server starts its idle time when the release reaches it, which can be
  // before the call returns here.
  const auto sinceRelease = [](std::chrono::steady_clock::time_point released) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - released).count();
  };
  auto released = std::chrono::steady_clock::now();
  first->Release();
  EXPECT_GE(WaitForProcessExit(one, 10000), 0);
  EXPECT_GE(sinceRelease(released), 400);
  EXPECT_TRUE(zarn::test::ProcessRuns(two));
  released = std::chrono::steady_clock::now();
  second->Release();
  EXPECT_GE(WaitForProcessExit(two, 10000), 0);
  EXPECT_GE(sinceRelease(released), 400);
}

TEST_F(LocalServer, AServerWhoseClientDiesEndsAtOnce) {
  SetTimes(20000, 1000);
  zarn::test::CChildProcess client(ZARN_TEST_CLIENT, {});
  const std::string line = client.ReadLine();
  ASSERT_EQ(line.rfind("server ", 0), 0u) << line;
  const pid_t server = std::stoi(line.substr(7));
  ASSERT_TRUE(zarn::test::ProcessRuns(server));
  client.Kill();
  const long ms = WaitForProcessExit(server, 10000);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 5000);   // neither the idle time nor the pause before the end
}

TEST_F(LocalServer, AClientThatReleasesAndGoesLeavesTheIdleTimeToRun) {
  SetTimes(1500, 0);
  zarn::test::CChildProcess client(ZARN_TEST_CLIENT, {});
  const std::string line = client.ReadLine();
  ASSERT_EQ(line.rfind("server ", 0), 0u) << line;
  const pid_t server = std::stoi(line.substr(7));
  EXPECT_EQ(client.Ask("release"), "released");
  // Timed from the release, not from the client's end, which can come late on a loaded machine.
  const auto released = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Wait(), 0);
  EXPECT_GE(WaitForProcessExit(server, 10000), 0);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - released).count(),
            1000);
}

TEST_F(LocalServer, CallsToAServerThatHasEndedFail) {
  IDispatch* object = Create();
  ASSERT_TRUE(object);
  const pid_t server = com::LocalServerProcessId(object);
  kill(server, SIGKILL);
  ASSERT_GE(WaitForProcessExit(server, 10000), 0);
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(CallCheck(object, &result), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(CallCheck(object, &result), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(object->Release(), 0u);
}

TEST_F(LocalServer, OnlyIDispatchTravelsAndOnlyPlainValues) {
  void* none = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestServerCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestDual, &none),
            E_NOINTERFACE);
  IDispatch* object = Create();
  ASSERT_TRUE(object);
  EXPECT_EQ(object->QueryInterface(IID_ITestCounter, &none), E_NOINTERFACE);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(object));
  unknown->Release();

  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_DISPATCH;
  arg.pdispVal = object;
  DISPPARAMS params = {&arg, nullptr, 1, 0};
  EXPECT_EQ(object->Invoke(1, IID_NULL, 1033, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_BADVARTYPE);

  object->Release();
}

TEST_F(LocalServer, ProgramsThatDoNotServeTheClassFail) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (kClassKey + "\\LocalServer32").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto point = [&](const std::string& program) {
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                   static_cast<DWORD>(program.size() + 1));
  };
  void* object = nullptr;
  point((m_dir / "missing").string());
  EXPECT_EQ(CoCreateInstance(CLSID_TestServerCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  point("/bin/true");   // starts and ends without registering anything
  EXPECT_EQ(CoCreateInstance(CLSID_TestServerCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object),
            CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(object, nullptr);
  RegCloseKey(key);
}

TEST(ClassObjects, AreRegisteredOnAnInitialisedThreadAndRevokedOnce) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(com::CClassFactory::Create(com::CreateInstance<CTestCounter>, IID_IClassFactory,
                                       reinterpret_cast<void**>(&factory)),
            S_OK);
  DWORD cookie = 7;
  std::thread([&] {
    EXPECT_EQ(CoRegisterClassObject(CLSID_TestServerCounter, factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie),
              CO_E_NOTINITIALIZED);
  }).join();
  EXPECT_EQ(cookie, 0u);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoRegisterClassObject(CLSID_TestServerCounter, factory, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie),
            E_INVALIDARG);
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestServerCounter, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  CoUninitialize();
  EXPECT_EQ(factory->Release(), 0u);
}

}  // namespace
