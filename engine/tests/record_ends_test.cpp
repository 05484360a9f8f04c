// How a `zarn record` ends, as a user meets it against the device simulator: a signal, a device that is killed or
// stalls, a device faster than real time, a full disk, a target that is there already or cannot be made, a
// standard error that closes. Each with its exit status and one line, the target judged by the independent KEMU
// reader, and nothing left behind that the user did not ask for. Times are measured from the device's own
// report of PLAY and bounded with room for a loaded machine.
#include "record_fixture.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/ProcessExit.h"
#include "testsupport/SmallDisk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <regex>
#include <thread>

namespace {

using namespace zarn::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 30000.0 / 1001.0;
// How long a record may take to end after what ends it: the command's own reaction is well under a second.
constexpr double kEndBound = 3.0;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return std::to_string(signal);
  }
}

// A record as a second process, its standard error read line by line as it comes.
class CRecordRun {
 public:
  // The record leads a process group of its own, as a command a terminal runs does.
  explicit CRecordRun(const std::string& arguments)
      : m_process("/bin/sh", {"-c", "exec setsid " + ZarnProgram() + " record " + arguments + " 2>&1"}) {}

  // Reads until a progress line reports at least one frame written; false when the record ended first.
  bool WaitForFrames() {
    static const std::regex written("zarn record: ([0-9]+) frames written");
    for (std::string line; !(line = m_process.ReadLine()).empty();) {
      m_output += line + "\n";
      std::smatch match;
      if (std::regex_search(line, match, written) && std::stoul(match[1]) > 0) return true;
    }
    return false;
  }
  // Reads until a line holds text; false when the record ended first.
  bool WaitForLine(const std::string& text) {
    for (std::string line; !(line = m_process.ReadLine()).empty();) {
      m_output += line + "\n";
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Signal(int signal) { m_process.Signal(signal); }
  // A signal to the record's whole process group, as a terminal's Ctrl-C or hang-up sends it.
  void SignalGroup(int signal) { kill(-m_process.Pid(), signal); }
  pid_t Pid() const { return m_process.Pid(); }
  // Reads to the end; the exit status.
  int Finish() {
    for (std::string line; !(line = m_process.ReadLine()).empty();) m_output += line + "\n";
    return m_process.Wait();
  }
  const std::string& Output() const { return m_output; }

 private:
  CChildProcess m_process;
  std::string m_output;
};

class RecordEnds : public Record {
 protected:
  // The moment the device reports PLAY (the simulator runs with --report PLAY).
  Clock::time_point WaitForPlay() {
    for (std::string line; !(line = m_device->ReadLine()).empty();)
      if (line.rfind("PLAY ", 0) == 0) return Clock::now();
    ADD_FAILURE() << "the device reported no PLAY";
    return Clock::now();
  }
  std::string TargetArgument() const { return "--out '" + Target().string() + "'"; }
  // The video frames of the target, each the device's frame of its index: 0, 1, 2, ... without a gap.
  size_t ExpectFramesInOrder(const Clip& clip, KemuStreamEnd end, const std::string& failReason = {}) {
    KemuReadStream stream;
    const std::vector<uint32_t> sequences = RecordedFrames(ReadFileBytes(Target()), clip, &stream);
    for (size_t i = 0; i < sequences.size(); i++) EXPECT_EQ(sequences[i], i);
    EXPECT_EQ(stream.end, end);
    EXPECT_EQ(stream.failReason, failReason);
    return sequences.size();
  }
  void StopDevice() {
    EXPECT_EQ(m_device->Stop(), 0);
    m_device.reset();
  }

  struct SignalledRecord {
    int status = -1;
    std::string output;
    double signalledAt = 0;   // seconds from PLAY to the signal
    double took = 0;          // seconds from the signal to the end
    pid_t server = -1;        // the capture server, while it recorded
  };
  // A record of the clip from a device at real time, with the server's own settings, sent the signal once it has
  // written a frame: to its process group, as a terminal sends Ctrl-C and hang-ups, or to it alone.
  // A second signal, when given, follows the first after gapMs.
  SignalledRecord RecordUntilSignal(const std::string& address, const Clip& clip, const std::string& options,
                                    int signal, bool group, int second = 0, int gapMs = 0) {
    SignalledRecord result;
    fs::remove(Target());
    StartDevice(address, clip, "realtime", {"--report", "PLAY"});
    UseDefaultSettings();
    setenv("ZARN_COM_SERVER_IDLE_MS", "200", 1);   // a test may wait for the server's end
    CRecordRun record("Dev/DVCP0001 " + options + " " + TargetArgument());
    const Clock::time_point play = WaitForPlay();
    if (!record.WaitForFrames()) {
      ADD_FAILURE() << "no frame was written\n" << record.Output();
      return result;
    }
    result.server = ChildRunning(record.Pid(), fs::canonical(ZARN_WIRELODE).string());
    result.signalledAt = SecondsSince(play);
    const Clock::time_point signalled = Clock::now();
    const int signals[] = {signal, second};
    for (size_t i = 0; i < 2 && signals[i]; i++) {
      if (i > 0 && gapMs) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
      if (group)
        record.SignalGroup(signals[i]);
      else
        record.Signal(signals[i]);
    }
    result.status = record.Finish();
    result.took = SecondsSince(signalled);
    result.output = record.Output();
    std::cout << strsignal(signal) << (group ? " to the process group" : "") << " ended the record after "
              << result.took << " s\n";
    return result;
  }
  // The frames of a record ended by a signal: in order, at least one, none the device sent after the signal (a
  // fifth of a second leaves room for the signal's way to the server).
  size_t ExpectFramesBeforeTheSignal(const Clip& clip, const SignalledRecord& run) {
    const size_t frames = ExpectFramesInOrder(clip, KemuStreamEnd::ZeroHeader);
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, static_cast<size_t>((run.signalledAt + 0.2) * kRate) + 1);
    EXPECT_LT(run.took, kEndBound);
    return frames;
  }
};

// With --automation a signal is the recording's normal end, with the server's own settings: a success whose
// target holds the frames the device sent before the signal and none after it, soon after the signal. Ctrl-C and
// a hang-up reach the terminal's whole process group, the capture server the command started among it.
TEST_F(RecordEnds, AnAutomationRecordEndedByASignalIsASuccess) {
  // Ten seconds at real time; a slot of the target fills about every third of a second.
  const Clip clip = MakeClip(300, 100000);
  const struct {
    int signal;
    bool group;
    const char* address;
  } cases[] = {{SIGINT, true, "127.0.35.50"}, {SIGTERM, false, "127.0.35.51"}, {SIGHUP, true, "127.0.35.52"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    const SignalledRecord run = RecordUntilSignal(c.address, clip, "--automation", c.signal, c.group);
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t frames = ExpectFramesBeforeTheSignal(clip, run);
    EXPECT_NE(run.output.find("zarn record: recorded " + std::to_string(frames) + " frames into " +
                              Target().string() + "\n"),
              std::string::npos)
        << run.output;
    StopDevice();
  }
}

// An automation record keeps the device's frames from the first on, whenever it is stopped and whatever the device
// does after the stop: a record that the device's end of the clip ends first (sent as fast as the device can, so
// that its first frames come at once), one stopped while it waits for its turn, which records nothing, and one
// whose device goes on sending after the stop, which the record ends itself.
TEST_F(RecordEnds, AnAutomationRecordKeepsTheFramesFromTheFirstWheneverItIsStopped) {
  enum class Stop { Never, WhileWaiting, AfterFrames };
  const struct {
    const char* name;
    const char* address;
    Stop stop;
    const char* pace;
    std::vector<std::string> faults;
    int status;
    size_t frames;   // in the target; 0 for none, SIZE_MAX for those before the signal
  } cases[] = {
      {"the end of the clip", "127.0.62.10", Stop::Never, "fast", {}, 0, 40},
      {"a stop in the device's queue", "127.0.62.11", Stop::WhileWaiting, "fast", {"--busy", "1"}, 128 + SIGINT, 0},
      {"a device that ignores the stop", "127.0.62.12", Stop::AfterFrames, "realtime", {"--silence-after", "TEARDOWN"},
       0, SIZE_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Target());
    const Clip clip = MakeClip(c.stop == Stop::Never ? 40 : 300, 100000);
    StartDevice(c.address, clip, c.pace, c.faults);
    UseDefaultSettings("textRecordWaitMs=60000");
    setenv("ZARN_COM_SERVER_IDLE_MS", "200", 1);
    CRecordRun record("Dev/DVCP0001 --automation " + TargetArgument());
    if (c.stop == Stop::WhileWaiting) {
      ASSERT_TRUE(record.WaitForLine("waiting for a turn in the device's capture queue")) << record.Output();
      record.SignalGroup(SIGINT);
    } else if (c.stop == Stop::AfterFrames) {
      ASSERT_TRUE(record.WaitForFrames()) << record.Output();
      record.SignalGroup(SIGINT);
    }
    EXPECT_EQ(record.Finish(), c.status) << record.Output();
    if (c.frames == 0) {
      EXPECT_NE(record.Output().find("zarn record: " + Target().string() +
                                     ": interrupted by SIGINT: nothing was recorded\n"),
                std::string::npos)
          << record.Output();
      EXPECT_FALSE(fs::exists(Target()));
    } else {
      const size_t frames = ExpectFramesInOrder(clip, KemuStreamEnd::ZeroHeader);
      if (c.frames != SIZE_MAX) EXPECT_EQ(frames, c.frames);
      EXPECT_GE(frames, 1u);
      EXPECT_LT(frames, clip.videoPayloads.size() + (c.stop == Stop::Never));
      EXPECT_NE(record.Output().find("zarn record: recorded " + std::to_string(frames) + " frames into " +
                                     Target().string() + "\n"),
                std::string::npos)
          << record.Output();
    }
    StopDevice();
  }
}

// Without --automation a signal abandons the record: it exits with 128 + the signal's number as soon as the
// server stopped taking the device's frames, the target holds those that came before the signal, and the server
// writes nothing more into it. SIGPIPE sent by another process and SIGHUP do what SIGINT does.
TEST_F(RecordEnds, ASignalStopsTheRecordAtOnceAndKeepsTheFramesBeforeIt) {
  const Clip clip = MakeClip(300, 100000);
  const struct {
    int signal;
    bool group;
    const char* address;
  } cases[] = {{SIGINT, true, "127.0.35.53"}, {SIGHUP, true, "127.0.35.54"}, {SIGPIPE, false, "127.0.35.55"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    const SignalledRecord run = RecordUntilSignal(c.address, clip, "", c.signal, c.group);
    EXPECT_EQ(run.status, 128 + c.signal) << run.output;
    const Bytes kept = ReadFileBytes(Target());
    const size_t frames = ExpectFramesBeforeTheSignal(clip, run);
    EXPECT_NE(run.output.find("zarn record: " + Target().string() + ": interrupted by " + SignalName(c.signal) +
                              ": kept " + std::to_string(frames) + " frame" + (frames == 1 ? "" : "s") + " in " +
                              Target().string() + "\n"),
              std::string::npos)
        << run.output;
    // The server ends by itself, and has written nothing after the command ended.
    EXPECT_GT(run.server, 0);
    EXPECT_TRUE(ProcessEndsWithin(run.server, 15000));
    EXPECT_EQ(ReadFileBytes(Target()), kept);
    EXPECT_FALSE(fs::exists(Target().string() + ".debug"));
    StopDevice();
  }
}

// Signals after the first change nothing of what a record keeps, however soon they follow it: without
// --automation the record ends as the first signal ends it, with the frames recorded before it; with --automation
// it is a success as after one signal, the second only sparing the wait for the device's end at the stop. Neither
// leaves a log beside the target.
TEST_F(RecordEnds, SignalsAfterTheFirstKeepWhatTheFirstKeeps) {
  const Clip clip = MakeClip(300, 100000);
  const struct {
    const char* options;
    int first, second, gapMs;
    bool group;
    const char* address;
  } cases[] = {
      {"", SIGINT, SIGINT, 20, true, "127.0.35.65"},
      {"", SIGTERM, SIGTERM, 50, false, "127.0.35.66"},
      {"", SIGINT, SIGTERM, 400, true, "127.0.35.67"},
      {"--automation", SIGINT, SIGINT, 20, true, "127.0.35.68"},
      {"--automation", SIGTERM, SIGINT, 50, false, "127.0.35.69"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + SignalName(c.first) + " then " + SignalName(c.second) + " " +
                 std::to_string(c.gapMs) + " ms later");
    const SignalledRecord run = RecordUntilSignal(c.address, clip, c.options, c.first, c.group, c.second, c.gapMs);
    const bool automation = *c.options != '\0';
    EXPECT_EQ(run.status, automation ? 0 : 128 + c.first) << run.output;
    const size_t frames = ExpectFramesBeforeTheSignal(clip, run);
    const std::string line = automation ? "zarn record: recorded " + std::to_string(frames) + " frames into " +
                                              Target().string() + "\n"
                                        : "zarn record: " + Target().string() + ": interrupted by " +
                                              SignalName(c.first) + ": kept " + std::to_string(frames) +
                                              " frames in " + Target().string() + "\n";
    EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(Target().string() + ".debug"));
    EXPECT_GT(run.server, 0);
    EXPECT_TRUE(ProcessEndsWithin(run.server, 15000));
    StopDevice();
  }
}

// A device whose process ends mid-stream, with the server's own time-outs: the record ends at once with the lost
// device, and the target keeps every frame that came and the connection's fail record behind them.
TEST_F(RecordEnds, ADeviceThatIsKilledEndsTheRecordAtOnce) {
  const Clip clip = MakeClip(300, 4000);
  StartDevice("127.0.35.56", clip, "realtime", {"--report", "PLAY", "--close-after", "10"});
  UseDefaultSettings();
  CRecordRun record("Dev/DVCP0001 " + TargetArgument());
  const Clock::time_point play = WaitForPlay();
  EXPECT_EQ(record.Finish(), 1) << record.Output();
  // The device goes at its tenth frame, a third of a second after PLAY.
  const double took = SecondsSince(play) - 10 / kRate;
  std::cout << "the record ended " << took << " s after the device went\n";
  EXPECT_LT(took, kEndBound);
  EXPECT_NE(record.Output().find("zarn record: " + Target().string() + ": Cordavex disconnected (0x80042224); kept 10 "
                                 "frames in " + Target().string() + "\n"),
            std::string::npos)
      << record.Output();
  EXPECT_EQ(ExpectFramesInOrder(clip, KemuStreamEnd::FailRecord, "cnct"), 10u);
  StopDevice();
}

// A device that stops sending and keeps its connections open: the record ends after one receive time-out (the
// setting's), saying so once, and the target keeps the frames that came and the fail record.
TEST_F(RecordEnds, ADeviceThatStopsSendingEndsTheRecordAfterOneTimeOut) {
  const Clip clip = MakeClip(300, 4000);
  StartDevice("127.0.35.57", clip, "realtime", {"--report", "PLAY", "--silence-after", "10"});
  UseDefaultSettings("receiveTimeoutMs=3000");
  CRecordRun record("Dev/DVCP0001 " + TargetArgument());
  const Clock::time_point play = WaitForPlay();
  EXPECT_EQ(record.Finish(), 1) << record.Output();
  const double took = SecondsSince(play) - 10 / kRate;
  std::cout << "the record ended " << took << " s after the device's last frame\n";
  EXPECT_GE(took, 3.0 - 0.1);
  EXPECT_LT(took, 3.0 + 2.5);   // one time-out and room, not two
  const std::string line = "zarn record: " + Target().string() +
                           ": Cordavex stopped sending (no data for 3 s) (0x80042224); kept 10 frames in " +
                           Target().string() + "\n";
  const size_t at = record.Output().find(line);
  EXPECT_NE(at, std::string::npos) << record.Output();
  EXPECT_EQ(record.Output().find(line, at + 1), std::string::npos) << record.Output();
  EXPECT_EQ(record.Output().find("disconnected"), std::string::npos) << record.Output();
  EXPECT_EQ(ExpectFramesInOrder(clip, KemuStreamEnd::FailRecord, "cnct"), 10u);
  StopDevice();
}

// A device faster than real time, with the server's own ring and slots: every frame reaches the target, also the
// part of the 30 megabytes that arrive before the disk can have written them (a ring of 16 MB lost frames in
// about half of such records on a loaded machine; the capture's 32 MB none).
TEST_F(RecordEnds, ADeviceFasterThanRealTimeLosesNoFrame) {
  const Clip clip = MakeClip(100, 300000);
  for (const char* address : {"127.0.35.58", "127.0.35.59", "127.0.35.64"}) {
    SCOPED_TRACE(address);
    fs::remove(Target());
    StartDevice(address, clip, "fast");
    UseDefaultSettings();
    const Clock::time_point start = Clock::now();
    const CommandRun run = RecordCommand("Dev/DVCP0001");
    std::cout << "recorded " << clip.file.size() / 1e6 << " MB in " << SecondsSince(start) << " s\n";
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ExpectFramesInOrder(clip, KemuStreamEnd::ZeroHeader), clip.videoPayloads.size());
    StopDevice();
  }
}

// The target's disk fills: the record ends with the disk's cause, naming the target, which keeps the whole
// frames written.
TEST_F(RecordEnds, AFullDiskIsNamedAsTheCause) {
  const Clip clip = MakeClip(60, 100000);
  StartDevice("127.0.35.60", clip, "fast");
  UseDefaultSettings();
  const fs::path small = m_folder / "small";
  CSmallDisk disk(small, 3 << 20);
  const fs::path target = small / "target.kemu";
  const CommandRun run =
      RunCommand(disk.Command(ZarnProgram() + " record Dev/DVCP0001 --out '" + target.string() + "'"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  ASSERT_TRUE(fs::exists(target));
  KemuReadStream stream;
  const std::vector<uint32_t> sequences = RecordedFrames(ReadFileBytes(target), clip, &stream);
  EXPECT_NE(run.output.find("zarn record: cannot write " + target.string() + ": the disk is full (0x80070070); kept " +
                            std::to_string(sequences.size()) + " frames in " + target.string() + "\n"),
            std::string::npos)
      << run.output;
  EXPECT_GE(sequences.size(), 1u);
  EXPECT_LT(sequences.size(), clip.videoPayloads.size());
  for (size_t i = 0; i < sequences.size(); i++) EXPECT_EQ(sequences[i], i);
  EXPECT_FALSE(fs::exists(target.string() + ".debug"));
  fs::remove(target);
  StopDevice();
}

// A target that is there already is refused before the device is asked, and a target in a folder that does not
// exist too: exit 2, one line naming it, the file as it was.
TEST_F(RecordEnds, ATargetThatExistsOrCannotBeMadeIsRefusedBeforeTheDeviceIsAsked) {
  StartDevice("127.0.35.61", MakeClip(20, 1200), "fast", {"--report", "DESCRIBE"});
  UseLimits(kSlot);
  const Bytes before = {'k', 'e', 'e', 'p'};
  std::ofstream(Target(), std::ios::binary).write(reinterpret_cast<const char*>(before.data()), before.size());
  // A clip the device does not have: the old file is never at stake.
  CommandRun run = RecordCommand("Dev/IMX40001");
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("zarn record: cannot write " + Target().string() +
                            ": it exists, and a record does not write over a file\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFileBytes(Target()), before);

  const fs::path missing = m_folder / "missing" / "target.kemu";
  run = RunCommand(ZarnProgram() + " record Dev/DVCP0001 --out '" + missing.string() + "'");
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("zarn record: cannot write " + missing.string() + ": no such folder\n"), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  // Neither asked the device anything.
  EXPECT_EQ(m_device->Stop(), 0);
  for (std::string reported; !(reported = m_device->ReadLine()).empty();)
    EXPECT_NE(reported.rfind("DESCRIBE", 0), 0u) << reported;
  m_device.reset();
}

// A standard error that closes does not stop a record that can finish: the progress lines that cannot be
// written are dropped, and the target is complete.
TEST_F(RecordEnds, AClosedStandardErrorDoesNotStopTheRecord) {
  const Clip clip = MakeClip(30, 1200);
  StartDevice("127.0.35.62", clip, "fast");
  UseLimits(kSlot);
  // The reader of the pipe is gone before the record writes its first line.
  const CommandRun run =
      RunCommand("bash -c \"" + ZarnProgram() + " record Dev/DVCP0001 --out '" + Target().string() +
                 "' --markin 00:00:00:00 --markout 00:00:00:20 2>&1 | true; exit \\${PIPESTATUS[0]}\"");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ExpectFramesInOrder(clip, KemuStreamEnd::ZeroHeader), 20u);
  StopDevice();
}

// Nothing is left that the user did not ask for: no log beside the target unless ZARN_DEBUG asks for it, whether
// the record succeeds or fails, and no shared object of the queue's event once the record has ended.
TEST_F(RecordEnds, NothingIsLeftBehind) {
  const Clip clip = MakeClip(20, 1200);
  StartDevice("127.0.35.63", clip, "fast");
  UseLimits(kSlot);
  const auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_folder.Path()))
      if (entry.path().filename() != "clip.kemu" && entry.path().filename() != "dnssd" &&
          entry.path().filename().string().find("registry") == std::string::npos)
        names.push_back(entry.path().filename().string());
    for (const std::string& file : QueueEventFiles(Target())) names.push_back(file);
    return names;
  };
  // A success leaves the target alone; a clip the device lacks leaves nothing.
  CommandRun run = RecordCommand("Dev/DVCP0001");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(leftovers(), std::vector<std::string>{"target.kemu"});
  fs::remove(Target());
  run = RecordCommand("Dev/IMX40001");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // Asked for, the log is there.
  setenv("ZARN_DEBUG", "1", 1);
  run = RecordCommand("Dev/DVCP0001");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::exists(Target().string() + ".debug"));
  StopDevice();
}

}  // namespace
