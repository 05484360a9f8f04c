// Ending a capture in every phase: the filter's pins stop and the tracks and session go. Every wait and time
// constant is made far longer than the test may take, so that an end that waits for one shows as a hang:
// each end must come from the stop itself, with every thread joined.
#include "CaptureSimulatorTest.h"

#include "CaptureErrors.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace {

using namespace zarn::test;

constexpr DWORD kForever = 600000;

class CaptureStopTest : public CCaptureSimulatorTest {
 protected:
  CaptureStopTest() {
    CaptureLimits& limits = Limits();
    limits.videoSlotSize = 0x10000;
    limits.labelWaitMs = limits.queueRecheckMs = limits.dataReceiveTimeoutMs = limits.trackStopWaitMs =
        limits.abortAcknowledgeWaitMs = limits.errorEventPauseMs = kForever;
    DeviceNetworkLimits& network = DeviceNetworkDefaultLimits();
    network.resolveWaitMs = network.waitConnectedMs = network.receiverStopWaitMs = network.textRecordReceiveTimeoutMs =
        network.answerTimeoutMs = network.firstDataTimeoutMs = kForever;
  }
};

// Stops the capture on another thread; false when that has not returned within a minute.
bool StopsPromptly(const std::function<void()>& stop) {
  auto done = std::async(std::launch::async, stop);
  return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

TEST_F(CaptureStopTest, WhileTheDeviceIsBeingFound) {
  struct Case {
    const char* name;
    const char* address;   // a device that takes the text-record query and never answers; null: none
    const char* path;
  };
  const Case cases[] = {
      // Nobody answers to the name: the resolve waits as long as it may.
      {"through DNS-SD", nullptr, "Nobody/DVCP0001"},
      {"by address", "127.0.40.1", "127.0.40.1/DVCP0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CDeviceSimulatorProcess> device;
    if (c.address) {
      device = StartSimulator(c.address, MakeTestClip(3, 1000), {"--silence-after", "GET_PARAMETER"});
      ASSERT_TRUE(device->Ready());
    }
    CFakeCaptureOwner owner;
    auto capture = std::make_unique<CCaptureHarness>(owner);
    auto started = std::async(std::launch::async, [&] { return capture->Start(c.path); });
    ASSERT_EQ(started.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    ASSERT_TRUE(StopsPromptly([&] { capture->Session().Stop(); }));
    ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(started.get(), E_ABORT);
    EXPECT_TRUE(owner.Reports().empty());
    EXPECT_TRUE(StopsPromptly([&] { capture.reset(); }));
    if (device) {
      EXPECT_EQ(device->Stop(), 0);
    }
  }
}

TEST_F(CaptureStopTest, WhileQueued) {
  for (bool byAddress : {false, true}) {
    SCOPED_TRACE(byAddress ? "by address" : "through DNS-SD");
    const char* address = byAddress ? "127.0.33.61" : "127.0.33.62";
    auto device = StartSimulator(address, MakeTestClip(3, 1000));
    ASSERT_TRUE(device->Ready());
    CDeviceHolder holder(*device);
    ASSERT_TRUE(holder.Holds());
    CFakeCaptureOwner owner;
    auto capture = std::make_unique<CCaptureHarness>(owner);
    ASSERT_EQ(capture->Start(std::string(byAddress ? address : "Sim") + "/DVCP0003"), S_OK);
    owner.SetLabel(CordavexLabel());
    capture->StartReaders();
    ASSERT_TRUE(capture->WaitForLogLine("Waiting for text record change"));
    EXPECT_TRUE(StopsPromptly([&] { capture.reset(); }));
    EXPECT_TRUE(owner.Reports().empty());
    holder.Release();
    EXPECT_EQ(device->Stop(), 0);
  }
}

// The phases of a capture from the device's point of view, each reached and then ended.
TEST_F(CaptureStopTest, InEveryPhaseWithTheDevice) {
  struct Phase {
    const char* name;
    const char* address;
    const char* pace;
    bool label;          // the filter hands the label over
    bool readers;        // the pins run (the video pin asks for the data connection)
    bool pauseVideo;     // the video pin reads nothing back
    const char* reached;   // the log line that says the phase has come; null: at once
    std::vector<std::string> faults = {};
  };
  const Phase phases[] = {
      {"waiting for the label", "127.0.33.60", "fast", false, true, false, nullptr},
      {"waiting for the video pin", "127.0.33.63", "fast", true, false, false, "Waiting for connect or exit"},
      // Ten seconds of frames at the device's pace.
      {"streaming", "127.0.33.64", "realtime", true, true, false, "Waiting for end of stream"},
      // The device has sent everything and ended the stream; the video pin has not read it back yet.
      {"draining", "127.0.33.65", "fast", true, true, true, "ReceiveKemu error = 0"},
      // The device took PLAY and sends nothing: the wait for its first data.
      {"before the first frame", "127.0.33.66", "fast", true, true, false, "Waiting for end of stream",
       {"--stall-after", "0"}},
      // The device never answers DESCRIBE.
      {"waiting for an answer", "127.0.33.67", "fast", true, true, false, "Queue Value = 0",
       {"--silence-after", "DESCRIBE"}},
  };
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    std::vector<std::string> options = {"--pace", phase.pace};
    options.insert(options.end(), phase.faults.begin(), phase.faults.end());
    auto device = StartSimulator(phase.address, MakeTestClip(300, 2000), options);
    ASSERT_TRUE(device->Ready());
    CFakeCaptureOwner owner;
    auto capture = std::make_unique<CCaptureHarness>(owner);
    ASSERT_EQ(capture->Start("Sim/DVCP0002"), S_OK);
    if (phase.label) owner.SetLabel(CordavexLabel());
    if (phase.pauseVideo) capture->PauseVideoReader();
    if (phase.readers) capture->StartReaders();
    if (phase.reached) {
      ASSERT_TRUE(capture->WaitForLogLine(phase.reached));
    }
    EXPECT_TRUE(StopsPromptly([&] { capture.reset(); }));
    EXPECT_TRUE(owner.Reports().empty());
    EXPECT_EQ(device->Stop(), 0);
  }
}

}  // namespace
