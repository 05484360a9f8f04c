// The simulator as its clients meet it, spoken to through raw sockets: discovery, the queue, the RTSP
// dialogue and the chunked data, which must be the clip's frames exactly.
#include "DeviceTestSupport.h"
#include "DeviceWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

namespace {

using namespace zarn::test;

std::string Url(const CDeviceSimulatorProcess& device) {
  return "rtsp://" + device.Address() + "/" + kStreamPath;
}

// Every step a capture takes, the device busy at first so that the queue is walked as well: the text
// record, DESCRIBE with the stream header, SETUP refused with 503, a queue place, TEARDOWN, the status
// moving to the place, DESCRIBE and SETUP with the place, PLAY, the chunks, the end message, TEARDOWN.
TEST_F(CDeviceTest, AFullCaptureDialogueDeliversTheClipsFrames) {
  const TestClip clip = MakeTestClip(6, 1500);
  auto device = StartSimulator("127.0.3.10", clip, {"--pace", "fast", "--busy", "1"});
  ASSERT_TRUE(device->Ready());

  // Discovery: the DNS-SD record, read by this process, and the same values by the text-record query.
  std::optional<DeviceRecord> record = ResolveDevice("Sim", 2000);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->host, "127.0.3.10");
  EXPECT_EQ(record->port, device->Port());
  EXPECT_EQ(record->status, "I00000000");
  EXPECT_EQ(record->format, "NTSC");
  std::optional<RawResponse> text = QueryTextRecord(*device);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->status, 200);
  EXPECT_EQ(text->Header("CSeq"), "1");
  EXPECT_EQ(text->body, "s=I00000000\r\nf=NTSC\r\n");

  // First turn: the device is busy, the client takes a place and leaves.
  int cseq = 1;
  {
    CRawConnection control, data;
    ASSERT_TRUE(control.Connect(device->Address(), device->Port()));
    SetupAnswer answer = DescribeAndSetup(*device, control, data, &cseq);
    ASSERT_TRUE(answer.describe && answer.setup);
    EXPECT_EQ(answer.setup->status, 503);
    control.Send(Request("GET_PARAMETER " + Url(*device), cseq++, {"Content-Type: application/x-queue"}));
    std::optional<RawResponse> place = control.Read();
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->status, 200);
    EXPECT_EQ(place->body, "1");
    control.Send(Request("TEARDOWN " + Url(*device), cseq++, {"Session: 12345678"}));
    std::optional<RawResponse> teardown = control.Read();
    ASSERT_TRUE(teardown.has_value());
    EXPECT_EQ(teardown->status, 200);
  }
  // The device is free, so place 1 is called at once.
  CDeviceWatch watch("Sim");
  EXPECT_TRUE(watch.WaitForStatus("I00000001", 2000));
  text = QueryTextRecord(*device);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->body, "s=I00000001\r\nf=NTSC\r\n");

  // Second turn with the place.
  CRawConnection control, data;
  ASSERT_TRUE(control.Connect(device->Address(), device->Port()));
  SetupAnswer answer = DescribeAndSetup(*device, control, data, &cseq, 1);
  ASSERT_TRUE(answer.describe && answer.setup);
  EXPECT_EQ(answer.describe->status, 200);
  EXPECT_EQ(answer.describe->Header("Content-Type"), "application/sdp");
  const std::string& sdp = answer.describe->body;
  EXPECT_NE(sdp.find("m=audio"), std::string::npos);
  const std::string marker = "a=pgmpu:data:application/kemu;base64,";
  const size_t base64 = sdp.find(marker);
  ASSERT_NE(base64, std::string::npos);
  const size_t start = base64 + marker.size();
  EXPECT_EQ(DecodeBase64(sdp.substr(start, sdp.find("\r\n", start) - start)), clip.headerCopy);
  ASSERT_EQ(answer.setup->status, 200);
  EXPECT_NE(answer.serverPort, 0);
  EXPECT_NE(answer.setup->Header("Session"), "");

  std::optional<RawResponse> play =
      ConnectAndPlay(*device, control, data, answer.serverPort, "smpte=-00:00:10:00", cseq);
  const int playCseq = cseq++;
  ASSERT_TRUE(play.has_value());
  EXPECT_EQ(play->status, 200);

  int error = 0;
  const Bytes stream = data.ReadToEnd(10000, &error);
  EXPECT_EQ(error, 0);
  std::vector<Bytes> chunks;
  ASSERT_TRUE(SplitChunks(stream, &chunks));
  EXPECT_EQ(chunks, clip.chunks);
  Bytes frames;
  for (const Bytes& chunk : chunks) frames.insert(frames.end(), chunk.begin(), chunk.end());
  EXPECT_EQ(frames, Bytes(clip.file.begin() + (long)clip.headerCopy.size(), clip.file.end()));

  // The second answer to PLAY: the normal end of the stream.
  std::optional<RawResponse> end = control.Read();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 200);
  EXPECT_EQ(end->Header("CSeq"), std::to_string(playCseq));
  control.Send(Request("TEARDOWN " + Url(*device), cseq++, {"Session: 12345678"}));
  std::optional<RawResponse> teardown = control.Read();
  ASSERT_TRUE(teardown.has_value());
  EXPECT_EQ(teardown->status, 200);

  // Stopped, the device withdraws its record: it no longer resolves.
  EXPECT_EQ(device->Stop(), 0);
  EXPECT_FALSE(ResolveDevice("Sim", 200).has_value());
}

// Stopped by SIGTERM or by Ctrl-C's SIGINT, the device takes its DNS-SD entry away, folder and all.
TEST_F(CDeviceTest, AStoppedDeviceLeavesNothingInTheDnssdDirectory) {
  const std::filesystem::path records = m_folder / "dnssd";
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    auto device = StartSimulator("127.0.3.12", MakeTestClip(3, 200));
    ASSERT_TRUE(device->Ready());
    ASSERT_FALSE(std::filesystem::is_empty(records));
    EXPECT_EQ(device->Stop(signal), 0);
    EXPECT_TRUE(std::filesystem::is_empty(records));
  }
}

// Two clients: the second waits for its place while the first captures, misses it when it comes too late,
// and a client without a place then finds the device free.
TEST_F(CDeviceTest, TheQueueCallsPlacesAndPassesOverMissedOnes) {
  const TestClip clip = MakeTestClip(3, 200);
  auto device = StartSimulator("127.0.3.11", clip, {"--pace", "fast", "--turn-timeout", "300"});
  ASSERT_TRUE(device->Ready());
  CDeviceWatch watch("Sim");
  int cseq = 1;

  CRawConnection first, firstData;
  ASSERT_TRUE(first.Connect(device->Address(), device->Port()));
  SetupAnswer taken = DescribeAndSetup(*device, first, firstData, &cseq);
  ASSERT_TRUE(taken.setup.has_value());
  EXPECT_EQ(taken.setup->status, 200);

  CRawConnection second, secondData;
  ASSERT_TRUE(second.Connect(device->Address(), device->Port()));
  SetupAnswer refused = DescribeAndSetup(*device, second, secondData, &cseq);
  ASSERT_TRUE(refused.setup.has_value());
  EXPECT_EQ(refused.setup->status, 503);
  second.Send(Request("GET_PARAMETER " + Url(*device), cseq++, {"Content-Type: application/x-queue"}));
  std::optional<RawResponse> place = second.Read();
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->body, "1");
  EXPECT_TRUE(watch.WaitForStatus("I00000000", 2000));   // the first client holds the device

  // The first client leaves; place 1 is called, not taken within the turn time-out, and passed over.
  first.Send(Request("TEARDOWN " + Url(*device), cseq++, {"Session: 12345678"}));
  ASSERT_TRUE(first.Read().has_value());
  EXPECT_TRUE(watch.WaitForStatus("I00000002", 5000));
  CRawConnection lateData;
  SetupAnswer late = DescribeAndSetup(*device, second, lateData, &cseq, 1);
  ASSERT_TRUE(late.setup.has_value());
  EXPECT_EQ(late.setup->status, 503);

  CRawConnection third, thirdData;
  ASSERT_TRUE(third.Connect(device->Address(), device->Port()));
  SetupAnswer free = DescribeAndSetup(*device, third, thirdData, &cseq);
  ASSERT_TRUE(free.setup.has_value());
  EXPECT_EQ(free.setup->status, 200);
  EXPECT_EQ(device->Stop(), 0);
}

// A range with a mark-in is cut by the frames' timecodes; at the clip's rate a PAL clip streams in real
// time and announces itself as PAL.
TEST_F(CDeviceTest, RangesAndRealTimePace) {
  const TestClip clip = MakeTestClip(8, 300, 25.0);
  auto device = StartSimulator("127.0.3.12", clip, {"--pace", "realtime"});
  ASSERT_TRUE(device->Ready());
  std::optional<RawResponse> text = QueryTextRecord(*device);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->body, "s=I00000000\r\nf=PAL\r\n");

  int cseq = 1;
  CRawConnection control, data;
  ASSERT_TRUE(control.Connect(device->Address(), device->Port()));
  SetupAnswer answer = DescribeAndSetup(*device, control, data, &cseq);
  ASSERT_TRUE(answer.setup.has_value());
  ASSERT_EQ(answer.setup->status, 200);
  const auto start = std::chrono::steady_clock::now();
  std::optional<RawResponse> play =
      ConnectAndPlay(*device, control, data, answer.serverPort, "smpte=01:00:00:02-01:00:00:07", cseq++);
  ASSERT_TRUE(play.has_value());
  EXPECT_EQ(play->status, 200);
  int error = 0;
  std::vector<Bytes> chunks;
  ASSERT_TRUE(SplitChunks(data.ReadToEnd(10000, &error), &chunks));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(chunks, std::vector<Bytes>(clip.chunks.begin() + 2, clip.chunks.begin() + 7));
  // Five frames at 25 per second: the last leaves four frame periods after the first.
  EXPECT_GE(elapsed, std::chrono::milliseconds(160));
  std::optional<RawResponse> end = control.Read();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 200);

  // PLAY on a connection that set nothing up is refused.
  CRawConnection other;
  ASSERT_TRUE(other.Connect(device->Address(), device->Port()));
  other.Send(Request("PLAY " + Url(*device), 1, {"Session: 12345678", "Range: smpte=-00:00:01:00"}));
  std::optional<RawResponse> refused = other.Read();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 455);
  EXPECT_EQ(device->Stop(), 0);
}

// What a client sent, as the device saw it: every header of each request of the reported method, in order,
// and nothing of the other methods.
TEST_F(CDeviceTest, TheReportedMethodsHeadersArePrintedAsReceived) {
  const TestClip clip = MakeTestClip(3, 100);
  auto device = StartSimulator("127.0.40.21", clip, {"--pace", "fast", "--report", "play"});
  ASSERT_TRUE(device->Ready());
  CRawConnection control, data;
  ASSERT_TRUE(control.Connect(device->Address(), device->Port()));
  int cseq = 1;
  SetupAnswer answer = DescribeAndSetup(*device, control, data, &cseq);
  ASSERT_TRUE(answer.setup.has_value());
  ASSERT_EQ(answer.setup->status, 200);
  std::optional<RawResponse> play =
      ConnectAndPlay(*device, control, data, answer.serverPort, "smpte=00:00:01:12-00:00:03:00", cseq);
  ASSERT_TRUE(play.has_value());
  EXPECT_EQ(device->ReadLine(), "PLAY CSeq: 3");
  EXPECT_EQ(device->ReadLine(), "PLAY Session: 12345678");
  EXPECT_EQ(device->ReadLine(), "PLAY Range: smpte=00:00:01:12-00:00:03:00");
  EXPECT_EQ(device->Stop(), 0);
}

}  // namespace
