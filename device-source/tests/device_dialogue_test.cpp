// A whole capture dialogue with the system's classes against the simulator: discovery, DESCRIBE and SETUP,
// the data connection handed to a receiving thread, PLAY, the chunks, the device's end message, TEARDOWN.
#include "BonjourResolver.h"
#include "DataSocket.h"
#include "RtspClient.h"
#include "TextRecordQuery.h"

#include "SimulatorFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace zarn::test;

const char kStreamPath[] = "DV?type=DVCPRO&channels=8&ext=KEMU&offset=0&preroll=2";

// The capture session's side of one capture, step by step.
class CCapture {
 public:
  ~CCapture() {
    Finish();
    if (m_control != INVALID_SOCKET) closesocket(m_control);
  }

  // Finds the device by its DNS-SD name and looks its host name up.
  bool Discover(const std::string& name) {
    CBonjourResolver resolver;
    char status[TEXT_VALUE_SIZE], format[TEXT_VALUE_SIZE];
    if (!resolver.Resolve(name.c_str(), m_host, status, format, 0) || !format[0]) return false;
    const hostent* entry = gethostbyname(m_host);
    if (!entry) return false;
    std::memcpy(&m_address, entry->h_addr, sizeof m_address);
    return true;
  }

  // Opens the control connection and negotiates the stream with the queue place; the result of
  // DescribeAndSetup. A control time-out of 0 waits as long as the device takes.
  int Setup(const CDeviceSimulatorProcess& device, DWORD place, DWORD controlTimeoutMs = 0, DWORD dataTimeoutMs = 0) {
    int clientPort = 0;
    const SOCKET created = m_data.Create(0, &clientPort);
    const DWORD receiveBuffer = 0x100000;
    setsockopt(created, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    setsockopt(created, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dataTimeoutMs), sizeof dataTimeoutMs);
    if (m_control != INVALID_SOCKET) closesocket(m_control);
    m_control = ConnectControl(device);
    setsockopt(m_control, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&controlTimeoutMs),
               sizeof controlTimeoutMs);
    DWORD headerLength = 0;
    const int result = m_client.DescribeAndSetup(m_host, kStreamPath, m_control, clientPort, &m_serverPort, 0, nullptr,
                                                 0, nullptr, true, &m_audio, place, m_header, sizeof m_header,
                                                 &headerLength);
    m_headerCopy.assign(m_header, m_header + headerLength);
    return result;
  }

  // Connects the data connection, hands it to the receiving thread and sends PLAY.
  bool Play() {
    m_receiving = std::thread([this] {
      while (!m_data.WaitConnected()) {
      }
      m_data.MarkInUse();
      m_data.Receiver().SetCallback(CChunkCollector::OnData, &m_collector);
      m_data.Receiver().SetBuffer(m_buffer.data(), (DWORD)m_buffer.size());
      const int result = m_data.Receiver().ReceiveKemu(m_data.ConnectedSocket());
      m_collector.Notify([&] {
        m_receiveResult = result;
        m_receiveEnded = true;
      });
    });
    m_data.Connect(0, m_serverPort, m_address, nullptr);
    m_data.SignalConnected(0);
    return m_client.Play(-1, 0, 0, 0, 0, 1, 0, 0);
  }

  // The receive loop's result once it has ended by itself; -100 when it still runs after 10 s.
  int WaitForReceiver() {
    return m_collector.WaitFor([this] { return m_receiveEnded; }) ? m_receiveResult : -100;
  }

  // TEARDOWN, the receiver stopped, the data connection closed; the receive loop's result.
  int Finish() {
    if (m_receiving.joinable()) {
      m_client.Teardown(true);
      m_data.Receiver().Stop();
      m_receiving.join();
      m_data.Close();
    }
    return m_receiveResult;
  }

  CRtspClient& Client() { return m_client; }
  CChunkCollector& Collector() { return m_collector; }
  SOCKET Control() const { return m_control; }
  bool Audio() const { return m_audio; }
  const Bytes& HeaderCopy() const { return m_headerCopy; }
  const char* Host() const { return m_host; }

 private:
  char m_host[HOST_NAME_SIZE] = "";
  ULONG m_address = 0;
  SOCKET m_control = INVALID_SOCKET;
  CRtspClient m_client;
  CDataSocket m_data;
  int m_serverPort = 0;
  bool m_audio = false;
  BYTE m_header[512];
  Bytes m_headerCopy;
  std::vector<BYTE> m_buffer = std::vector<BYTE>(4 << 20);
  CChunkCollector m_collector;
  std::thread m_receiving;
  int m_receiveResult = -100;
  bool m_receiveEnded = false;   // guarded by the collector's lock
};

class DeviceDialogueTest : public CSimulatorTest {};

TEST_F(DeviceDialogueTest, ACaptureDeliversTheClipsChunksWhateverTheDeviceSplits) {
  const TestClip clip = MakeSizedTestClip({100, 3000, 40000});
  struct Case {
    const char* name;
    const char* address;
    std::vector<std::string> options;
    const char* end;   // null: the normal end
  };
  const Case cases[] = {
      {"whole answers", "127.0.5.20", {}, nullptr},
      {"one byte per send", "127.0.5.21", {"--split", "1"}, nullptr},
      {"two bytes per send", "127.0.5.22", {"--split", "2"}, nullptr},
      {"an error event at the end", "127.0.5.23", {"--error-event", "Tape jammed"}, "Tape jammed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--pace", "fast"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    auto device = StartSimulator(c.address, clip, options);
    ASSERT_TRUE(device->Ready());
    CCapture capture;
    ASSERT_TRUE(capture.Discover("Sim"));
    EXPECT_STREQ(capture.Host(), c.address);
    ASSERT_EQ(capture.Setup(*device, 0), 0);
    EXPECT_TRUE(capture.Audio());
    EXPECT_EQ(capture.HeaderCopy(), clip.headerCopy);
    ASSERT_TRUE(capture.Play());
    const char* end = capture.Client().WaitForEndOfStream();
    if (c.end) {
      EXPECT_STREQ(end, c.end);
    } else {
      EXPECT_EQ(end, nullptr);
    }
    EXPECT_FALSE(capture.Client().ReadFailed());
    EXPECT_EQ(capture.Finish(), 0);
    EXPECT_TRUE(capture.Collector().Chunks() == clip.chunks);
    EXPECT_EQ(capture.Collector().Timeouts(), 0u);
    EXPECT_EQ(device->Stop(), 0);
  }
}

TEST_F(DeviceDialogueTest, FramesUpToTwoMegabytesArriveWhole) {
  const TestClip clip = MakeSizedTestClip({1, 0xFFFF, 0x10000, 1 << 20, 2 << 20, 7});
  auto device = StartSimulator("127.0.5.24", clip, {"--pace", "fast"});
  ASSERT_TRUE(device->Ready());
  CCapture capture;
  ASSERT_TRUE(capture.Discover("Sim"));
  ASSERT_EQ(capture.Setup(*device, 0), 0);
  ASSERT_TRUE(capture.Play());
  EXPECT_EQ(capture.Client().WaitForEndOfStream(), nullptr);
  EXPECT_EQ(capture.Finish(), 0);
  EXPECT_TRUE(capture.Collector().Chunks() == clip.chunks);
  EXPECT_EQ(device->Stop(), 0);
}

TEST_F(DeviceDialogueTest, ABusyDeviceGivesAQueuePlaceAndCallsItLater) {
  const TestClip clip = MakeSizedTestClip({100, 200});
  auto device = StartSimulator("127.0.5.25", clip, {"--pace", "fast", "--busy", "1"});
  ASSERT_TRUE(device->Ready());
  DWORD place = 0;
  {
    CCapture first;
    ASSERT_TRUE(first.Discover("Sim"));
    ASSERT_EQ(first.Setup(*device, 0), 503);
    place = first.Client().GetQueue();
    EXPECT_EQ(place, 1u);
    EXPECT_TRUE(first.Client().Teardown(true));
  }
  // The device calls the place; without DNS-SD the text record says so.
  char status[TEXT_VALUE_SIZE], format[TEXT_VALUE_SIZE];
  QueryTextRecord(inet_addr("127.0.5.25"), "127.0.5.25", status, format);
  EXPECT_STREQ(status, "I00000001");
  EXPECT_STREQ(format, "NTSC");
  CCapture second;
  ASSERT_TRUE(second.Discover("Sim"));
  ASSERT_EQ(second.Setup(*device, place), 0);
  ASSERT_TRUE(second.Play());
  EXPECT_EQ(second.Client().WaitForEndOfStream(), nullptr);
  EXPECT_EQ(second.Finish(), 0);
  EXPECT_TRUE(second.Collector().Chunks() == clip.chunks);
  EXPECT_EQ(device->Stop(), 0);
}

// A device that stops answering at any step fails that step once the control connection's time-out has
// passed, and nothing after it waits for ever.
TEST_F(DeviceDialogueTest, ASilentDeviceFailsTheStepItStopsAnsweringAt) {
  enum class Step { Setup, Play, Teardown };
  struct Case {
    const char* method;
    Step fails;
  };
  const Case cases[] = {{"DESCRIBE", Step::Setup}, {"SETUP", Step::Setup}, {"PLAY", Step::Play},
                        {"TEARDOWN", Step::Teardown}};
  const TestClip clip = MakeSizedTestClip({100, 200});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    auto device = StartSimulator("127.0.5.26", clip, {"--pace", "fast", "--silence-after", c.method});
    ASSERT_TRUE(device->Ready());
    CCapture capture;
    ASSERT_TRUE(capture.Discover("Sim"));
    // The data connection's time-out is the longer, as in a capture: the device's close after the last
    // chunk is a lost device only when no stop has come by then.
    const int setup = capture.Setup(*device, 0, 100, 400);
    if (c.fails == Step::Setup) {
      EXPECT_EQ(setup, -1);
      EXPECT_TRUE(capture.Client().ReadFailed());
      EXPECT_EQ(device->Stop(), 0);
      continue;
    }
    ASSERT_EQ(setup, 0);
    const bool played = capture.Play();
    if (c.fails == Step::Play) {
      EXPECT_FALSE(played);
      EXPECT_TRUE(capture.Client().ReadFailed());
    } else {
      ASSERT_TRUE(played);
      EXPECT_EQ(capture.Client().WaitForEndOfStream(), nullptr);
      EXPECT_FALSE(capture.Client().Teardown(true));
      EXPECT_TRUE(capture.Client().ReadFailed());
      EXPECT_TRUE(capture.Collector().Chunks() == clip.chunks);
    }
    // The session's stop ends the receiver at its next time-out.
    EXPECT_EQ(capture.Finish(), 0);
    EXPECT_EQ(device->Stop(), 0);
  }
}

TEST_F(DeviceDialogueTest, AResetMidStreamIsAFailureOnBothConnections) {
  const TestClip clip = MakeSizedTestClip({5000, 5000, 5000, 5000, 5000, 5000});
  auto device = StartSimulator("127.0.5.27", clip, {"--pace", "fast", "--reset-after", "2"});
  ASSERT_TRUE(device->Ready());
  CCapture capture;
  ASSERT_TRUE(capture.Discover("Sim"));
  ASSERT_EQ(capture.Setup(*device, 0), 0);
  ASSERT_TRUE(capture.Play());
  EXPECT_STREQ(capture.Client().WaitForEndOfStream(), "End of stream");
  EXPECT_TRUE(capture.Client().ReadFailed());
  // The receiver ends by itself: the reset is a failure, not the end of the stream.
  EXPECT_EQ(capture.WaitForReceiver(), WSAECONNRESET);
  EXPECT_EQ(capture.Finish(), WSAECONNRESET);
  const auto chunks = capture.Collector().Chunks();
  EXPECT_LE(chunks.size(), 2u);
  for (size_t i = 0; i < chunks.size(); ++i) EXPECT_TRUE(chunks[i] == clip.chunks[i]) << i;
  EXPECT_EQ(device->Stop(), 0);
}

TEST_F(DeviceDialogueTest, ADeviceThatFallsSilentMidStreamIsReportedByTimeOuts) {
  const TestClip clip = MakeSizedTestClip({300, 300, 300, 300});
  auto device = StartSimulator("127.0.5.28", clip, {"--pace", "fast", "--silence-after", "2"});
  ASSERT_TRUE(device->Ready());
  CCapture capture;
  ASSERT_TRUE(capture.Discover("Sim"));
  ASSERT_EQ(capture.Setup(*device, 0, 0, 50), 0);
  ASSERT_TRUE(capture.Play());
  // What the video track does on a time-out after data: closes the control connection, which ends the wait
  // for the end message.
  ASSERT_TRUE(capture.Collector().WaitForChunks(2));
  ASSERT_TRUE(capture.Collector().WaitForTimeouts(1));
  std::thread track([&] { shutdown(capture.Control(), SD_BOTH); });
  EXPECT_STREQ(capture.Client().WaitForEndOfStream(), "End of stream");
  EXPECT_TRUE(capture.Client().ReadFailed());
  track.join();
  EXPECT_EQ(capture.Finish(), 0);
  EXPECT_EQ(capture.Collector().Chunks().size(), 2u);
  EXPECT_EQ(device->Stop(), 0);
}

}  // namespace
