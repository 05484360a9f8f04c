// Captures into a target file from the device simulator, through a Transport object in this process: the
// target checked byte for byte against the clip by the independent KEMU reader, the automation gate, the
// marks at the device's frame rate, and the fail records of a lost device and of a disk that cannot keep up.
#include "CaptureErrors.h"
#include "CaptureLimits.h"
#include "CordavexSession.h"
#include "QueueWaitEvent.h"
#include "Transport.h"
#include "TransportCalls.h"

#include "DeviceSimulatorProcess.h"
#include "testsupport/DebugCapture.h"
#include "testsupport/KemuDeviceClip.h"
#include "testsupport/KemuStreamReader.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace zarn::test;
using transport_test::CTransportCalls;

constexpr DWORD kSlot = 4096;
constexpr char kFlushed[] = "CCordavexVideoTrack::FileWriteThreadProc - Video queue flushed";
constexpr int kWaitMs = 20000;

// A clip of video frames, each followed by its audio frame, as the device sends them in one chunk.
KemuDeviceClip MakeClip(double frameRate, const std::vector<std::pair<size_t, size_t>>& sizes) {
  CKemuStreamBuilder builder;
  KemuVideoTrackDesc video;
  video.codec = "dvcn";
  video.width = 720;
  video.height = std::lround(frameRate) % 25 == 0 ? 576 : 480;   // the picture of the rate's standard
  video.frameRate = frameRate;
  KemuAudioTrackDesc audio;
  audio.channels = 8;   // as the device sends
  builder.AddVideoTrack(video).AddAudioTrack(audio);
  for (size_t i = 0; i < sizes.size(); i++) {
    builder.AddVideoFrame(Bytes(sizes[i].first, static_cast<uint8_t>(i)));
    builder.AddAudioFrame("p16S", Bytes(sizes[i].second, static_cast<uint8_t>(0x80 + i)));
  }
  return CutIntoDeviceChunks(builder.Build());
}

KemuDeviceClip EvenClip(size_t frames, double frameRate = 29.97, size_t videoBytes = 1500, size_t audioBytes = 200) {
  return MakeClip(frameRate, std::vector<std::pair<size_t, size_t>>(frames, {videoBytes, audioBytes}));
}

class Capture : public ::testing::Test {
 protected:
  Capture() : m_folder("zarn-capture") {}

  void SetUp() override {
    std::filesystem::create_directories(m_folder / "dnssd");
    setenv("ZARN_DNSSD_DIR", (m_folder / "dnssd").c_str(), 1);
    // The tests read the capture's log beside the target, which is made for debugging only.
    setenv("ZARN_DEBUG", "1", 1);
    WirelodeLimits limits;
    limits.slotSize = kSlot;
    limits.dataReceiveTimeoutMs = 400;
    limits.diskAbortSleepMs = 20;
    limits.errorEventPauseMs = 0;
    limits.textRecordWaitMs = 100;
    limits.resolveExtraWaitMs = 1000;
    SetCaptureLimits(limits);
    m_network = DeviceNetworkDefaultLimits();
    DeviceNetworkDefaultLimits().waitConnectedMs = 200;
    ASSERT_EQ(com::CreateInstance<CTransport>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&m_transport)), S_OK);
  }
  void TearDown() override {
    Release();
    DeviceNetworkDefaultLimits() = m_network;
    SetCaptureLimits(WirelodeLimits());
    unsetenv("ZARN_DNSSD_DIR");
    unsetenv("ZARN_DEBUG");
  }

  // The simulator on its own loopback address, serving the clip as DVCPRO.
  void StartDevice(const std::string& address, const KemuDeviceClip& clip, std::vector<std::string> options = {}) {
    const std::filesystem::path file = m_folder / ("clip-" + address + ".kemu");
    { std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(clip.file.data()), clip.file.size()); }
    std::vector<std::string> args = {"--address", address, "--port", "0", "--name", "Dev", "--clip",
                                     "DVCPRO=" + file.string(), "--pace", "fast"};
    args.insert(args.end(), options.begin(), options.end());
    m_device = std::make_unique<CDeviceSimulatorProcess>(args);
    ASSERT_TRUE(m_device->Ready()) << m_device->Failure();
    DeviceNetworkDefaultLimits().controlPort = m_device->Port();
  }

  CTransportCalls Calls() { return CTransportCalls(m_transport); }
  std::filesystem::path Target() const { return m_folder / "target.kemu"; }
  std::u16string TargetText() const { return win32::Utf8ToWide(Target().string()); }

  // Starts the capture with the job and waits until its writer has written the target's last slot.
  void Record(const std::u16string& job) {
    ASSERT_EQ(Calls().SetFile(job), S_OK);
    ASSERT_EQ(Calls().Transport(TargetText()), S_OK);
    ASSERT_TRUE(m_debug.WaitFor(kFlushed, kWaitMs)) << m_debug.Text();
  }
  // Waits until IsFileStarted answers with a failure (and, with ended, with the capture's end).
  HRESULT WaitForFailure(bool ended) {
    for (int i = 0; i < kWaitMs / 10; i++) {
      const auto [hr, started] = Calls().IsFileStarted();
      if (FAILED(hr) && (started || !ended)) return hr;
      Sleep(10);
    }
    return S_OK;
  }
  // How many captures' writers have ended so far, and a wait for more.
  size_t Flushes() const {
    const std::string text = m_debug.Text();
    size_t count = 0;
    for (size_t at = text.find(kFlushed); at != std::string::npos; at = text.find(kFlushed, at + 1)) count++;
    return count;
  }
  bool WaitForFlushes(size_t count) const {
    for (int i = 0; i < kWaitMs / 10 && Flushes() < count; i++) Sleep(10);
    return Flushes() >= count;
  }
  void Release() {
    if (m_transport) m_transport->Release();
    m_transport = nullptr;
  }
  // A Transport object for the next capture: the one there is, or a new one after a Release.
  bool HasTransport() {
    return m_transport ||
           com::CreateInstance<CTransport>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&m_transport)) == S_OK;
  }
  void ExpectMarkedRange(const std::string& address, double rate, uint32_t first, uint32_t end);
  void ExpectAutomationStoppedWhole(size_t most);
  void ExpectLostDevice(const std::string& address, const KemuDeviceClip& clip, const std::vector<std::string>& fault,
                        const std::u16string& markOut, size_t least, size_t most,
                        const std::string& error = "Cordavex disconnected");
  static KemuReadStream Read(const Bytes& bytes) {
    KemuReadStream stream;
    std::string why;
    EXPECT_TRUE(ReadKemuStream(bytes, &stream, &why)) << why;
    return stream;
  }

  CTempFolder m_folder;
  CDebugCapture m_debug;
  DeviceNetworkLimits m_network;
  std::unique_ptr<CDeviceSimulatorProcess> m_device;
  IDispatch* m_transport = nullptr;
};

TEST_F(Capture, TheTargetIsTheHeaderThePayloadsAndThePadding) {
  StartDevice("127.0.35.1", EvenClip(40));
  Record(u"<job><file path='Dev/DVCP0001'/><label><markin>00:00:00:05</markin><markout>00:00:00:25</markout>"
         u"</label></job>");
  const KemuDeviceClip clip = EvenClip(40);
  const Bytes target = ReadFileBytes(Target());
  EXPECT_EQ(target, RecordedTarget(clip, 5, 25, kSlot));
  const KemuReadStream stream = Read(target);
  EXPECT_EQ(stream.headerCopy, clip.headerCopy);
  ASSERT_EQ(stream.frames.size(), 40u);
  EXPECT_EQ(stream.frames.front().sequence, 5u);
  EXPECT_EQ(stream.frames.back().sequence, 24u);
  EXPECT_EQ(stream.end, KemuStreamEnd::ZeroHeader);
  EXPECT_EQ(target.size() % kSlot, 0u);
  EXPECT_EQ(Calls().IsFileStarted(), std::make_pair(S_OK, LONG(1)));
  EXPECT_EQ(Calls().Error(), "");
  const std::string log(reinterpret_cast<const char*>(ReadFileBytes(Target().string() + ".debug").data()),
                        ReadFileBytes(Target().string() + ".debug").size());
  EXPECT_NE(log.find("Starting queue wait\r\nCurrent Queue = 0\r\nQueue Value = 0\r\nWaiting for connect or exit\r\n"
                     "Waiting for video connection\r\nWaiting for end of stream\r\nWaiting for teardown\r\n"),
            std::string::npos)
      << log;
}

TEST_F(Capture, DataThatFillsThreeSlotsMakesFourTheLastAllZeros) {
  // Five chunks whose last audio frame makes header and chunks exactly three slots.
  std::vector<std::pair<size_t, size_t>> sizes(5, {2000, 300});
  const size_t header = EvenClip(1).headerCopy.size();
  const size_t chunkOverhead = EvenClip(1).chunks[0].size() - 1500 - 200;
  sizes.back().second = 3 * kSlot - header - 5 * chunkOverhead - 5 * 2000 - 4 * 300;
  const KemuDeviceClip clip = MakeClip(29.97, sizes);
  StartDevice("127.0.35.2", clip);
  Record(u"<job><file path='127.0.35.2/DVCP0001'/><label><markin>00:00:00:00</markin><markout>00:00:01:00</markout>"
         u"</label></job>");
  const Bytes target = ReadFileBytes(Target());
  ASSERT_EQ(target.size(), 4 * kSlot);
  EXPECT_EQ(target, RecordedTarget(clip, 0, 5, kSlot));
  EXPECT_TRUE(std::all_of(target.begin() + 3 * kSlot, target.end(), [](uint8_t b) { return b == 0; }));
}

// 00:00:01.5 is one second and half of its frames: 12 frames more at 25 frame/s, 15 at 29.97.
void Capture::ExpectMarkedRange(const std::string& address, double rate, uint32_t first, uint32_t end) {
  StartDevice(address, EvenClip(100, rate, 300, 40));
  Record(u"<job><file path='Dev/DVCP0001'/><label><markin>00:00:01.5</markin><markout>00:00:03:00</markout>"
         u"</label></job>");
  const KemuReadStream stream = Read(ReadFileBytes(Target()));
  ASSERT_FALSE(stream.frames.empty());
  EXPECT_EQ(stream.frames.front().sequence, first);
  EXPECT_EQ(stream.frames.back().sequence, end - 1);
}

TEST_F(Capture, MarksCountFramesAtTheRateOfAPalDevice) { ExpectMarkedRange("127.0.35.3", 25.0, 37, 75); }

TEST_F(Capture, MarksCountFramesAtTheRateOfAnNtscDevice) { ExpectMarkedRange("127.0.35.4", 29.97, 45, 90); }

struct PlayRangeCase {
  const char* name;
  const char* address;
  double deviceRate;
  const char16_t* label;
  bool automation;
  const char* range;   // the PLAY request's Range as the device receives it
};

void PrintTo(const PlayRangeCase& c, std::ostream* os) { *os << c.name; }

class PlayRange : public Capture, public ::testing::WithParamInterface<PlayRangeCase> {
 protected:
  // The value of the next header the device reports with this name, skipping the others; "" when none comes.
  std::string ReportedHeader(const std::string& name) {
    for (std::string line; !(line = m_device->ReadLine()).empty();) {
      if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
    }
    return "";
  }
};

// The PLAY request on the wire: the marks counted at the device's frame rate, and a job without marks or an
// automation job that has none with a range the device can play (no field of -1).
TEST_P(PlayRange, TheDeviceReceivesTheJobsMarks) {
  const PlayRangeCase& c = GetParam();
  StartDevice(c.address, EvenClip(100, c.deviceRate, 300, 40), {"--report", "PLAY"});
  ASSERT_EQ(Calls().SetFile(u"<job><file path='Dev/DVCP0001'/><label>" + std::u16string(c.label) + u"</label></job>"),
            S_OK);
  if (c.automation) {
    ASSERT_EQ(Calls().StartStream(), S_OK);
  }
  ASSERT_EQ(Calls().Transport(TargetText()), S_OK);
  EXPECT_EQ(ReportedHeader("PLAY Range"), c.range);
  ASSERT_TRUE(m_debug.WaitFor(kFlushed, kWaitMs)) << m_debug.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, PlayRange,
    ::testing::Values(
        PlayRangeCase{"NoMarks", "127.0.40.30", 29.97, u"", false, "smpte=-00:00:10:00"},
        PlayRangeCase{"AutomationWithoutMarks", "127.0.40.31", 29.97, u"<automation>true</automation>", true,
                      "smpte=-08:00:00:00"},
        PlayRangeCase{"MarksOnAPalDevice", "127.0.40.32", 25.0,
                      u"<markin>00:00:01.5</markin><markout>00:00:03:00</markout>", false,
                      "smpte=00:00:01:12-00:00:03:00"},
        PlayRangeCase{"MarksOnAnNtscDevice", "127.0.40.33", 29.97,
                      u"<markin>00:00:01.5</markin><markout>00:00:03:00</markout>", false,
                      "smpte=00:00:01:15-00:00:03:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// An automation capture from its start until StopStream, given once the file has started (two slots written):
// the target holds the device's frames from the first on, fewer than most, whole, and the capture succeeded.
void Capture::ExpectAutomationStoppedWhole(size_t most) {
  ASSERT_EQ(Calls().SetFile(u"<job><file path='Dev/DVCP0001'/><label><automation>true</automation></label></job>"),
            S_OK);
  ASSERT_EQ(Calls().StartStream(), S_OK);
  ASSERT_EQ(Calls().Transport(TargetText()), S_OK);
  for (int i = 0; i < kWaitMs / 10 && Calls().IsFileStarted().second == 0; i++) Sleep(10);
  ASSERT_EQ(Calls().StopStream(), S_OK);
  ASSERT_TRUE(m_debug.WaitFor(kFlushed, kWaitMs));
  const KemuReadStream stream = Read(ReadFileBytes(Target()));
  ASSERT_GE(stream.frames.size(), 4u);
  EXPECT_LT(stream.frames.size(), most);
  for (size_t i = 0; i < stream.frames.size(); i++) EXPECT_EQ(stream.frames[i].sequence, i / 2) << i;
  EXPECT_EQ(stream.end, KemuStreamEnd::ZeroHeader);
  EXPECT_EQ(Calls().IsFileStarted(), std::make_pair(S_OK, LONG(1)));
  EXPECT_EQ(Calls().Error(), "");
}

// The next block after StopStream ends the capture.
TEST_F(Capture, AnAutomationCaptureKeepsWhatComesBetweenStartAndStop) {
  StartDevice("127.0.35.5", EvenClip(400), {"--pace", "realtime"});
  ExpectAutomationStoppedWhole(800);
}

// After the stop nothing more was to be kept: a device that ignores the stop's TEARDOWN and then breaks its
// connections ends the capture as the stop would, without a fail record and without a failure. Two slots are a
// few frames: the stop comes long before the device's reset, a second after PLAY.
TEST_F(Capture, AnAutomationCaptureIsWholeWhateverTheDeviceDoesAfterTheStop) {
  StartDevice("127.0.62.20", EvenClip(400),
              {"--pace", "realtime", "--silence-after", "TEARDOWN", "--reset-after", "30"});
  ExpectAutomationStoppedWhole(60);
}

TEST_F(Capture, StopStreamBeforeStartStreamLeavesOneSlotOfZeros) {
  StartDevice("127.0.35.6", EvenClip(400), {"--pace", "realtime"});
  ASSERT_EQ(Calls().SetFile(u"<job><file path='Dev/DVCP0001'/><label><automation>true</automation></label></job>"),
            S_OK);
  ASSERT_EQ(Calls().StopStream(), S_OK);
  ASSERT_EQ(Calls().Transport(TargetText()), S_OK);
  ASSERT_EQ(Calls().StartStream(), S_OK);
  ASSERT_TRUE(m_debug.WaitFor(kFlushed, kWaitMs));
  EXPECT_EQ(ReadFileBytes(Target()), Bytes(kSlot, 0));
  EXPECT_EQ(Calls().IsFileStarted(), std::make_pair(E_FAIL, LONG(1)));
  EXPECT_EQ(Calls().Error(), "No frames received from Cordavex");
}

// A device lost after seven chunks: the file holds the chunks that came, between least and most, and a
// connection fail record behind them; the failure's text is error.
void Capture::ExpectLostDevice(const std::string& address, const KemuDeviceClip& clip,
                               const std::vector<std::string>& fault, const std::u16string& markOut, size_t least,
                               size_t most, const std::string& error) {
  StartDevice(address, clip, fault);
  Record(u"<job><file path='Dev/DVCP0001'/><label><markin>00:00:00:00</markin><markout>" + markOut +
         u"</markout></label></job>");
  const Bytes target = ReadFileBytes(Target());
  const KemuReadStream stream = Read(target);
  ASSERT_EQ(stream.end, KemuStreamEnd::FailRecord);
  EXPECT_EQ(stream.failReason, "cnct");
  const size_t chunks = (stream.frames.size() - 1) / 2;   // chunks of two frames, then the record
  EXPECT_GE(chunks, least);
  EXPECT_LE(chunks, most);
  EXPECT_EQ(target, RecordedTarget(clip, 0, chunks, kSlot, "cnct"));
  EXPECT_EQ(Calls().IsFileStarted(), std::make_pair(E_CAPTURE_DISCONNECTED, LONG(1)));
  EXPECT_EQ(Calls().Error(), error);
}

// A receive time-out after data: the device keeps its connections and sends nothing.
TEST_F(Capture, ASilentDeviceEndsTheFileWithAConnectionFailRecord) {
  ExpectLostDevice("127.0.35.7", EvenClip(40), {"--silence-after", "7"}, u"00:00:01:00", 7, 7,
                   "Cordavex stopped sending (no data for 0.4 s)");
}

// A device that closes its connections without the end message before the last frame PLAY asked for is lost,
// however orderly the close.
TEST_F(Capture, ADeviceThatClosesBeforeTheLastFrameEndsTheFileWithAConnectionFailRecord) {
  ExpectLostDevice("127.0.35.15", EvenClip(40), {"--close-after", "7"}, u"00:00:01:00", 7, 7);
}

// A reset may take chunks still on their way with it.
TEST_F(Capture, AResetConnectionEndsTheFileWithAConnectionFailRecord) {
  ExpectLostDevice("127.0.35.12", EvenClip(40), {"--reset-after", "7"}, u"00:00:01:00", 0, 7);
}

// Whichever connection the device resets first, the capture loses it: the end of the control connection alone
// does not end the stream.
TEST_F(Capture, AResetOfTheControlConnectionThenOfTheDataEndsTheFileWithAConnectionFailRecord) {
  ExpectLostDevice("127.0.35.13", EvenClip(40), {"--reset-after", "7", "--reset-first", "control"}, u"00:00:01:00", 7,
                   7);
}

TEST_F(Capture, AResetOfTheDataConnectionThenOfTheControlEndsTheFileWithAConnectionFailRecord) {
  ExpectLostDevice("127.0.35.14", EvenClip(40), {"--reset-after", "7", "--reset-first", "data"}, u"00:00:01:00", 0,
                   7);
}

// The device drops the control connection and goes on sending for longer than the capture waits for the
// data's own end: the capture cuts the data connection off.
TEST_F(Capture, AControlConnectionLostMidStreamEndsTheFileWithAConnectionFailRecord) {
  DeviceNetworkDefaultLimits().receiverStopWaitMs = 300;
  const KemuDeviceClip clip = EvenClip(300);
  ExpectLostDevice("127.0.40.34", clip, {"--pace", "realtime", "--drop-control-after", "7"}, u"00:00:10:00", 7,
                   clip.chunks.size() - 1);
  const Bytes log = ReadFileBytes(Target().string() + ".debug");
  EXPECT_NE(std::string(log.begin(), log.end()).find("Cutting off the data connection\r\n"), std::string::npos);
}

TEST_F(Capture, ADiskThatCannotKeepUpEndsTheFileWithADiskFailRecord) {
  // The target is a pipe whose reader takes nothing until the capture has failed.
  ASSERT_EQ(mkfifo(Target().c_str(), 0600), 0);
  std::atomic<bool> drain{false};
  Bytes target;
  const int fd = open(Target().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  fcntl(fd, F_SETPIPE_SZ, 4096);
  std::thread reader([&] {
    while (!drain) Sleep(5);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    uint8_t buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) target.insert(target.end(), buffer, buffer + n);
    close(fd);
  });
  const KemuDeviceClip clip = EvenClip(300);
  StartDevice("127.0.35.8", clip);
  ASSERT_EQ(Calls().SetFile(u"<job><file path='Dev/DVCP0001'/><label><markin>00:00:00:00</markin>"
                            u"<markout>00:00:10:00</markout></label></job>"),
            S_OK);
  ASSERT_EQ(Calls().Transport(TargetText()), S_OK);
  EXPECT_EQ(WaitForFailure(false), E_CAPTURE_DISK_TOO_SLOW);
  EXPECT_EQ(Calls().Error(), "Unable to write to disk at this bit rate");
  drain = true;
  Release();   // the last slots reach the pipe, whose end the reader then sees
  reader.join();

  const KemuReadStream stream = Read(target);
  ASSERT_EQ(stream.end, KemuStreamEnd::FailRecord);
  EXPECT_EQ(stream.failReason, "disk");
  ASSERT_GE(stream.frames.size(), 3u);
  const size_t chunks = (stream.frames.size() - 1) / 2;
  EXPECT_LT(chunks, clip.chunks.size());
  EXPECT_EQ(target, RecordedTarget(clip, 0, chunks, kSlot, "disk"));
}

TEST_F(Capture, FailuresBeforeAnyDataLeaveTheFileEmpty) {
  // Nobody answers at this address: the device is not found.
  DeviceNetworkDefaultLimits().controlPort = 9;
  ASSERT_EQ(Calls().SetFile(u"<job><file path='127.0.35.9/DVCP0001'/></job>"), S_OK);
  ASSERT_EQ(Calls().Transport(TargetText()), S_OK);
  EXPECT_EQ(WaitForFailure(true), E_CAPTURE_CANNOT_CONNECT);
  EXPECT_EQ(Calls().IsFileStarted(), std::make_pair(E_CAPTURE_CANNOT_CONNECT, LONG(1)));
  EXPECT_EQ(Calls().Error(), "Cannot connect to Cordavex: 127.0.35.9:9 refused the connection");
  Release();
  EXPECT_EQ(std::filesystem::file_size(Target()), 0u);
}

// The log beside the target is for debugging: without ZARN_DEBUG there is none, whatever the capture did.
TEST_F(Capture, TheLogIsMadeOnlyForDebugging) {
  unsetenv("ZARN_DEBUG");
  StartDevice("127.0.35.16", EvenClip(10));
  Record(u"<job><file path='Dev/DVCP0001'/></job>");
  EXPECT_EQ(Read(ReadFileBytes(Target())).frames.size(), 20u);
  Release();
  EXPECT_FALSE(std::filesystem::exists(Target().string() + ".debug"));
}

TEST_F(Capture, AJobThatDoesNotParseNeverConnects) {
  ASSERT_EQ(Calls().SetFile(u"this is no job"), S_OK);
  ASSERT_EQ(Calls().Transport(TargetText()), S_OK);
  EXPECT_TRUE(std::filesystem::exists(Target()));
  EXPECT_TRUE(std::filesystem::exists(Target().string() + ".debug"));
  EXPECT_EQ(Calls().IsFileStarted(), std::make_pair(S_OK, LONG(0)));
  EXPECT_EQ(Calls().Transport(TargetText()), E_UNEXPECTED);   // one capture per object
  Release();
  EXPECT_EQ(std::filesystem::file_size(Target()), 0u);
}

TEST_F(Capture, ATargetThatCannotBeCreatedIsAFailure) {
  ASSERT_EQ(Calls().SetFile(u"<job/>"), S_OK);
  const HRESULT hr = Calls().Transport(win32::Utf8ToWide((m_folder / "missing" / "target.kemu").string()));
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(Calls().IsFileStarted().first, hr);
  EXPECT_EQ(Calls().Error(), "Cannot create the target file");
}

TEST_F(Capture, TheDevicesErrorEventIsTheJobsFailure) {
  StartDevice("127.0.35.10", EvenClip(10), {"--error-event", "Tape jammed"});
  Record(u"<job><file path='Dev/DVCP0001'/></job>");
  EXPECT_EQ(Calls().IsFileStarted(), std::make_pair(E_FAIL, LONG(1)));
  EXPECT_EQ(Calls().Error(), "Tape jammed");
  EXPECT_EQ(Read(ReadFileBytes(Target())).frames.size(), 20u);
}

// The lines of the capture's debug log so far.
std::vector<std::string> LogLines(const std::filesystem::path& target) {
  std::ifstream log(target.string() + ".debug");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Waits until the log holds these lines in a row somewhere.
bool WaitForLogLines(const std::filesystem::path& target, const std::vector<std::string>& lines) {
  for (int i = 0; i < kWaitMs / 10; i++) {
    const std::vector<std::string> log = LogLines(target);
    if (std::search(log.begin(), log.end(), lines.begin(), lines.end()) != log.end()) return true;
    Sleep(10);
  }
  return false;
}

// The capture queue: a busy device gives a place, and the session asks again with it once the device serves
// it; a session that looks again only after the device passed its place over has lost it.
TEST_F(Capture, TheSessionKeepsItsPlaceInTheDevicesQueue) {
  const std::vector<std::string> refused = {"Starting queue wait", "Current Queue = 0", "Queue Value = 0",
                                            "Waiting for text record change"};
  const struct {
    const char* name;
    const char* address;
    bool byAddress;   // no DNS-SD: the session asks the device for its text record itself
    std::vector<std::string> options;
    HRESULT result;
    std::vector<std::string> after;   // the log after the refused first try
  } cases[] = {
      {"busy, a place, served", "127.0.35.40", false, {"--busy", "1"}, S_OK,
       {"Current Queue = 1", "Queue Value = 1", "Waiting for connect or exit"}},
      {"by address: busy, a place, served", "127.0.35.41", true, {"--busy", "1"}, S_OK,
       {"Current Queue = 1", "Queue Value = 1", "Waiting for connect or exit"}},
      // The device keeps a called place 50 ms; the session looks again only after 500.
      {"by address: the place is lost", "127.0.35.42", true, {"--busy", "1", "--turn-timeout", "50"},
       E_CAPTURE_QUEUE_PLACE_LOST, {"Current Queue = 2", "Queue Value = 1", "Missed slot"}},
  };
  WirelodeLimits limits = GetCaptureLimits();
  limits.textRecordWaitMs = 500;
  SetCaptureLimits(limits);
  const KemuDeviceClip clip = EvenClip(10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(HasTransport());
    const size_t flushes = Flushes();
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--report", "SETUP"});
    StartDevice(c.address, clip, options);
    const std::string device = c.byAddress ? c.address : "Dev";
    ASSERT_EQ(Calls().SetFile(u"<job><file path='" + win32::Utf8ToWide(device) + u"/DVCP0001'/></job>"), S_OK);
    ASSERT_EQ(Calls().Transport(TargetText()), S_OK);
    if (c.result == S_OK) {
      ASSERT_TRUE(WaitForFlushes(flushes + 1)) << m_debug.Text();
      // The first SETUP has no place; the second asks with the place the device gave.
      std::vector<std::string> queues;
      for (std::string line; queues.size() < 2 && !(line = m_device->ReadLine()).empty();)
        if (line.rfind("SETUP Transport: ", 0) == 0) queues.push_back(line.substr(line.find("queue=")));
      ASSERT_EQ(queues.size(), 2u);
      EXPECT_EQ(queues[0].substr(0, 8), "queue=0;");
      EXPECT_EQ(queues[1].substr(0, 8), "queue=1;");
      EXPECT_EQ(Read(ReadFileBytes(Target())).frames.size(), 20u);
    } else {
      EXPECT_EQ(WaitForFailure(true), c.result);
      EXPECT_EQ(Calls().Error(), "Cordavex lost place in queue");
    }
    EXPECT_EQ(Calls().IsFileStarted().first, c.result);
    std::vector<std::string> expected = refused;
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    const std::vector<std::string> log = LogLines(Target());
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<long>(expected.size())), expected);
    Release();
    if (c.result != S_OK) {
      EXPECT_EQ(std::filesystem::file_size(Target()), 0u);
    }
    EXPECT_EQ(m_device->Stop(), 0);
  }
}

// A device found through DNS-SD whose control port refuses the connection for DESCRIBE.
TEST_F(Capture, AControlConnectionThatIsRefusedCannotConnect) {
  StartDevice("127.0.35.43", EvenClip(3));
  DeviceNetworkDefaultLimits().controlPort = 9;   // nobody listens there
  ASSERT_EQ(Calls().SetFile(u"<job><file path='Dev/DVCP0001'/></job>"), S_OK);
  ASSERT_EQ(Calls().Transport(TargetText()), S_OK);
  EXPECT_EQ(WaitForFailure(true), E_CAPTURE_CANNOT_CONNECT);
  EXPECT_EQ(Calls().Error(), "Cannot connect to Cordavex: 127.0.35.43:9 refused the connection");
  const std::vector<std::string> log = LogLines(Target());
  EXPECT_EQ(log, (std::vector<std::string>{"Starting queue wait", "Current Queue = 0", "Queue Value = 0",
                                            "Cannot connect to cordavex #2"}));
}

// A Transport queued behind a device that stays busy is terminated and released at once, whichever way it
// waits for the device's queue to move, with the waits at their full length: well before a wait would have run
// its course (half of it leaves room for the sanitizers on a loaded machine).
TEST_F(Capture, TerminateAndReleaseWhileQueuedDoNotWaitForTheQueue) {
  const WirelodeLimits full;   // 10 s between two looks at the queue
  SetCaptureLimits(full);
  const auto bound =
      std::chrono::milliseconds(std::min<DWORD>(full.textRecordWaitMs, full.resolveExtraWaitMs) / 2);
  for (bool byAddress : {false, true}) {
    SCOPED_TRACE(byAddress ? "by address" : "through DNS-SD");
    ASSERT_TRUE(HasTransport());
    const char* address = byAddress ? "127.0.35.44" : "127.0.35.45";
    StartDevice(address, EvenClip(3), {"--busy", "1000"});
    const std::string device = byAddress ? address : "Dev";
    // The event through which a client sees the wait, made before the capture starts as the engine makes it.
    const HANDLE queueWait = CreateEventA(nullptr, TRUE, FALSE, QueueWaitEventName(Target().string()).c_str());
    ASSERT_NE(queueWait, nullptr);
    ASSERT_EQ(Calls().SetFile(u"<job><file path='" + win32::Utf8ToWide(device) + u"/DVCP0001'/></job>"), S_OK);
    ASSERT_EQ(Calls().Transport(TargetText()), S_OK);
    // Refused, with a place: it waits for the device's queue to move, and says so.
    ASSERT_TRUE(WaitForLogLines(Target(), {"Queue Value = 0", "Waiting for text record change"}));
    EXPECT_EQ(WaitForSingleObject(queueWait, kWaitMs), WAIT_OBJECT_0);
    CloseHandle(queueWait);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Calls().Terminate(), S_OK);
    Release();
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    EXPECT_EQ(std::filesystem::file_size(Target()), 0u);
    EXPECT_EQ(m_device->Stop(), 0);
  }
}

// No wait without end: a device that takes PLAY and sends nothing, stalls after its first block, or leaves a
// request unanswered ends the capture with its failure; one that cues a while before its first block, or
// leaves only TEARDOWN unanswered, is recorded whole.
TEST_F(Capture, ADeviceThatLeavesTheCaptureWaitingEndsIt) {
  DeviceNetworkDefaultLimits().answerTimeoutMs = 300;
  DeviceNetworkDefaultLimits().firstDataTimeoutMs = 1600;
  const struct {
    const char* name;
    const char* address;
    std::vector<std::string> options;
    HRESULT hr;
    std::string error;   // "PORT": the simulator's control port
    size_t chunks;       // recorded
    const char* failRecord = nullptr;
  } cases[] = {
      {"a stall before the first block", "127.0.35.50", {"--stall-after", "0"}, E_FAIL,
       "Cordavex sent nothing (no data for 1.6 s after PLAY)", 0},
      {"a stall after the first block", "127.0.35.51", {"--stall-after", "1"}, E_CAPTURE_DISCONNECTED,
       "Cordavex stopped sending (no data for 0.4 s)", 1, "cnct"},
      // Two receive time-outs before the first block.
      {"a device that cues", "127.0.35.52", {"--cue", "800"}, S_OK, "", 10},
      {"DESCRIBE unanswered", "127.0.35.53", {"--silence-after", "DESCRIBE"}, E_CAPTURE_CANNOT_CONNECT,
       "Cannot connect to Cordavex: 127.0.35.53:PORT did not answer DESCRIBE within 0.3 s", 0},
      {"the queue place unanswered", "127.0.35.54", {"--busy", "1", "--silence-after", "GET_PARAMETER"},
       E_CAPTURE_CANNOT_CONNECT, "Cannot connect to Cordavex: 127.0.35.54:PORT did not answer GET_PARAMETER within 0.3 s",
       0},
      {"PLAY unanswered", "127.0.35.55", {"--silence-after", "PLAY"}, E_FAIL, "Cordavex did not answer PLAY within 1.6 s",
       0},
      {"TEARDOWN unanswered", "127.0.35.56", {"--silence-after", "TEARDOWN"}, S_OK, "", 10},
  };
  const KemuDeviceClip clip = EvenClip(10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(HasTransport());
    const size_t flushes = Flushes();
    StartDevice(c.address, clip, c.options);
    const std::string error = m_device->WithPort(c.error);
    ASSERT_EQ(Calls().SetFile(u"<job><file path='Dev/DVCP0001'/></job>"), S_OK);
    ASSERT_EQ(Calls().Transport(TargetText()), S_OK);
    if (c.hr == S_OK) {
      ASSERT_TRUE(WaitForFlushes(flushes + 1)) << m_debug.Text();
      EXPECT_EQ(Calls().IsFileStarted(), std::make_pair(S_OK, LONG(1)));
    } else {
      EXPECT_EQ(WaitForFailure(false), c.hr);
    }
    EXPECT_EQ(Calls().Error(), error);
    Release();   // the capture's end is written
    const Bytes target = ReadFileBytes(Target());
    if (c.chunks > 0 || c.hr == S_OK) {
      EXPECT_EQ(target, RecordedTarget(clip, 0, c.chunks, kSlot, c.failRecord ? c.failRecord : ""));
    } else if (!target.empty()) {
      EXPECT_TRUE(Read(target).frames.empty());
    }
    EXPECT_EQ(m_device->Stop(), 0);
  }
}

TEST(CaptureRequest, StreamPathsFollowTheClipAndTheJob) {
  std::string device, clip;
  const struct {
    const char* path;
    const char* device;
    const char* clip;
  } paths[] = {{"dev1/clips/DVCP7", "dev1", "DVCP7"}, {"dev1\\DN10x", "dev1", "DN10x"}, {"nopath", "nopath", "nopath"},
               {"a\\b/c", "a", "c"}};
  for (const auto& p : paths) {
    CCordavexSession::SplitRemotePath(p.path, &device, &clip);
    EXPECT_EQ(device, p.device) << p.path;
    EXPECT_EQ(clip, p.clip) << p.path;
  }
  EXPECT_EQ(CCordavexSession::RequestPath("x-dnxhd?type=DN10&channels=8&ext=KEMU&frame=A720", 0.0, 2.9),
            "x-dnxhd?type=DN10&channels=8&ext=KEMU&frame=A720&offset=0&preroll=2");
  EXPECT_EQ(CCordavexSession::RequestPath("p", -1.5, 1e30), "p&offset=-1&preroll=2147483647");

  CCaptureJob job;
  BSTR text = SysAllocString(u"<job><file path='Dev/DN10abc'/><label><anamorphic>true</anamorphic></label></job>");
  job.SetFile(text);
  SysFreeString(text);
  const USHORT port = DeviceNetworkDefaultLimits().controlPort;
  DeviceNetworkDefaultLimits().controlPort = 9;   // nobody answers there
  {
    CCordavexSession session(&job);
    session.Start(nullptr);
    EXPECT_EQ(session.StreamPath(), "");
    const std::string remote = "127.0.35.11/DN10abc";
    session.Start(&remote);
    EXPECT_EQ(session.StreamPath(), "x-dnxhd?type=DN10&channels=8&ext=KEMU&frame=A720");
  }
  DeviceNetworkDefaultLimits().controlPort = port;
}

}  // namespace
