// `zarn convert` interrupted by a signal: the job fails as it would on an error, and leaves the existing movie.
#include "convert_e2e_fixture.h"

#include "testsupport/ChildProcess.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <signal.h>

namespace converttest {
namespace {

// SIGINT, SIGTERM, SIGHUP (a closed terminal) and a SIGPIPE sent by another process in the middle of a job end it
// as a failure: one line, 128 + the signal, no temporary movie left, the existing movie as it was.
TEST_F(ConvertTest, ASignalMidJobLeavesNoTemporaryMovieAndTheExistingOne) {
  // A capture still being recorded: the test holds the file open for writing, so Kemusource waits for frames that
  // never come, and the job is still running whenever the signal arrives, however fast it encodes what is there.
  const FfmpegFrames dnxhd = MakeFfmpegFrames(FfmpegVideo::DnxHd1080, 5, m_folder.Path());
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(dnxhd.track);
  for (const Bytes& frame : dnxhd.frames) builder.AddVideoFrame(frame);
  const fs::path kemu = m_folder / "growing.kemu";
  builder.WriteFile(kemu);
  // Only the signal ends the job.
  const RecorderHandle recorder = HoldAsRecorder(kemu);
  ASSERT_NE(recorder.get(), INVALID_HANDLE_VALUE);
  const std::string old = Out("existing.mov");
  const struct {
    int number;
    const char* name;
  } kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}};
  for (const auto& [signal, name] : kSignals) {
    SCOPED_TRACE(signal);
    { std::ofstream(old, std::ios::trunc) << "the user's old movie"; }
    CChildProcess job("/bin/sh", {"-c", "exec " + ZarnProgram() + " convert '" + kemu.string() + "' --out '" + old +
                                            "' --codec DNxHD 2>&1"});
    std::string output, line;
    // The job runs once it reports progress (non-terminal output: a line a second).
    while (!(line = job.ReadLine()).empty() && line.find(" frames,") == std::string::npos) output += line + "\n";
    ASSERT_NE(line, "") << output;
    job.Signal(signal);
    if (!job.EndsWithin(60000)) {
      job.Kill();
      ADD_FAILURE() << "the job went on for a minute after the signal";
    }
    while (!(line = job.ReadLine()).empty()) output += line + "\n";
    EXPECT_EQ(job.Wait(), 128 + signal) << output;
    EXPECT_NE(output.find(std::string("interrupted by ") + name), std::string::npos)
        << output;
    std::ifstream kept(old);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
              "the user's old movie");
    for (const auto& entry : fs::directory_iterator(m_folder.Path()))
      EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
  }
}

// The position of the file the process reads through its own descriptor for path, -1 while it has none open.
long long ReadPosition(pid_t pid, const fs::path& path) {
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  long long position = -1;
  for (const auto& entry : fs::directory_iterator(fds, ec)) {
    if (fs::read_symlink(entry.path(), ec) != path) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
    std::string field;
    long long pos = 0;
    if (info >> field >> pos && field == "pos:") position = std::max(position, pos);
  }
  return position;
}

// Opening a capture walks through the damage before its first frame, and waits there for the first frame for up to
// ten seconds: a signal during that walk ends convert and extract at once, as it does later in the job. The capture
// is still being recorded and holds nothing whole behind its stream header, so only the signal ends the walk.
TEST_F(ConvertTest, ASignalDuringTheWalkBeforeTheFirstFrameEndsTheJobAtOnce) {
  KemuVideoTrackDesc video;
  video.codec = "dvcn";
  video.width = 720;
  video.height = 480;
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(video);
  Bytes bytes = builder.Build();
  // Bytes that are no frame, more than one block of the reader.
  uint32_t state = 1;
  for (int i = 0; i < (3 << 20); ++i) {
    state = state * 1664525u + 1013904223u;
    bytes.push_back(static_cast<uint8_t>(state >> 24));
  }
  const fs::path kemu = m_folder / "damaged-start.kemu";
  {
    std::ofstream file(kemu, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const RecorderHandle recorder = HoldAsRecorder(kemu);
  ASSERT_NE(recorder.get(), INVALID_HANDLE_VALUE);
  const std::string movie = Out("existing.mov"), folder = Out("extracted");
  const std::string kept = "; " + movie + " is left as it was";
  const struct {
    const char* command;
    std::string arguments, ending;
    int signal;
    const char* name;
  } kCases[] = {
      {"convert", "--out '" + movie + "' --codec 'DVCPRO Direct Convert'", "the job was stopped" + kept, SIGINT,
       "SIGINT"},
      {"convert", "--out '" + movie + "' --codec 'DVCPRO Direct Convert'", "the job was stopped" + kept, SIGTERM,
       "SIGTERM"},
      {"extract", "--out '" + folder + "'", "nothing was read; no files were kept", SIGINT, "SIGINT"},
      {"extract", "--out '" + folder + "'", "nothing was read; no files were kept", SIGTERM, "SIGTERM"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.name);
    { std::ofstream(movie, std::ios::trunc) << "the user's old movie"; }
    CChildProcess job("/bin/sh", {"-c", "exec " + ZarnProgram() + " " + c.command + " '" + kemu.string() + "' " +
                                            c.arguments + " 2>&1"});
    // In the walk once the reader has read two of the three megabytes of damage (it reads on to the end of the data
    // and waits there for the recorder, going back to the start of a block cut short between its tries).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (ReadPosition(job.Pid(), kemu) < (2 << 20) && !job.EndsWithin(0) &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(job.EndsWithin(0)) << job.ReadLine();
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the reader never read into the damage";
    job.Signal(c.signal);
    const auto signalled = std::chrono::steady_clock::now();
    if (!job.EndsWithin(60000)) {
      job.Kill();
      ADD_FAILURE() << "the job went on for a minute after the signal";
    }
    // Well before the ten seconds the reader would wait for a first frame, however loaded the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
    std::string output, line;
    while (!(line = job.ReadLine()).empty()) output += line + "\n";
    EXPECT_EQ(job.Wait(), 128 + c.signal) << output;
    EXPECT_EQ(output, "zarn " + std::string(c.command) + ": " + kemu.string() + ": interrupted by " + c.name + ": " +
                          c.ending + "\n");
    std::ifstream old(movie);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>()),
              "the user's old movie");
    EXPECT_FALSE(fs::exists(folder));
    for (const auto& entry : fs::directory_iterator(m_folder.Path()))
      EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace converttest
