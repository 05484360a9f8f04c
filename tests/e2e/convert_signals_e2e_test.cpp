// `zarn convert` interrupted by a signal: the job fails as it would on an error, and leaves the existing movie.
#include "convert_e2e_fixture.h"

#include "testsupport/ChildProcess.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>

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
  const std::unique_ptr<void, decltype(&CloseHandle)> recorder(
      CreateFileA(kemu.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr),
      &CloseHandle);
  ASSERT_NE(recorder.get(), INVALID_HANDLE_VALUE);
  // Patience for about a day: only the signal ends the job.
  SetZarnSetting("decode.read_retry.num", 1000000);
  SetZarnSetting("decode.read_retry.timeout", 100);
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

}  // namespace
}  // namespace converttest
