// `zarn convert` interrupted by a signal: the job fails as it would on an error, and leaves the existing movie.
#include "convert_e2e_fixture.h"

#include "testsupport/ChildProcess.h"

#include <fstream>
#include <iterator>

#include <signal.h>

namespace converttest {
namespace {

// SIGINT and SIGTERM in the middle of a job end it as a failure: one line, 128 + the signal, no temporary movie
// left, the existing movie as it was.
TEST_F(ConvertTest, ASignalMidJobLeavesNoTemporaryMovieAndTheExistingOne) {
  // An encoding job of 150 frames runs for seconds: long enough to be interrupted after its first progress line.
  const FfmpegFrames dnxhd = MakeFfmpegFrames(FfmpegVideo::DnxHd1080, 5, m_folder.Path());
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(dnxhd.track);
  for (size_t i = 0; i < 150; ++i) builder.AddVideoFrame(dnxhd.frames[i % dnxhd.frames.size()]);
  const fs::path kemu = m_folder / "long.kemu";
  builder.WriteFile(kemu);
  const std::string old = Out("existing.mov");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    { std::ofstream(old, std::ios::trunc) << "the user's old movie"; }
    CChildProcess job("/bin/sh", {"-c", "exec " + ZarnProgram() + " convert '" + kemu.string() + "' --out '" + old +
                                            "' --codec DNxHD 2>&1"});
    std::string output, line;
    // The job runs once it reports progress (non-terminal output: a line a second).
    while (!(line = job.ReadLine()).empty() && line.find(" frames,") == std::string::npos) output += line + "\n";
    ASSERT_NE(line, "") << output;
    job.Signal(signal);
    while (!(line = job.ReadLine()).empty()) output += line + "\n";
    EXPECT_EQ(job.Wait(), 128 + signal) << output;
    EXPECT_NE(output.find(std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM")),
              std::string::npos)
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
