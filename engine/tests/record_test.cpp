// `zarn record` from the device simulator through the registered Wirelode server, as the engine records a
// capture: the target checked byte for byte by the independent KEMU reader, Kemusource following the target
// while it grows (`zarn extract` started before the capture ends), and a failure named in one line.
#include "record_fixture.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/KemuStreamReader.h"
#include "testsupport/ProcessExit.h"
#include "testsupport/ZarnExtract.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace zarn::test;

TEST_F(Record, TheTargetHoldsTheHeaderThePayloadsAndThePaddingByteForByte) {
  const Clip clip = MakeClip(60, 1200);
  StartDevice("127.0.35.21", clip, "fast");
  UseLimits(kSlot);
  const CommandRun run = RunCommand(ZarnProgram() + " record Dev/DVCP0001 --out '" + Target().string() +
                                    "' --markin 00:00:00:10 --markout 00:00:01:10");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("recorded 30 frames into " + Target().string()), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("frames written"), std::string::npos) << run.output;

  const Bytes target = ReadFileBytes(Target());
  EXPECT_EQ(target, RecordedTarget(clip, 10, 40, kSlot));
  KemuReadStream stream;
  std::string why;
  ASSERT_TRUE(ReadKemuStream(target, &stream, &why)) << why;
  EXPECT_EQ(stream.end, KemuStreamEnd::ZeroHeader);
  ASSERT_EQ(stream.frames.size(), 60u);
  EXPECT_EQ(stream.frames.front().sequence, 10u);
  EXPECT_EQ(stream.frames.back().sequence, 39u);
}

TEST_F(Record, ExtractStartedBeforeTheCaptureEndsGetsEveryFrame) {
  // Frames of a DV rate, so that Kemusource's reads of a megabyte find it soon.
  const Clip clip = MakeClip(300, 40000);
  StartDevice("127.0.35.22", clip, "realtime");
  UseLimits(0x10000);
  SetZarnSetting("decode.read_retry.num", 1000);   // patience for a target that grows a slot at a time
  CChildProcess record(ZarnProgram(), {"record", "Dev/DVCP0001", "--out", Target().string(), "--automation"});
  // Recording: the target has its first slots.
  for (int i = 0; i < 2000 && (!std::filesystem::exists(Target()) || std::filesystem::file_size(Target()) < 0x20000);
       i++)
    Sleep(10);
  ASSERT_GE(std::filesystem::file_size(Target()), 0x20000u);

  CommandRun extract;
  std::thread reader([&] { extract = RunZarnExtract(Target(), m_folder / "out", false); });
  // Kemusource has opened the growing target once the extract has written the pins' media types.
  const std::filesystem::path types = m_folder / "out" / "mediatypes.txt";
  for (int i = 0; i < 2000 && (!std::filesystem::exists(types) || std::filesystem::file_size(types) == 0); i++)
    Sleep(10);
  record.Signal(SIGINT);
  EXPECT_EQ(record.Wait(), 0);
  reader.join();
  ASSERT_EQ(extract.exitCode, 0) << extract.output;

  KemuReadStream stream;
  std::string why;
  ASSERT_TRUE(ReadKemuStream(ReadFileBytes(Target()), &stream, &why)) << why;
  EXPECT_EQ(stream.end, KemuStreamEnd::ZeroHeader);
  Bytes recorded;
  size_t frames = 0;
  for (const KemuReadFrame& frame : stream.frames) {
    if (frame.type != "vide") continue;
    EXPECT_EQ(frame.payload, clip.videoPayloads[frame.sequence]) << frame.sequence;
    recorded.insert(recorded.end(), frame.payload.begin(), frame.payload.end());
    frames++;
  }
  EXPECT_GT(frames, 2u);
  EXPECT_LT(frames, clip.videoPayloads.size());
  EXPECT_EQ(SampleLines(m_folder / "out" / "video.txt").size(), frames);
  EXPECT_EQ(ReadFileBytes(m_folder / "out" / "video.raw"), recorded);
}

TEST_F(Record, AFailureEndsTheCommandWithTheCaptureErrorText) {
  // Nothing answers at this address: the capture cannot connect.
  setenv("ZARN_WIRELODE_LIMITS", "controlPort=9", 1);
  const CommandRun run =
      RunCommand(ZarnProgram() + " record 127.0.35.23/DVCP0001 --out '" + Target().string() + "'");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("zarn record: " + Target().string() + ": Cannot connect to Cordavex: 127.0.35.23:9 refused the connection (0x80042223)\n"),
            std::string::npos)
      << run.output;
  // Nothing was recorded: no empty target stays behind.
  EXPECT_FALSE(std::filesystem::exists(Target()));

  // Marks that are no timecodes, or that select nothing, are refused before any device is asked.
  for (const char* marks : {"--markin 10s --markout 1", "--markin 1:00 --markout 1:01",
                            "--markin 00:00:02:00 --markout 00:00:01:00", "--markin 00:00:01:00 --markout 00:00:01:00",
                            "--markin 00:00:01:00 --markout 00:61:00:00"}) {
    const CommandRun usage = RunCommand(ZarnProgram() + " record 127.0.35.23/DVCP0001 --out x.kemu " + marks);
    EXPECT_EQ(usage.exitCode, 2) << marks;
    EXPECT_NE(usage.output.find("usage: zarn record"), std::string::npos) << marks << "\n" << usage.output;
  }
}

// Marks of any form, two forms compared as times: the target holds the clip's frames between them, marks between
// which the clip has no frame end the record with a line that names them, and marks out of order are refused
// before the device is asked.
TEST_F(Record, MarksOfAnyFormSelectTheFramesBetweenThem) {
  const Clip clip = MakeClip(60, 1200, true);   // 01:00:00;00 to 01:00:01;29
  StartDevice("127.0.62.1", clip, "fast");
  UseLimits(kSlot);
  const struct {
    const char* markIn;
    const char* markOut;
    int exitCode;
    size_t first, end;   // the clip's frames the target holds
    const char* line;    // of a failure, after "zarn record: "; of a success, its warning ("" for none)
  } cases[] = {
      {"01:00:00;10", "01:00:01.0", 0, 10, 30, ""},
      {"01:00:00;00", "01:00:00.5", 0, 0, 15, ""},
      {"01:00:00.5", "01:00:01;00", 0, 15, 30, ""},
      {"01:00:00:10", "01:00:00;21", 0, 10, 21, ""},
      {"01:00:00:20", "01:00:00:21", 0, 20, 21, ""},
      // The clip's last frame is the one before the mark-out: the stream reached it.
      {"01:00:01;20", "01:00:02;00", 0, 50, 60, ""},
      // A mark-out past the clip's end: the frames there are, and a warning with the last timecode received.
      {"01:00:01;20", "01:00:05;00", 0, 50, 60,
       "the stream ended before the mark-out 01:00:05;00; the last timecode received was 01:00:01;29"},
      {"01:00:01;20", "01:00:02.5", 0, 50, 60,
       "the stream ended before the mark-out 01:00:02.5; the last timecode received was 01:00:01;29"},
      {"02:00:00;00", "02:00:01.0", 1, 0, 0,
       "TARGET: No frames received from Cordavex between the marks 02:00:00;00 and 02:00:01.0 (0x80004005)"},
      {"01:00:01.0", "01:00:00;10", 2, 0, 0, "the mark-in 01:00:01.0 is not before the mark-out 01:00:00;10"},
      {"00:00:10;00", "00:00:10.0", 2, 0, 0, "the mark-in 00:00:10;00 is not before the mark-out 00:00:10.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.markIn) + " to " + c.markOut);
    std::filesystem::remove(Target());
    const CommandRun run = RecordCommand(std::string("Dev/DVCP0001 --markin '") + c.markIn + "' --markout '" +
                                         c.markOut + "'");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    if (c.exitCode != 0) {
      std::string line = c.line;
      if (line.rfind("TARGET", 0) == 0) line.replace(0, 6, Target().string());
      EXPECT_NE(run.output.find("zarn record: " + line + "\n"), std::string::npos) << run.output;
      EXPECT_FALSE(std::filesystem::exists(Target()));
      continue;
    }
    if (*c.line)
      EXPECT_NE(run.output.find(std::string("zarn record: warning: ") + c.line + "\n"), std::string::npos)
          << run.output;
    else
      EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
    KemuReadStream stream;
    const std::vector<uint32_t> frames = RecordedFrames(ReadFileBytes(Target()), clip, &stream);
    ASSERT_EQ(frames.size(), c.end - c.first) << run.output;
    for (size_t i = 0; i < frames.size(); i++) EXPECT_EQ(frames[i], c.first + i);
    EXPECT_EQ(stream.end, KemuStreamEnd::ZeroHeader);
  }
}

// Command lines a record cannot use, refused before the device is asked: an option given twice, and marks for an
// automation record, which runs until it is stopped.
TEST_F(Record, AnOptionTwiceAndMarksOfAnAutomationRecordAreRefused) {
  const struct {
    const char* arguments;
    const char* line;
  } cases[] = {
      {"--out a.kemu --out b.kemu", "--out given twice"},
      {"--out a.kemu --automation --automation", "--automation given twice"},
      {"--out a.kemu --markin 00:00:01:00 --markin 00:00:02:00 --markout 00:00:03:00", "--markin given twice"},
      {"--out a.kemu --automation --markin 00:00:01:00 --markout 00:00:02:00",
       "--automation takes no marks: an automation record runs until it is stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CommandRun run =
        RunCommand("cd '" + m_folder.Path().string() + "' && " + ZarnProgram() + " record 127.0.62.9/DVCP0001 " +
                   c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output.rfind(std::string("zarn record: ") + c.line + "\nusage: zarn record ", 0), 0u) << run.output;
    EXPECT_FALSE(std::filesystem::exists(m_folder / "a.kemu"));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "b.kemu"));
  }
}

// How a record ends, each in its one line: a clip the device lacks at the device's first answer, without a pause
// to ask again and without a target; a device that goes away as a lost device, with the frames that came; a busy
// device after the wait its progress names, with every frame and its last progress line once.
TEST_F(Record, EachEndOfARecordIsOneLine) {
  struct Case {
    const char* name;
    const char* address;
    const char* remote;
    std::vector<std::string> faults;
    const char* limits;
    int exitCode;
    const char* line;   // after "zarn record: TARGET: " for a failure; a line the output holds for a success
    size_t frames;      // in the target; 0: no target
  };
  const Case cases[] = {
      {"a clip the device does not have", "127.0.35.27", "Dev/IMX40001", {}, ",textRecordWaitMs=600000", 1,
       "the device has no 40MB stream (404 Not Found) (0x80004005)", 0},
      {"a device that goes away", "127.0.35.28", "Dev/DVCP0001", {"--close-after", "7"}, "", 1,
       "Cordavex disconnected (0x80042224); kept 7 frames in TARGET", 7},
      {"a device busy once", "127.0.35.29", "Dev/DVCP0001", {"--busy", "1"}, ",textRecordWaitMs=3000", 0,
       "zarn record: waiting for a turn in the device's capture queue: the device is busy\n", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartDevice(c.address, MakeClip(20, 1200), "fast", c.faults);
    UseLimits(kSlot);
    setenv("ZARN_WIRELODE_LIMITS", (std::string(getenv("ZARN_WIRELODE_LIMITS")) + c.limits).c_str(), 1);
    // The server ends itself only five seconds after the end: the last state is not reported again meanwhile.
    setenv("ZARN_COM_SERVER_IDLE_MS", "5000", 1);
    const CommandRun run = RecordCommand(c.remote);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    std::string line = c.exitCode ? "zarn record: " + Target().string() + ": " + c.line + "\n" : c.line;
    if (const size_t at = line.find("TARGET"); at != std::string::npos) line.replace(at, 6, Target().string());
    EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
    if (c.frames == 0) {
      EXPECT_FALSE(std::filesystem::exists(Target()));
    } else {
      KemuReadStream stream;
      std::string why;
      ASSERT_TRUE(ReadKemuStream(ReadFileBytes(Target()), &stream, &why)) << why;
      size_t frames = 0;
      for (const KemuReadFrame& frame : stream.frames) frames += frame.type == "vide";
      EXPECT_EQ(frames, c.frames);
      const std::string last = "zarn record: " + std::to_string(c.frames) + " frames written";
      size_t reports = 0;
      for (size_t at = run.output.find(last); at != std::string::npos; at = run.output.find(last, at + 1)) ++reports;
      EXPECT_EQ(reports, 1u) << run.output;
    }
    EXPECT_EQ(m_device->Stop(), 0);
    m_device.reset();
    std::filesystem::remove(Target());
  }
}

// Ctrl-C and SIGTERM end a record as they end every command: 130 and 143, in one line, the target keeping the
// frames recorded before.
TEST_F(Record, ASignalEndsTheRecordWithTheSignalsExitStatus) {
  const Clip clip = MakeClip(300, 4000);
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    std::filesystem::remove(Target());
    StartDevice(signal == SIGINT ? "127.0.35.30" : "127.0.35.31", clip, "realtime");
    const std::string limits = "controlPort=" + std::to_string(m_device->Port()) + ",slotSize=65536";
    setenv("ZARN_WIRELODE_LIMITS", limits.c_str(), 1);
    CChildProcess record("/bin/sh", {"-c", "exec " + ZarnProgram() + " record Dev/DVCP0001 --out '" +
                                               Target().string() + "' 2>&1"});
    for (int i = 0; i < 2000 && (!std::filesystem::exists(Target()) || std::filesystem::file_size(Target()) < 0x20000);
         i++)
      Sleep(10);
    ASSERT_GE(std::filesystem::file_size(Target()), 0x20000u);
    record.Signal(signal);
    std::string output;
    for (std::string line; !(line = record.ReadLine()).empty();) output += line + "\n";
    EXPECT_EQ(record.Wait(), 128 + signal) << output;
    KemuReadStream stream;
    const size_t frames = RecordedFrames(ReadFileBytes(Target()), clip, &stream).size();
    EXPECT_GE(frames, 1u);
    EXPECT_NE(output.find("zarn record: " + Target().string() + ": interrupted by " +
                          (signal == SIGINT ? "SIGINT" : "SIGTERM") + ": kept " + std::to_string(frames) +
                          " frames in " + Target().string() + "\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(m_device->Stop(), 0);
    m_device.reset();
  }
}

// The device's error event without Content-Length: its text is the failure's line all the same, and the
// target ends with what came.
TEST_F(Record, ADeviceErrorTextWithoutALengthIsTheFailure) {
  StartDevice("127.0.35.24", MakeClip(20, 1200), "fast", {"--error-event-unsized", "Tape jammed"});
  UseLimits(kSlot);
  // The server ends itself after the device's end message: with its full idle time, the command polls the
  // failure before the server is gone, however loaded the machine.
  setenv("ZARN_COM_SERVER_IDLE_MS", "5000", 1);
  const CommandRun run = RecordCommand("Dev/DVCP0001");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("zarn record: " + Target().string() + ": Tape jammed (0x80004005); kept 20 frames in " +
                            Target().string() + "\n"),
            std::string::npos)
      << run.output;
  KemuReadStream stream;
  std::string why;
  ASSERT_TRUE(ReadKemuStream(ReadFileBytes(Target()), &stream, &why)) << why;
  EXPECT_EQ(stream.frames.size(), 40u);
}

// A busy device gives a place in its queue; a capture that looks again only after the device has passed its
// place over has lost it.
TEST_F(Record, ALostPlaceInTheQueueIsTheFailure) {
  StartDevice("127.0.35.25", MakeClip(5, 1200), "fast", {"--busy", "1", "--turn-timeout", "50"});
  const std::string limits = "controlPort=" + std::to_string(m_device->Port()) + ",textRecordWaitMs=500";
  setenv("ZARN_WIRELODE_LIMITS", limits.c_str(), 1);
  const CommandRun run = RecordCommand("127.0.35.25/DVCP0001");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("zarn record: " + Target().string() + ": Cordavex lost place in queue (0x80042225)\n"),
            std::string::npos)
      << run.output;
}

// A recording whose client is killed mid-capture: the server does not go on writing, it ends at once, long before
// the ten seconds of the clip have been served (half of them leave room for a loaded machine).
TEST_F(Record, TheServerEndsAtOnceWhenItsClientIsKilled) {
  const Clip clip = MakeClip(300, 4000);
  StartDevice("127.0.35.26", clip, "realtime");
  // The server's own waits: a data connection's silence counts only after ten seconds.
  const std::string limits = "controlPort=" + std::to_string(m_device->Port()) + ",slotSize=65536";
  setenv("ZARN_WIRELODE_LIMITS", limits.c_str(), 1);
  CChildProcess record(ZarnProgram(), {"record", "Dev/DVCP0001", "--out", Target().string()});
  for (int i = 0; i < 2000 && (!std::filesystem::exists(Target()) || std::filesystem::file_size(Target()) < 0x20000);
       i++)
    Sleep(10);
  ASSERT_GE(std::filesystem::file_size(Target()), 0x20000u);
  const pid_t server = ChildRunning(record.Pid(), std::filesystem::canonical(ZARN_WIRELODE).string());
  ASSERT_GT(server, 0);
  record.Kill();
  const long ms = WaitForProcessExit(server, 15000);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 5000);
  // The server wrote only part of the clip: it did not record on to the end.
  EXPECT_LT(std::filesystem::file_size(Target()), clip.file.size());
  // The queue's event, which the killed client held last, went with the server's end.
  EXPECT_EQ(QueueEventFiles(Target()), std::vector<std::string>());
}

}  // namespace
