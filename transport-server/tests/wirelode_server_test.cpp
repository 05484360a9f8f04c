// The Wirelode program as the COM runtime and the engine see it: its self-registration, one process per
// Transport object, its end five seconds (here shortened) after the last release or after Terminate, and at
// once when its client dies.
#include "ITransport.h"
#include "TransportCalls.h"

#include "com/localserver.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/ProcessExit.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#ifndef ZARN_WIRELODE
#error ZARN_WIRELODE names the Wirelode program
#endif

namespace {

using transport_test::CTransportCalls;
using zarn::test::ClassesRootKeyExists;
using zarn::test::ClassesRootValue;
using zarn::test::WaitForProcessExit;

const std::string kWirelode = ZARN_WIRELODE;
const std::string kClass = "CLSID\\{610FEA55-099E-4440-AE21-38552D5CC292}";
const std::string kAppIdKey = "AppID\\{21134EFE-A385-4DA7-A9AE-4184099BF657}";

class Wirelode : public ::testing::Test {
 protected:
  void SetUp() override {
    m_registry = zarn::test::UseTestRegistryFile("wirelode");
    SetIdle(300);
    setenv("ZARN_COM_SERVER_EXIT_PAUSE_MS", "0", 1);
  }
  void TearDown() override {
    unsetenv("ZARN_COM_SERVER_IDLE_MS");
    unsetenv("ZARN_COM_SERVER_EXIT_PAUSE_MS");
    zarn::test::DropTestRegistryFile(m_registry);
  }
  static void SetIdle(int ms) { setenv("ZARN_COM_SERVER_IDLE_MS", std::to_string(ms).c_str(), 1); }
  static zarn::test::CommandRun Run(const std::string& args) { return zarn::test::RunCommand(kWirelode + " " + args); }
  static void Register() {
    const zarn::test::CommandRun run = Run("-RegServer");
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }
  static IDispatch* Create() {
    IDispatch* transport = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Transport, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&transport)),
              S_OK);
    return transport;
  }

  std::filesystem::path m_registry;
};

TEST_F(Wirelode, RegistersItsApplicationItsClassAndItsTypeLibrary) {
  const zarn::test::CommandRun reg = Run("/regserver");
  ASSERT_EQ(reg.exitCode, 0) << reg.output;
  const std::string program = std::filesystem::canonical(kWirelode).string();
  const struct {
    std::string key;
    const char* name;
    std::string value;
  } expected[] = {
      {"AppID\\{21134EFE-A385-4da7-A9AE-4184099BF657}", nullptr, "Wirelode"},
      {"AppID\\Wirelode.EXE", "AppID", "{21134EFE-A385-4da7-A9AE-4184099BF657}"},
      {"Wirelode.Transport.1", nullptr, "Transport Class"},
      {"Wirelode.Transport.1\\CLSID", nullptr, "{610FEA55-099E-4440-AE21-38552D5CC292}"},
      {"Wirelode.Transport", nullptr, "Transport Class"},
      {"Wirelode.Transport\\CLSID", nullptr, "{610FEA55-099E-4440-AE21-38552D5CC292}"},
      {"Wirelode.Transport\\CurVer", nullptr, "Wirelode.Transport.1"},
      {kClass, nullptr, "Transport Class"},
      {kClass, "AppID", "{21134EFE-A385-4da7-A9AE-4184099BF657}"},
      {kClass + "\\ProgID", nullptr, "Wirelode.Transport.1"},
      {kClass + "\\VersionIndependentProgID", nullptr, "Wirelode.Transport"},
      {kClass + "\\LocalServer32", nullptr, program},
      {kClass + "\\TypeLib", nullptr, "{3BC1A3BA-4C94-4ab8-BB53-4D04EF6DC418}"},
      {"TypeLib\\{3BC1A3BA-4C94-4AB8-BB53-4D04EF6DC418}\\1.0", nullptr, "Wirelode 1.0 Type Library"},
      {"TypeLib\\{3BC1A3BA-4C94-4AB8-BB53-4D04EF6DC418}\\1.0\\0\\win32", nullptr, program},
      {"Interface\\{4B60F09B-FBC6-42B9-88D1-514B90DB9340}", nullptr, "ITransport"},
  };
  for (const auto& e : expected) EXPECT_EQ(ClassesRootValue(e.key, e.name), e.value) << e.key;
  EXPECT_TRUE(ClassesRootKeyExists(kClass + "\\Programmable"));
  EXPECT_FALSE(ClassesRootKeyExists(kClass + "\\InprocServer32"));

  const zarn::test::CommandRun unreg = Run("-UNREGSERVER");
  ASSERT_EQ(unreg.exitCode, 0) << unreg.output;
  for (const auto& e : expected) EXPECT_FALSE(ClassesRootKeyExists(e.key)) << e.key;
  EXPECT_TRUE(ClassesRootKeyExists("AppID"));
  EXPECT_TRUE(ClassesRootKeyExists("CLSID"));
}

// Run by hand, it says what it is and how it is started, and ends instead of waiting for a client; nothing is
// registered.
TEST_F(Wirelode, HelpAndNoArgumentsSayHowItIsStartedAndEnd) {
  const struct {
    const char* args;
    int exitCode;
  } cases[] = {{"--help", 0}, {"-h", 0}, {"/?", 0}, {"", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string args = *c.args ? std::string(" '") + c.args + "'" : std::string();
    const zarn::test::CommandRun run = zarn::test::RunCommand("timeout 20 " + kWirelode + args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find("capture transport server"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("usage: wirelode -Embedding"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("-RegServer"), std::string::npos) << run.output;
  }
  EXPECT_FALSE(ClassesRootKeyExists(kClass));
}

TEST_F(Wirelode, ASwitchFollowedByMoreTextRunsTheServerInstead) {
  zarn::test::CChildProcess server(kWirelode, {"-RegServer", "now"});
  // Serving, with nobody to serve: it neither registers nor ends.
  EXPECT_EQ(WaitForProcessExit(server.Pid(), 600), -1);
  EXPECT_FALSE(ClassesRootKeyExists(kClass));
  server.Kill();
}

TEST_F(Wirelode, ServesOneTransportAndEndsTheIdleTimeAfterItsRelease) {
  Register();
  IDispatch* transport = Create();
  ASSERT_TRUE(transport);
  const pid_t server = com::LocalServerProcessId(transport);
  ASSERT_GT(server, 0);
  CTransportCalls calls(transport);
  HRESULT hr = E_FAIL;
  EXPECT_EQ(calls.Error(&hr), "");   // an empty text, not a null
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(calls.IsFileStarted(), std::make_pair(S_OK, LONG(0)));
  EXPECT_EQ(calls.NeedsAutomation(), std::make_pair(S_OK, LONG(0)));
  EXPECT_EQ(calls.SetFile(u"<job><label><automation>true</automation></label></job>"), S_OK);
  EXPECT_EQ(calls.NeedsAutomation(), std::make_pair(S_OK, LONG(1)));
  EXPECT_EQ(calls.StartStream(), S_OK);
  EXPECT_EQ(calls.StopStream(), S_OK);

  EXPECT_EQ(WaitForProcessExit(server, 900), -1);   // held, it stays well past the idle time
  // Timed from before the release, which can reach the server before the call returns here.
  const auto released = std::chrono::steady_clock::now();
  transport->Release();
  EXPECT_GE(WaitForProcessExit(server, 10000), 0);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - released).count(),
            300);
}

TEST_F(Wirelode, AfterTerminateTheServerEndsTheIdleTimeLaterWhenTheObjectIsReleasedMeanwhile) {
  Register();
  // The idle time is long against the pause before the release, so that a loaded machine's delays cannot pass
  // for a second idle time.
  SetIdle(8000);
  IDispatch* transport = Create();
  ASSERT_TRUE(transport);
  const pid_t server = com::LocalServerProcessId(transport);
  using Clock = std::chrono::steady_clock;
  const auto terminated = Clock::now();
  EXPECT_EQ(CTransportCalls(transport).Terminate(), S_OK);
  EXPECT_EQ(WaitForProcessExit(server, 3000), -1);
  const auto released = Clock::now();
  transport->Release();   // the count is 0 already: this release starts no new idle time
  EXPECT_GE(WaitForProcessExit(server, 20000), 0);
  const auto ended = Clock::now();
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(ended - terminated).count(), 8000);
  // A new idle time from the release would end it no sooner than 8000 ms after the release.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - released).count(), 8000);
}

TEST_F(Wirelode, EachTransportGetsAProcessOfItsOwn) {
  Register();
  IDispatch* first = Create();
  IDispatch* second = Create();
  ASSERT_TRUE(first && second);
  const pid_t one = com::LocalServerProcessId(first), two = com::LocalServerProcessId(second);
  EXPECT_NE(one, two);
  first->Release();
  second->Release();
  EXPECT_GE(WaitForProcessExit(one, 10000), 0);
  EXPECT_GE(WaitForProcessExit(two, 10000), 0);
}

TEST_F(Wirelode, AServerWhoseClientDiesEndsAtOnce) {
  Register();
  SetIdle(20000);
  setenv("ZARN_COM_SERVER_EXIT_PAUSE_MS", "1000", 1);
  zarn::test::CChildProcess client(ZARN_TEST_CLIENT, {"{610FEA55-099E-4440-AE21-38552D5CC292}"});
  const std::string line = client.ReadLine();
  ASSERT_EQ(line.rfind("server ", 0), 0u) << line;
  const pid_t server = std::stoi(line.substr(7));
  client.Kill();
  const long ms = WaitForProcessExit(server, 10000);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 5000);
}

}  // namespace
