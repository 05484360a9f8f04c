// The simulator's faults, each seen as a client sees it.
#include "DeviceTestSupport.h"
#include "DeviceWatch.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace zarn::test;

// A capture set up and started: the control and data connections, PLAY answered.
struct RunningCapture {
  CRawConnection control, data;
  int cseq = 1;
  bool started = false;
};

void StartCapture(const CDeviceSimulatorProcess& device, RunningCapture& capture, int receiveBuffer = 0) {
  ASSERT_TRUE(capture.control.Connect(device.Address(), device.Port()));
  if (receiveBuffer) capture.data.SetReceiveBuffer(receiveBuffer);
  SetupAnswer answer = DescribeAndSetup(device, capture.control, capture.data, &capture.cseq);
  ASSERT_TRUE(answer.setup.has_value());
  ASSERT_EQ(answer.setup->status, 200);
  std::optional<RawResponse> play =
      ConnectAndPlay(device, capture.control, capture.data, answer.serverPort, "smpte=-00:01:00:00", capture.cseq++);
  ASSERT_TRUE(play.has_value());
  ASSERT_EQ(play->status, 200);
  capture.started = true;
}

// The bytes of the first n chunks as they travel, with their length lines.
size_t WireSize(const TestClip& clip, size_t n) {
  size_t size = 0;
  for (size_t i = 0; i < n; ++i) {
    char line[16];
    size += (size_t)std::snprintf(line, sizeof line, "%zX\r\n", clip.chunks[i].size()) + clip.chunks[i].size() + 2;
  }
  return size;
}

TEST_F(CDeviceTest, AnswersSplitIntoSmallPiecesAreTheSameAnswers) {
  const TestClip clip = MakeTestClip(2, 100);
  auto device = StartSimulator("127.0.3.20", clip, {"--split", "3"});
  ASSERT_TRUE(device->Ready());
  std::optional<RawResponse> text = QueryTextRecord(*device);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->status, 200);
  EXPECT_EQ(text->body, "s=I00000000\r\nf=NTSC\r\n");
  // About 90 bytes in pieces of 3, a millisecond apart: they cannot all come in one receive.
  EXPECT_GT(text->receives, 1);
  EXPECT_EQ(device->Stop(), 0);
}

TEST_F(CDeviceTest, SilenceAfterARequest) {
  const TestClip clip = MakeTestClip(2, 100);
  auto device = StartSimulator("127.0.3.21", clip, {"--silence-after", "DESCRIBE"});
  ASSERT_TRUE(device->Ready());
  std::optional<RawResponse> text = QueryTextRecord(*device);
  ASSERT_TRUE(text.has_value());   // answered before the DESCRIBE
  CRawConnection control;
  ASSERT_TRUE(control.Connect(device->Address(), device->Port()));
  control.Send(Request("DESCRIBE rtsp://" + device->Address() + "/" + kStreamPath, 1, {"Accept: application/sdp"}));
  // No answer, and the connection stays open.
  EXPECT_TRUE(control.Quiet(300));
  EXPECT_FALSE(QueryTextRecord(*device, 200).has_value());
  EXPECT_EQ(device->Stop(), 0);
}

TEST_F(CDeviceTest, SilenceAfterFramesKeepsTheConnectionsOpen) {
  const TestClip clip = MakeTestClip(6, 500);
  auto device = StartSimulator("127.0.3.22", clip, {"--pace", "fast", "--silence-after", "2"});
  ASSERT_TRUE(device->Ready());
  RunningCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(*device, capture));
  std::vector<Bytes> chunks;
  ASSERT_TRUE(SplitChunks(capture.data.ReadAtLeast(WireSize(clip, 2), 5000), &chunks));
  EXPECT_EQ(chunks, std::vector<Bytes>(clip.chunks.begin(), clip.chunks.begin() + 2));
  EXPECT_TRUE(capture.data.Quiet(300));
  EXPECT_TRUE(capture.control.Quiet(0));   // no end message either
  EXPECT_EQ(device->Stop(), 0);
}

// A stall: the capture's connections go quiet and stay open, even to TEARDOWN, until the client closes them;
// the device goes on serving other connections.
TEST_F(CDeviceTest, AStallKeepsTheConnectionsOpenAndQuietUntilTheClientCloses) {
  const TestClip clip = MakeTestClip(6, 500);
  auto device = StartSimulator("127.0.3.30", clip, {"--pace", "fast", "--stall-after", "2"});
  ASSERT_TRUE(device->Ready());
  RunningCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(*device, capture));
  std::vector<Bytes> chunks;
  ASSERT_TRUE(SplitChunks(capture.data.ReadAtLeast(WireSize(clip, 2), 5000), &chunks));
  EXPECT_EQ(chunks, std::vector<Bytes>(clip.chunks.begin(), clip.chunks.begin() + 2));
  EXPECT_EQ(device->ReadLine(), "stalled after 2 frames");
  capture.control.Send(Request("TEARDOWN rtsp://" + device->Address() + "/" + kStreamPath, capture.cseq++,
                               {"Session: 12345678"}));
  EXPECT_TRUE(capture.data.Quiet(300));
  EXPECT_TRUE(capture.control.Quiet(0));
  EXPECT_TRUE(QueryTextRecord(*device).has_value());
  // Closing the control connection ends the capture, and the device closes the data connection.
  capture.control.Close();
  int error = 0;
  EXPECT_TRUE(capture.data.ReadToEnd(5000, &error).empty());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(device->Stop(), 0);
}

// A device that says a little: PLAY answered, then the first bytes of the end message and nothing more, on
// either connection, which stay open.
TEST_F(CDeviceTest, AnUnfinishedEndMessageAndNothingMore) {
  const TestClip clip = MakeTestClip(3, 200);
  auto device = StartSimulator("127.0.3.31", clip, {"--pace", "fast", "--unfinished-end", "9"});
  ASSERT_TRUE(device->Ready());
  RunningCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(*device, capture));
  const std::vector<uint8_t> part = capture.control.ReadAtLeast(9, 5000);
  EXPECT_EQ(std::string(part.begin(), part.end()), "RTSP/1.0 ");
  EXPECT_TRUE(capture.control.Quiet(300));
  EXPECT_TRUE(capture.data.Quiet(0));
  EXPECT_EQ(device->Stop(), 0);
}

TEST_F(CDeviceTest, AnErrorEventEndsTheStream) {
  const TestClip clip = MakeTestClip(3, 200);
  auto device = StartSimulator("127.0.3.23", clip, {"--pace", "fast", "--error-event", "Tape jammed"});
  ASSERT_TRUE(device->Ready());
  RunningCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(*device, capture));
  int error = 0;
  std::vector<Bytes> chunks;
  ASSERT_TRUE(SplitChunks(capture.data.ReadToEnd(5000, &error), &chunks));
  EXPECT_EQ(chunks.size(), 3u);
  std::optional<RawResponse> end = capture.control.Read();
  ASSERT_TRUE(end.has_value());
  EXPECT_NE(end->status, 200);
  // Where the client finds it: the event is the last header line, and the text follows the empty line.
  const std::string message = end->head + "\r\n\r\n" + end->body;
  const size_t event = message.find("Event-Type: 3");
  ASSERT_NE(event, std::string::npos);
  EXPECT_EQ(message.substr(event + 17, message.find('\r', event + 17) - event - 17), "Tape jammed");
  EXPECT_EQ(device->Stop(), 0);
}

TEST_F(CDeviceTest, AResetMidStreamBreaksBothConnections) {
  const TestClip clip = MakeTestClip(6, 500);
  auto device = StartSimulator("127.0.3.24", clip, {"--pace", "fast", "--reset-after", "2"});
  ASSERT_TRUE(device->Ready());
  RunningCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(*device, capture));
  int error = 0;
  const Bytes stream = capture.data.ReadToEnd(5000, &error);
  EXPECT_EQ(error, ECONNRESET);
  EXPECT_LE(stream.size(), WireSize(clip, 2));
  capture.control.ReadToEnd(5000, &error);
  EXPECT_EQ(error, ECONNRESET);
  EXPECT_EQ(device->Stop(), 0);
}

// An ordered reset breaks one connection and leaves the other open, the data connection silent, until the
// second reset a pause later.
TEST_F(CDeviceTest, AnOrderedResetBreaksOneConnectionThenTheOther) {
  const TestClip clip = MakeTestClip(6, 500);
  for (const bool controlFirst : {true, false}) {
    SCOPED_TRACE(controlFirst ? "control first" : "data first");
    auto device = StartSimulator(controlFirst ? "127.0.3.28" : "127.0.3.29", clip,
                                 {"--pace", "fast", "--reset-after", "2", "--reset-first", controlFirst ? "control" : "data"});
    ASSERT_TRUE(device->Ready());
    RunningCapture capture;
    ASSERT_NO_FATAL_FAILURE(StartCapture(*device, capture));
    CRawConnection& first = controlFirst ? capture.control : capture.data;
    CRawConnection& second = controlFirst ? capture.data : capture.control;
    std::vector<Bytes> chunks;
    ASSERT_TRUE(SplitChunks(capture.data.ReadAtLeast(WireSize(clip, 2), 5000), &chunks));
    EXPECT_EQ(chunks, std::vector<Bytes>(clip.chunks.begin(), clip.chunks.begin() + 2));
    int error = 0;
    first.ReadToEnd(5000, &error);
    EXPECT_EQ(error, ECONNRESET);
    EXPECT_TRUE(second.Quiet(0));   // still open
    const Bytes rest = second.ReadToEnd(5000, &error);
    EXPECT_EQ(error, ECONNRESET);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(device->Stop(), 0);
  }
}

TEST_F(CDeviceTest, ADroppedControlConnectionLeavesTheStreamRunningToItsEnd) {
  const TestClip clip = MakeTestClip(6, 500);
  auto device = StartSimulator("127.0.40.20", clip, {"--pace", "fast", "--drop-control-after", "2"});
  ASSERT_TRUE(device->Ready());
  RunningCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(*device, capture));
  int error = 0;
  capture.control.ReadToEnd(5000, &error);
  EXPECT_EQ(error, ECONNRESET);
  std::vector<Bytes> chunks;
  ASSERT_TRUE(SplitChunks(capture.data.ReadToEnd(5000, &error), &chunks));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(chunks, clip.chunks);
  EXPECT_EQ(device->Stop(), 0);
}

// A device whose process ends: both connections close in order, the data at a chunk's end, and the end message
// never comes.
TEST_F(CDeviceTest, ADeviceThatGoesAwayClosesBothConnectionsWithoutTheEndMessage) {
  const TestClip clip = MakeTestClip(6, 500);
  auto device = StartSimulator("127.0.40.21", clip, {"--pace", "fast", "--close-after", "2"});
  ASSERT_TRUE(device->Ready());
  RunningCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(*device, capture));
  int error = 0;
  std::vector<Bytes> chunks;
  ASSERT_TRUE(SplitChunks(capture.data.ReadToEnd(5000, &error), &chunks));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(chunks, std::vector<Bytes>(clip.chunks.begin(), clip.chunks.begin() + 2));
  const Bytes rest = capture.control.ReadToEnd(5000, &error);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(rest.empty()) << std::string(rest.begin(), rest.end());
  EXPECT_EQ(device->Stop(), 0);
}

TEST_F(CDeviceTest, ASlowReaderIsNoticedAndToldHowFarTheStreamGot) {
  // Far more than the socket buffers hold while the reader takes nothing.
  const TestClip clip = MakeTestClip(40, 64 * 1024);
  auto device = StartSimulator("127.0.3.25", clip, {"--pace", "fast", "--slow-reader", "200"});
  ASSERT_TRUE(device->Ready());
  RunningCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(*device, capture, 16 * 1024));
  const std::string report = device->ReadLine();
  ASSERT_EQ(report.rfind("slow reader: ", 0), 0u) << report;
  EXPECT_NE(report.find(" of 40 frames sent"), std::string::npos);
  const int sent = std::atoi(report.c_str() + 13);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, 40);
  std::optional<RawResponse> end = capture.control.Read();
  ASSERT_TRUE(end.has_value());
  EXPECT_NE(end->body.find("Reader too slow: " + std::to_string(sent) + " of 40 frames sent"), std::string::npos);
  EXPECT_EQ(device->Stop(), 0);
}

TEST_F(CDeviceTest, ADeviceThatVanishesFromDnsSd) {
  const TestClip clip = MakeTestClip(4, 200);
  auto device = StartSimulator("127.0.3.26", clip, {"--pace", "fast", "--vanish-after", "2"});
  ASSERT_TRUE(device->Ready());
  ASSERT_TRUE(ResolveDevice("Sim", 2000).has_value());
  RunningCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartCapture(*device, capture));
  EXPECT_EQ(device->ReadLine(), "vanished from DNS-SD after 2 frames");
  EXPECT_FALSE(ResolveDevice("Sim", 200).has_value());
  // Only the record went: the device still streams and answers.
  int error = 0;
  std::vector<Bytes> chunks;
  ASSERT_TRUE(SplitChunks(capture.data.ReadToEnd(5000, &error), &chunks));
  EXPECT_EQ(chunks.size(), 4u);
  EXPECT_TRUE(QueryTextRecord(*device).has_value());
  EXPECT_EQ(device->Stop(), 0);
}

TEST_F(CDeviceTest, BadCommandLinesAndFilesStopTheSimulator) {
  CTempFolder folder("device-sim-bad");
  const std::string notKemu = (folder / "x.kemu").string();
  FILE* file = std::fopen(notKemu.c_str(), "wb");
  std::fputs("not a KEMU file", file);
  std::fclose(file);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"--address", "127.0.3.27"}, 2},
      {{"--address", "127.0.3.27", "--clip", "DV=" + notKemu}, 1},
      {{"--address", "127.0.3.27", "--port", "0", "--clip", "DV=" + (folder / "missing.kemu").string()}, 1},
  };
  for (const Case& c : cases) {
    CDeviceSimulatorProcess device(c.args);
    EXPECT_FALSE(device.Ready());
    EXPECT_EQ(device.Stop(), c.exitCode);
  }
}

}  // namespace
