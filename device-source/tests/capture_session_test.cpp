// Whole captures from the device simulator: the session, the tracks and two readers that do what the
// filter's video and audio pins do.
#include <dnssd_directory.h>
#include "CaptureSimulatorTest.h"

#include "CaptureErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace zarn::test;

constexpr size_t kAudioBytes = 64;   // each test clip frame's audio payload

TEST(CaptureSessionTypesTest, TheClipNameChoosesTheStreamType) {
  struct Case {
    const char* clip;
    const char* text;
    DWORD bitRate;
  };
  const Case cases[] = {
      {"IMX30001", "IMX?type=30MB", 30000000},  {"IMX40001", "IMX?type=40MB", 40000000},
      {"IMX50001", "IMX?type=50MB", 50000000},  {"DVHD0001", "DV?type=DVHD", 25000000},
      {"MPEG0001", "IMX?type=50MASTER", 50000000}, {"DVCP7", "DV?type=DVCPRO", 25000000},
      {"imx40001", "DV?type=DV", 25000000},     {"IMX", "DV?type=DV", 25000000},
      {"", "DV?type=DV", 25000000},             {"clip", "DV?type=DV", 25000000},
  };
  for (const Case& c : cases) {
    const CordavexStreamType type = CordavexStreamTypeOf(c.clip);
    EXPECT_STREQ(type.text, c.text) << c.clip;
    EXPECT_EQ(type.bitRate, c.bitRate) << c.clip;
  }
}

TEST(CaptureSessionTypesTest, TheStatusValueGivesTheQueueNumber) {
  const std::pair<const char*, DWORD> cases[] = {
      {"I0000001A", 0x1A}, {"I00000020", 0x20}, {"Iffffffff", 0xFFFFFFFF}, {"I0000002x", 0x20},
      {"I1A", 0x1A},       {"I", 0},            {"", 0},                   {"X00000001", 0},
      {"I000000011", 1},
  };
  for (const auto& [status, number] : cases) EXPECT_EQ(CordavexQueueNumber(status), number) << status;
}

// A session asks without a place or when its place is served, waits while its place is ahead, and has lost
// it once the device serves a number past it.
TEST(CaptureSessionTypesTest, TheQueueRule) {
  const struct {
    DWORD place, current;
    QueueTurn turn;
  } cases[] = {{0, 0, QueueTurn::Ask},  {0, 7, QueueTurn::Ask},       {32, 32, QueueTurn::Ask},
               {32, 31, QueueTurn::Wait}, {32, 0, QueueTurn::Wait}, {32, 33, QueueTurn::PlaceLost}};
  for (const auto& c : cases) EXPECT_EQ(NextQueueTurn(c.place, c.current), c.turn) << c.place << " " << c.current;
}

// Only an answer that says the stream does not exist ends a capture at once; a busy or failing device is asked
// again. The failure names the stream the requests asked for and the device's answer.
TEST(CaptureSessionTypesTest, AMissingStreamEndsTheQueueWait) {
  const std::pair<const char*, bool> answers[] = {
      {"404 Not Found", true}, {"404", true},   {"503 Service Unavailable", false}, {"4040 Odd", false},
      {"200 OK", false},       {"", false},     {"455 Method Not Valid", false},
  };
  for (const auto& [answer, missing] : answers) EXPECT_EQ(StreamIsMissing(answer), missing) << answer;
  EXPECT_EQ(MissingStreamText("DV?type=DVCPRO&channels=8&ext=KEMU", "404 Not Found"),
            u"the device has no DVCPRO stream (404 Not Found)");
  EXPECT_EQ(MissingStreamText("x-dnxhd?type=DN10&channels=8&ext=KEMU&frame=A720", "404 Gone Away"),
            u"the device has no DN10 stream (404 Gone Away)");
  EXPECT_EQ(MissingStreamText("odd", "404"), u"the device has no odd stream (404)");
}

// Marks that are all 0 ask for ten seconds: the frames a stream must bring to be finished without the device's
// end message.
TEST(CaptureSessionTypesTest, TheFramesPlayAsksFor) {
  struct Case {
    CCaptureMark markIn, markOut;
    double rate;
    ULONG frames;
  };
  const Case cases[] = {
      {CCaptureMark::Text(u"00:00:00:00"), CCaptureMark::Text(u"00:00:00:00"), 29.97, 300},
      {CCaptureMark::Text(u"00:00:00:00"), CCaptureMark::Text(u"00:00:00:00"), 25.0, 250},
      {CCaptureMark::None(), CCaptureMark::Text(u"00:00:02:00"), 25.0, 50},
      {CCaptureMark::Text(u"01:00:00:10"), CCaptureMark::Text(u"01:00:01:10"), 29.97, 30},
      {CCaptureMark::Text(u"01:00:01:10"), CCaptureMark::Text(u"01:00:00:10"), 29.97, 0},
      {CCaptureMark(), CCaptureMark(), 29.97, 0},
      // A drop-frame mark beside one of another form: the labels between them, as the device counts them.
      {CCaptureMark::Text(u"01:00:00;00"), CCaptureMark::Text(u"01:00:00.5"), 29.97, 15},
      {CCaptureMark::Text(u"00:00:59.5"), CCaptureMark::Text(u"00:01:00;04"), 29.97, 17},
      {CCaptureMark::Text(u"00:00:10;00"), CCaptureMark::Text(u"00:00:11.0"), 25.0, 25},
      {CCaptureMark::Text(u"00:00:11:00"), CCaptureMark::Text(u"00:00:10;00"), 25.0, 0},
  };
  for (const Case& c : cases) {
    TimecodeRecord in, out;
    c.markIn.Convert(c.rate, &in);
    c.markOut.Convert(c.rate, &out);
    EXPECT_EQ(PlayedFrameCount(in, out), c.frames) << win32::WideToUtf8(c.markOut.text);
  }
}

class CaptureSessionTest : public CCaptureSimulatorTest {};

// The whole clip arrives: every video payload, every audio sample, the spool byte for byte as the device's
// file, and the session's log.
TEST_F(CaptureSessionTest, ACaptureOfThreeHundredFramesSpoolsAndDeliversEveryByte) {
  const size_t videoBytes = 2000;
  const TestClip clip = MakeTestClip(300, videoBytes);
  auto device = StartSimulator("127.0.33.1", clip, {"--pace", "fast"});
  ASSERT_TRUE(device->Ready());
  CFakeCaptureOwner owner;
  const std::filesystem::path spool = SpoolFolder() / "capture.kemu";
  owner.SetOriginalPath(spool.string());
  CCaptureHarness capture(owner);
  ASSERT_EQ(capture.Start("Sim/clips/DVCP0001"), S_OK);
  ASSERT_EQ(capture.VideoInit(), S_OK);
  EXPECT_STREQ(capture.Session().StreamPath(), "DV?type=DVCPRO&channels=8&ext=KEMU");
  owner.SetLabel(CordavexLabel());   // no marks: ten seconds, 300 frames
  capture.StartReaders();
  ASSERT_TRUE(capture.WaitForEnd());

  const std::vector<ReadFrame> frames = capture.Frames();
  ASSERT_EQ(frames.size(), clip.chunks.size());
  std::vector<Bytes> audio;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].payload == ChunkVideoPayload(clip.chunks[i], videoBytes)) << "frame " << i;
    EXPECT_EQ(frames[i].index, (LONGLONG)i);
    EXPECT_EQ(frames[i].timecode, KemuTimecodeWord(1, 0, (unsigned)i / 30, (unsigned)i % 30));
    audio.push_back(ChunkAudioPayload(clip.chunks[i], kAudioBytes));
  }
  EXPECT_TRUE(capture.AudioBytes() == ExpectedAudio(audio));
  EXPECT_TRUE(owner.Reports().empty());
  // The log goes with the capture.
  const std::vector<std::string> log = ReadLogLines(spool.string() + ".debug");
  capture.Stop();
  EXPECT_FALSE(std::filesystem::exists(spool.string() + ".debug"));

  // The device's file is the header copy and the chunks: the spool holds exactly that, then zeros.
  const Bytes written = ReadWholeFile(spool);
  ASSERT_EQ(written.size() % VIDEO_SLOT_SIZE, 0u);
  ASSERT_GE(written.size(), clip.file.size());
  EXPECT_TRUE(Bytes(written.begin(), written.begin() + (long)clip.file.size()) == clip.file);
  EXPECT_TRUE(std::all_of(written.begin() + (long)clip.file.size(), written.end(), [](uint8_t b) { return b == 0; }));
  const std::vector<std::string> expectedLog = {
      "Starting queue wait",          "Current Queue = 0",         "Queue Value = 0",
      "Waiting for connect or exit",  "Waiting for video connection", "Waiting for audio connection",
      "Waiting for end of stream",    "Waiting for teardown",      "ReceiveKemu error = 0",
  };
  EXPECT_EQ(log, expectedLog);
  EXPECT_EQ(device->Stop(), 0);
}

TEST_F(CaptureSessionTest, FramesUpToTwoMegabytesSurviveTheRingAndTheSpool) {
  const std::vector<size_t> sizes = {1, CAPTURE_MAX_VIDEO_FRAME, VIDEO_SLOT_SIZE + 7, CAPTURE_MAX_VIDEO_FRAME, 100,
                                     VIDEO_SLOT_SIZE - 3};
  const TestClip clip = MakeSizedTestClip(sizes);
  auto device = StartSimulator("127.0.33.2", clip, {"--pace", "fast"});
  ASSERT_TRUE(device->Ready());
  CFakeCaptureOwner owner;
  CCaptureHarness capture(owner);
  ASSERT_EQ(capture.Start("Sim/DVCP0002"), S_OK);
  owner.SetLabel(CordavexLabel());
  capture.StartReaders();
  ASSERT_TRUE(capture.WaitForEnd());
  const std::vector<ReadFrame> frames = capture.Frames();
  ASSERT_EQ(frames.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i)
    EXPECT_TRUE(frames[i].payload == ChunkVideoPayload(clip.chunks[i], sizes[i])) << "frame " << i;
  EXPECT_TRUE(owner.Reports().empty());
  EXPECT_EQ(device->Stop(), 0);
}

// The capture queue: the session asks when it has no place or its place is served, waits while its place
// is ahead, and gives up when the served number has passed its place.
TEST_F(CaptureSessionTest, TheSessionKeepsItsPlaceInTheDevicesQueue) {
  const std::vector<std::string> asked = {"Starting queue wait", "Current Queue = 0", "Queue Value = 0"};
  const std::vector<std::string> refused = {"Starting queue wait", "Current Queue = 0", "Queue Value = 0",
                                            "Waiting for text record change"};
  const std::vector<std::string> served = {"Current Queue = 1", "Queue Value = 1", "Waiting for connect or exit"};
  struct Case {
    const char* name;
    const char* address;
    bool byAddress;            // the job names the device by its address: no DNS-SD
    std::vector<std::string> options;
    bool holder;               // another client holds the device until the session has waited once
    DWORD recheckMs;
    HRESULT result;
    std::vector<std::string> first;   // the session's log from its start
    std::vector<std::string> last;    // and up to the capture or its end, after the rounds of waiting
  };
  const std::vector<Case> cases = {
      {"a free device serves at once", "127.0.33.10", false, {}, false, 60000, S_OK, asked,
       {"Waiting for connect or exit"}},
      {"busy, a place, served", "127.0.33.11", false, {"--busy", "1"}, false, 300, S_OK, refused, served},
      {"waits while the served number is below its place", "127.0.33.12", false, {}, true, 300, S_OK, refused, served},
      {"by address: busy, a place, served", "127.0.33.13", true, {"--busy", "1"}, false, 300, S_OK, refused, served},
      {"by address: waits while its place is ahead", "127.0.33.14", true, {}, true, 300, S_OK, refused, served},
      // The device keeps a called place 100 ms; the session looks again only after a second.
      {"the place is lost", "127.0.33.15", true, {"--turn-timeout", "100"}, true, 1000, E_CAPTURE_QUEUE_PLACE_LOST,
       refused, {"Current Queue = 2", "Queue Value = 1", "Missed slot"}},
  };
  const std::vector<std::string> waiting = {"Current Queue = 0", "Queue Value = 1", "Waiting for text record change"};
  const TestClip clip = MakeTestClip(3, 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Limits().queueRecheckMs = c.recheckMs;
    auto device = StartSimulator(c.address, clip, FastPaced(c.options));
    ASSERT_TRUE(device->Ready());
    auto holder = c.holder ? std::make_unique<CDeviceHolder>(*device) : nullptr;
    if (holder) {
      ASSERT_TRUE(holder->Holds());
    }
    CFakeCaptureOwner owner;
    CCaptureHarness capture(owner);
    ASSERT_EQ(capture.Start(std::string(c.byAddress ? c.address : "Sim") + "/DVCP0003"), S_OK);
    owner.SetLabel(CordavexLabel());
    capture.StartReaders();
    if (holder) {
      // A lost place needs the release before the session looks again; otherwise it waits a round first.
      ASSERT_TRUE(c.result != S_OK ? capture.WaitForLogLine("Waiting for text record change")
                                   : capture.WaitForLogLine("Queue Value = 1"));
      holder->Release();
    }
    if (c.result == S_OK) {
      ASSERT_TRUE(capture.WaitForEnd());
      EXPECT_EQ(capture.Frames().size(), clip.chunks.size());
      EXPECT_TRUE(owner.Reports().empty());
    } else {
      ASSERT_TRUE(owner.WaitForReport("Cordavex lost place in queue"));
      EXPECT_EQ(owner.Reports()[0].hr, c.result);
      EXPECT_EQ(capture.Session().Result(), c.result);
    }
    // The log: the first lines, any number of rounds of waiting behind a place ahead, the last lines.
    std::vector<std::string> log = ReadLogLines(capture.LogPath());
    ASSERT_GE(log.size(), c.first.size() + c.last.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + (long)c.first.size()), c.first);
    size_t at = c.first.size();
    size_t rounds = 0;
    while (at + waiting.size() <= log.size() && std::equal(waiting.begin(), waiting.end(), log.begin() + (long)at)) {
      at += waiting.size();
      ++rounds;
    }
    EXPECT_EQ(rounds > 0, c.holder && c.result == S_OK);
    ASSERT_GE(log.size(), at + c.last.size());
    EXPECT_EQ(std::vector<std::string>(log.begin() + (long)at, log.begin() + (long)(at + c.last.size())), c.last);
    capture.Stop();
    EXPECT_EQ(device->Stop(), 0);
  }
}

// Without DNS-SD's news the session asks the device itself, once per pause: it does not spin.
TEST_F(CaptureSessionTest, ADeviceNamedByItsAddressIsAskedAgainOncePerPause) {
  Limits().queueRecheckMs = 200;
  auto device = StartSimulator("127.0.33.20", MakeTestClip(3, 1000), {"--pace", "fast"});
  ASSERT_TRUE(device->Ready());
  CDeviceHolder holder(*device);
  ASSERT_TRUE(holder.Holds());
  CFakeCaptureOwner owner;
  CCaptureHarness capture(owner);
  ASSERT_EQ(capture.Start("127.0.33.20/DVCP0004"), S_OK);
  owner.SetLabel(CordavexLabel());
  ASSERT_TRUE(capture.WaitForLogLine("Waiting for text record change"));
  const auto first = std::chrono::steady_clock::now();
  auto waits = [&] {
    const std::vector<std::string> log = ReadLogLines(capture.LogPath());
    return std::count(log.begin(), log.end(), "Waiting for text record change");
  };
  while (waits() < 4) {
    ASSERT_LT(std::chrono::steady_clock::now() - first, std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The first line is seen up to a poll after it was written: three pauses, less that poll, have passed.
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(3 * 200 - 100));
  capture.Stop();
  holder.Release();
  EXPECT_EQ(device->Stop(), 0);
}

// Failures during a capture: each reaches the filter once with its code, and the capture ends.
TEST_F(CaptureSessionTest, FailuresOfTheDeviceReachTheFilterWithTheirCodes) {
  Limits().errorEventPauseMs = 10;
  Limits().dataReceiveTimeoutMs = 200;
  struct Case {
    const char* name;
    const char* address;
    std::vector<std::string> options;
    const char* text;
    HRESULT hr;
    // Whether the session has the failure when it tears down.
    bool errorEvents;
    size_t frames;         // every frame that arrived before the failure
    size_t fewestFrames;   // a reset may take the last frames sent with it before they arrive
    uint32_t channels = 8;
    const char* path = "Sim/DVCP0005";
  };
  const Case cases[] = {
      {"an error event at the end", "127.0.33.30", {"--error-event", "Tape jammed"}, "Tape jammed", E_FAIL, true, 6, 6},
      // However the two resets reach the session and the receive thread, the device is lost.
      {"the connections reset", "127.0.33.31", {"--reset-after", "2"}, "Cordavex disconnected", E_CAPTURE_DISCONNECTED,
       true, 2, 1},
      {"the control connection resets first", "127.0.33.37", {"--reset-after", "2", "--reset-first", "control"},
       "Cordavex disconnected", E_CAPTURE_DISCONNECTED, true, 2, 2},
      {"the data connection resets first", "127.0.33.38", {"--reset-after", "2", "--reset-first", "data"},
       "Cordavex disconnected", E_CAPTURE_DISCONNECTED, true, 2, 1},
      {"the device falls silent", "127.0.33.32", {"--silence-after", "2"}, "Cordavex stopped sending (no data for 0.2 s)",
       E_CAPTURE_DISCONNECTED, true, 2, 2},
      // Refused before PLAY: nothing is received, and the read-back ends at once.
      {"a stream of two audio channels", "127.0.33.33", {"--unchecked-clips"}, "Cordavex stream carries 2 audio channels, not 8",
       E_FAIL, false, 0, 0, 2},
      // The device's process ends: both connections close in order at a chunk's end, without the end message.
      {"the device goes away after 2 frames", "127.0.33.39", {"--close-after", "2"}, "Cordavex disconnected",
       E_CAPTURE_DISCONNECTED, true, 2, 2},
      // A stream the device does not serve ends the capture at its first answer, not after a queue wait.
      {"a clip the device does not have", "127.0.33.42", {}, "the device has no 40MB stream (404 Not Found)", E_FAIL,
       false, 0, 0, 8, "Sim/IMX40005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestClip clip = MakeSizedTestClip(std::vector<size_t>(6, 3000), 29.97, c.channels);
    auto device = StartSimulator(c.address, clip, FastPaced(c.options));
    ASSERT_TRUE(device->Ready());
    CFakeCaptureOwner owner;
    CCaptureHarness capture(owner);
    ASSERT_EQ(capture.Start(c.path), S_OK);
    owner.SetLabel(CordavexLabel());
    capture.StartReaders();
    ASSERT_TRUE(owner.WaitForReport(c.text));
    ASSERT_TRUE(capture.WaitForEnd());
    const std::vector<CaptureReport> reports = owner.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].text, c.text);
    EXPECT_EQ(reports[0].hr, c.hr);
    EXPECT_EQ(capture.Session().Result(), c.hr);
    // At the end of a failed capture the filter's graph hears of it three more times.
    if (c.errorEvents) {
      EXPECT_TRUE(owner.WaitForErrorAborts(reports.size() + 3));
    }
    // A report aborts the capture, and the read-back still takes every frame that came before it.
    const std::vector<ReadFrame> frames = capture.Frames();
    EXPECT_LE(frames.size(), c.frames);
    EXPECT_GE(frames.size(), c.fewestFrames);
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_TRUE(frames[i].payload == ChunkVideoPayload(clip.chunks[i], 3000)) << "frame " << i;
    capture.Stop();
    EXPECT_EQ(device->Stop(), 0);
  }
}

// No wait without end: a device that takes PLAY and sends nothing, stalls after its first frame, or leaves a
// request unanswered ends the capture with its own report; one that cues a while before its first frame, or
// leaves only TEARDOWN unanswered, delivers the whole clip.
TEST_F(CaptureSessionTest, ADeviceThatLeavesTheCaptureWaitingEndsIt) {
  Limits().errorEventPauseMs = 10;
  Limits().dataReceiveTimeoutMs = 200;
  // The waits a case does not test are long enough for a loaded machine's simulator to answer within them.
  constexpr DWORD kAnswerMs = 300, kFirstDataMs = 1200, kAmpleMs = 5000;
  struct Case {
    const char* name;
    const char* address;
    std::vector<std::string> options;
    std::string text;   // the report ("PORT": the simulator's); empty for none: every frame arrives
    HRESULT hr;            // the report's, and the session's result
    const char* logLine;   // in the session's log; null for none
    size_t frames = 0;
    DWORD answerMs = kAmpleMs;
    DWORD firstDataMs = kAmpleMs;
  };
  const Case cases[] = {
      {"a stall before the first frame", "127.0.33.70", {"--stall-after", "0"},
       "Cordavex sent nothing (no data for 1.2 s after PLAY)", E_FAIL, "No data after PLAY", 0, kAmpleMs,
       kFirstDataMs},
      {"part of the end message before the first frame", "127.0.33.78", {"--unfinished-end", "9"},
       "Cordavex sent nothing but part of a message (no data for 1.2 s after PLAY)", E_FAIL,
       "Part of a message and no data after PLAY", 0, kAmpleMs, kFirstDataMs},
      {"a stall after the first frame", "127.0.33.71", {"--stall-after", "1"},
       "Cordavex stopped sending (no data for 0.2 s)", E_CAPTURE_DISCONNECTED, "Abort signalled for disconnect", 1},
      // Several receive time-outs before the first frame.
      {"a device that cues", "127.0.33.72", {"--cue", "400"}, "", S_OK, nullptr, 6},
      {"DESCRIBE unanswered", "127.0.33.73", {"--silence-after", "DESCRIBE"},
       "Cannot connect to Cordavex: 127.0.33.73:PORT did not answer DESCRIBE within 0.3 s", E_CAPTURE_CANNOT_CONNECT,
       "No answer to DESCRIBE", 0, kAnswerMs},
      {"SETUP unanswered", "127.0.33.74", {"--silence-after", "SETUP"},
       "Cannot connect to Cordavex: 127.0.33.74:PORT did not answer SETUP within 0.3 s", E_CAPTURE_CANNOT_CONNECT,
       "No answer to SETUP", 0, kAnswerMs},
      {"the queue place unanswered", "127.0.33.75", {"--busy", "1", "--silence-after", "GET_PARAMETER"},
       "Cannot connect to Cordavex: 127.0.33.75:PORT did not answer GET_PARAMETER within 0.3 s",
       E_CAPTURE_CANNOT_CONNECT, "No answer to GET_PARAMETER", 0, kAnswerMs},
      {"PLAY unanswered", "127.0.33.76", {"--silence-after", "PLAY"}, "Cordavex did not answer PLAY within 1.2 s",
       E_FAIL, "No answer to PLAY", 0, kAmpleMs, kFirstDataMs},
      {"TEARDOWN unanswered", "127.0.33.77", {"--silence-after", "TEARDOWN"}, "", S_OK, "No answer to TEARDOWN", 6,
       kAnswerMs},
  };
  const TestClip clip = MakeSizedTestClip(std::vector<size_t>(6, 3000), 29.97, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceNetworkDefaultLimits().answerTimeoutMs = c.answerMs;
    DeviceNetworkDefaultLimits().firstDataTimeoutMs = c.firstDataMs;
    auto device = StartSimulator(c.address, clip, FastPaced(c.options));
    ASSERT_TRUE(device->Ready());
    const std::string text = device->WithPort(c.text);
    CFakeCaptureOwner owner;
    CCaptureHarness capture(owner);
    ASSERT_EQ(capture.Start("Sim/DVCP0008"), S_OK);
    owner.SetLabel(CordavexLabel());
    capture.StartReaders();
    if (!text.empty()) {
      ASSERT_TRUE(owner.WaitForReport(text));
    }
    ASSERT_TRUE(capture.WaitForEnd());
    const std::vector<CaptureReport> reports = owner.Reports();
    if (text.empty()) {
      EXPECT_TRUE(reports.empty());
    } else {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].hr, c.hr);
      EXPECT_EQ(capture.Session().Result(), c.hr);
    }
    const std::vector<ReadFrame> frames = capture.Frames();
    ASSERT_EQ(frames.size(), c.frames);
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_TRUE(frames[i].payload == ChunkVideoPayload(clip.chunks[i], 3000)) << "frame " << i;
    if (c.logLine) {
      EXPECT_TRUE(capture.WaitForLogLine(c.logLine));
    }
    capture.Stop();
    EXPECT_EQ(device->Stop(), 0);
  }
}

// A failed capture ends with its stream: the pins end before the session's error events and their pauses,
// and a device that falls silent is given up after one receive time-out.
TEST_F(CaptureSessionTest, AFailedCaptureEndsBeforeItsErrorEvents) {
  Limits().errorEventPauseMs = 120000;
  Limits().dataReceiveTimeoutMs = 200;
  struct Case {
    const char* name;
    const char* address;
    std::vector<std::string> options;
    const char* text;
    size_t frames;
  };
  const Case cases[] = {
      {"an error event at the end", "127.0.33.50", {"--error-event", "Tape jammed"}, "Tape jammed", 6},
      {"the device falls silent", "127.0.33.51", {"--silence-after", "2"},
       "Cordavex stopped sending (no data for 0.2 s)", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestClip clip = MakeSizedTestClip(std::vector<size_t>(6, 3000), 29.97, 8);
    auto device = StartSimulator(c.address, clip, FastPaced(c.options));
    ASSERT_TRUE(device->Ready());
    CFakeCaptureOwner owner;
    CCaptureHarness capture(owner);
    ASSERT_EQ(capture.Start("Sim/DVCP0007"), S_OK);
    owner.SetLabel(CordavexLabel());
    capture.StartReaders();
    ASSERT_TRUE(owner.WaitForReport(c.text));
    // Well within the first of the pauses between the error events.
    ASSERT_TRUE(capture.WaitForEnd());
    EXPECT_EQ(capture.Frames().size(), c.frames);
    const std::vector<CaptureReport> reports = owner.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, c.text);
    EXPECT_LE(owner.ErrorAborts().size(), 2u);   // the report's, and at most the first of the three
    const std::vector<std::string> log = ReadLogLines(capture.LogPath());
    EXPECT_LE(std::count(log.begin(), log.end(), "Abort signalled for disconnect"), 1);
    capture.Stop();
    EXPECT_EQ(device->Stop(), 0);
  }
}

// The device drops the control connection in the middle of the stream and goes on sending. A stream that
// ends within the receiver's stop wait is taken whole; one that goes on is cut off and counts as a lost
// device. Either way the session thread ends only once its receive loop has.
TEST_F(CaptureSessionTest, AControlConnectionLostMidStreamEndsTheReceiveLoopBeforeTheSession) {
  Limits().errorEventPauseMs = 10;
  struct Case {
    const char* name;
    const char* address;
    const char* pace;
    DWORD stopWaitMs;
    const char* text;   // the report, null for none
  };
  const Case cases[] = {
      {"the stream ends within the stop wait", "127.0.40.10", "fast", 30000, nullptr},
      // Ten seconds of frames at the device's pace: far longer than the wait.
      {"the device goes on sending", "127.0.40.11", "realtime", 300, "Cordavex disconnected"},
  };
  const size_t videoBytes = 1000;
  const TestClip clip = MakeTestClip(300, videoBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceNetworkDefaultLimits().receiverStopWaitMs = c.stopWaitMs;
    auto device = StartSimulator(c.address, clip, {"--pace", c.pace, "--drop-control-after", "10"});
    ASSERT_TRUE(device->Ready());
    CFakeCaptureOwner owner;
    CCaptureHarness capture(owner);
    ASSERT_EQ(capture.Start("Sim/DVCP0006"), S_OK);
    owner.SetLabel(CordavexLabel());
    capture.StartReaders();
    ASSERT_EQ(WaitForSingleObject(capture.Session().DoneEvent(), 30000), WAIT_OBJECT_0);
    EXPECT_FALSE(capture.Session().IsReceiving());
    ASSERT_TRUE(capture.WaitForEnd());
    const std::vector<ReadFrame> frames = capture.Frames();
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_TRUE(frames[i].payload == ChunkVideoPayload(clip.chunks[i], videoBytes)) << "frame " << i;
    const std::vector<CaptureReport> reports = owner.Reports();
    if (c.text) {
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports[0].text, c.text);
      EXPECT_EQ(reports[0].hr, E_CAPTURE_DISCONNECTED);
      EXPECT_EQ(capture.Session().Result(), E_CAPTURE_DISCONNECTED);
      EXPECT_LT(frames.size(), clip.chunks.size());
      EXPECT_TRUE(capture.WaitForLogLine("Cutting off the data connection"));
    } else {
      EXPECT_TRUE(reports.empty());
      EXPECT_EQ(frames.size(), clip.chunks.size());
    }
    capture.Stop();
    EXPECT_EQ(device->Stop(), 0);
  }
}

// The disk stalls until the ring is full. When the video pin sees the abort, the capture tells the filter
// and tears the stream down from the receive thread while the session thread reads the device's answers;
// when it does not, the capture ends the pins' streams itself and closes the control connection. Either
// way the capture comes to its end.
TEST_F(CaptureSessionTest, ADiskOverrunAbortsTheCaptureWhetherTheVideoPinSeesItOrNot) {
  Limits().abortAcknowledgeWaitMs = 100;
  Limits().errorEventPauseMs = 10;
  Limits().videoSlotSize = 0x10000;
  struct Case {
    const char* name;
    const char* address;
    bool videoPinReads;
    const char* text;
  };
  const Case cases[] = {
      {"the video pin sees the abort", "127.0.33.35", true, "Unable to write to disk at this bit rate"},
      {"the video pin does not come", "127.0.33.36", false, "Not enough system resources for realtime process"},
  };
  const TestClip clip = MakeTestClip(40, 0x10000 - 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = StartSimulator(c.address, clip, {"--pace", "fast"});
    ASSERT_TRUE(device->Ready());
    CFakeCaptureOwner owner;
    CCaptureHarness capture(owner);
    auto stalled = std::make_unique<CStalledSpoolTrack>();
    CStalledSpoolTrack* disk = stalled.get();
    ASSERT_EQ(capture.Start("Sim/DVCP0009", std::move(stalled)), S_OK);
    owner.SetLabel(CordavexLabel());
    if (!c.videoPinReads) capture.PauseVideoReader();
    capture.StartReaders();
    ASSERT_TRUE(owner.WaitForReport(c.text));
    EXPECT_EQ(owner.Reports()[0].hr, E_CAPTURE_DISK_TOO_SLOW);
    EXPECT_EQ(capture.Session().Result(), E_CAPTURE_DISK_TOO_SLOW);
    EXPECT_TRUE(owner.Failed());
    EXPECT_EQ(owner.BlankFeedEnds(), c.videoPinReads ? 0 : 1);
    EXPECT_EQ(owner.PacingReleases() > 0, !c.videoPinReads);
    // A video pin that does not come to the abort cannot end the audio: the overrun ends it. One that does
    // reads what reached the ring first, and the audio ends with it.
    if (!c.videoPinReads) {
      EXPECT_TRUE(capture.WaitForAudioEnd());
    }
    // The session thread's wait for the end of the stream has ended: by the device's answer to the
    // TEARDOWN, or with the control connection.
    EXPECT_TRUE(owner.WaitForErrorAborts(owner.Reports().size() + 3));
    EXPECT_TRUE(capture.WaitForLogLine("Cannot write to disk fast enough"));
    EXPECT_TRUE(capture.WaitForLogLine("Waiting for teardown"));
    disk->Release();
    if (c.videoPinReads) {
      EXPECT_TRUE(capture.WaitForEnd());
      EXPECT_FALSE(capture.Frames().empty());
    }
    capture.Stop();
    EXPECT_EQ(device->Stop(), 0);
  }
}

// A spool disk that fills: the write that fails ends the capture with its cause, the device's stream is torn
// down, and the read-back still delivers every frame that reached the disk before.
class CFullSpoolTrack : public CCordavexVideoTrack {
 public:
  explicit CFullSpoolTrack(int writes) : m_writesLeft(writes) {}
  ~CFullSpoolTrack() override { EndThreads(); }

 protected:
  BOOL WriteSpool(const BYTE* data, DWORD length) override {
    if (m_writesLeft-- > 0) return CCordavexVideoTrack::WriteSpool(data, length);
    SetLastError(m_error);
    return FALSE;
  }

 public:
  DWORD m_error = ERROR_DISK_FULL;

 private:
  int m_writesLeft;   // the writer thread's
};

TEST_F(CaptureSessionTest, AFailedSpoolWriteEndsTheCaptureWithWhatReachedTheDisk) {
  // The pins end without waiting for the session's error events at the end of the failed capture.
  Limits().errorEventPauseMs = 60000;
  Limits().videoSlotSize = 0x10000;
  // The filter words the failure from the spool's name and the write's own cause.
  struct Case {
    const char* name;
    const char* address;
    DWORD error;
    HRESULT hr;
    const char* cause;   // after "SPOOL: "
  };
  const Case cases[] = {
      {"the disk is full", "127.0.33.40", ERROR_DISK_FULL, HRESULT_FROM_WIN32(ERROR_DISK_FULL),
       "cannot write (0x80070070)"},
      {"the disk is full, as a handle sees it", "127.0.33.43", ERROR_HANDLE_DISK_FULL,
       HRESULT_FROM_WIN32(ERROR_DISK_FULL), "cannot write (0x80070070)"},
      // Not a disk too slow for the stream: the write's error is the cause.
      {"the disk fails otherwise", "127.0.33.41", ERROR_GEN_FAILURE, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE),
       "cannot write (0x8007001F)"},
  };
  const size_t videoBytes = 0x8000;
  const TestClip clip = MakeTestClip(300, videoBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten seconds of frames at the device's pace: the capture ends long before the device would.
    auto device = StartSimulator(c.address, clip, {"--pace", "realtime"});
    ASSERT_TRUE(device->Ready());
    CFakeCaptureOwner owner;
    CCaptureHarness capture(owner);
    auto full = std::make_unique<CFullSpoolTrack>(4);
    full->m_error = c.error;
    ASSERT_EQ(capture.Start("Sim/DVCP0012", std::move(full)), S_OK);
    owner.SetLabel(CordavexLabel());
    capture.StartReaders();
    ASSERT_TRUE(owner.WaitForReport(capture.Video()->SpoolFileName() + ": " + c.cause));
    EXPECT_EQ(owner.Reports()[0].hr, c.hr);
    EXPECT_EQ(capture.Session().Result(), c.hr);
    ASSERT_TRUE(capture.WaitForEnd());
    EXPECT_TRUE(capture.WaitForLogLine("Cannot write to disk"));
    // Four slots of 64 KB hold the header and the first frames; none after them is delivered.
    const std::vector<ReadFrame> frames = capture.Frames();
    EXPECT_GE(frames.size(), 4u);
    EXPECT_LE(frames.size(), 8u);
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_TRUE(frames[i].payload == ChunkVideoPayload(clip.chunks[i], videoBytes)) << "frame " << i;
    capture.Stop();
    EXPECT_EQ(device->Stop(), 0);
  }
}

// A clip whose fourth frame carries the number 4: the device dropped one.
TestClip MakeGapClip() {
  KemuVideoTrackDesc videoTrack;
  videoTrack.codec = "dvc ";
  videoTrack.width = 720;
  videoTrack.height = 480;
  CKemuStreamBuilder builder;
  KemuAudioTrackDesc audioTrack;
  audioTrack.channels = 8;
  builder.AddVideoTrack(videoTrack).AddAudioTrack(audioTrack);
  TestClip clip;
  for (uint32_t sequence : {0u, 1u, 2u, 4u, 5u}) {
    KemuFrameDesc video;
    video.format = "dvc ";
    video.sequence = sequence;
    video.payload = Bytes(500, (uint8_t)sequence);
    KemuFrameDesc audio;
    audio.type = "audi";
    audio.format = "p16S";
    audio.sequence = sequence;
    audio.payload = Bytes(kAudioBytes, 1);
    builder.AddFrame(video).AddFrame(audio);
  }
  clip.file = builder.Build();
  return clip;
}

TEST_F(CaptureSessionTest, AGapInTheFrameNumbersAbortsOnlyWhenTheJobAsks) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort on a dropped frame" : "gaps ignored");
    auto device = StartSimulator(abort ? "127.0.33.40" : "127.0.33.41", MakeGapClip(), {"--pace", "fast"});
    ASSERT_TRUE(device->Ready());
    CFakeCaptureOwner owner;
    CCaptureHarness capture(owner);
    ASSERT_EQ(capture.Start("Sim/DVCP0006"), S_OK);
    CordavexLabel label;
    label.abort = abort;
    owner.SetLabel(label);
    capture.StartReaders();
    ASSERT_TRUE(capture.WaitForEnd());
    const std::vector<ReadFrame> frames = capture.Frames();
    if (abort) {
      ASSERT_TRUE(owner.WaitForReport("Cordavex dropped a frame"));
      EXPECT_EQ(owner.Reports()[0].hr, E_CAPTURE_FRAME_DROPPED);
      EXPECT_EQ(capture.Session().Result(), E_CAPTURE_FRAME_DROPPED);
      // The frame after the gap is still delivered.
      ASSERT_GE(frames.size(), 4u);
    } else {
      EXPECT_TRUE(owner.Reports().empty());
      ASSERT_EQ(frames.size(), 5u);
    }
    EXPECT_EQ(frames[3].payload, Bytes(500, 4));
    capture.Stop();
    EXPECT_EQ(device->Stop(), 0);
  }
}

TEST_F(CaptureSessionTest, ADeviceThatCannotBeReachedCannotBeCapturedFrom) {
  DeviceNetworkDefaultLimits().resolveWaitMs = 200;
  // Nobody of that name.
  {
    CFakeCaptureOwner owner;
    CCordavexSession session(&owner);
    EXPECT_EQ(session.Start("Nobody/DVCP0007"), E_CAPTURE_CANNOT_CONNECT);
    ASSERT_EQ(owner.Reports().size(), 1u);
    EXPECT_EQ(owner.Reports()[0].text,
              "Cannot connect to Cordavex: no device named Nobody answered within 0.2 s (DNS-SD directory " +
                  DNSServiceRecordDirectory() + ")");
    EXPECT_EQ(owner.Reports()[0].hr, E_CAPTURE_CANNOT_CONNECT);
  }
  // A device whose record is there but whose control port takes no connection.
  auto device = StartSimulator("127.0.33.50", MakeTestClip(1, 100));
  ASSERT_TRUE(device->Ready());
  const SOCKET unused = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr("127.0.33.50");
  ASSERT_EQ(bind(unused, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int length = sizeof address;
  getsockname(unused, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(unused);
  DeviceNetworkDefaultLimits().controlPort = ntohs(address.sin_port);
  CFakeCaptureOwner owner;
  CCaptureHarness capture(owner);
  ASSERT_EQ(capture.Start("Sim/DVCP0008"), S_OK);
  owner.SetLabel(CordavexLabel());
  ASSERT_TRUE(owner.WaitForReport("Cannot connect to Cordavex: 127.0.33.50:" + std::to_string(ntohs(address.sin_port)) +
                                  " refused the connection"));
  EXPECT_EQ(capture.Session().Result(), E_CAPTURE_CANNOT_CONNECT);
  ASSERT_TRUE(capture.WaitForLogLine("Cannot connect to cordavex #2"));
  capture.Stop();
  EXPECT_EQ(device->Stop(), 0);
}

}  // namespace
