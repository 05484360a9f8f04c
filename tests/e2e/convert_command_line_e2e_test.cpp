// What the engine's commands refuse before they write a byte, how signals and a closed standard error end a job,
// and the exit code of each kind of fault.
#include "convert_e2e_fixture.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/SmallDisk.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include <signal.h>
#include <unistd.h>

namespace converttest {
namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The names a failed or stopped job may have left in the folder: its hidden temporary movies.
std::vector<std::string> HiddenFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
  return names;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The input by its own name, a hard link or a symbolic link to it, or the KEMU file a job document names: an
// output that is any of them is refused with exit 2, and the input keeps every byte.
TEST_F(ConvertTest, NoCommandWritesOverItsInput) {
  const Clip clip = MakeClip(FfmpegVideo::DnxHd1080, 2, 0, "clip.kemu");
  const std::string original = ReadAll(clip.path);
  const fs::path hard = m_folder / "hard.mov", soft = m_folder / "soft.mov";
  fs::create_hard_link(clip.path, hard);
  fs::create_symlink(clip.path, soft);
  const fs::path job = m_folder / "job.xml";
  std::ofstream(job) << "<job><file path=\"clip.kemu\"/></job>";
  const std::string jobText = ReadAll(job);
  // A folder of an extract that holds the input under the name of one of its files.
  const fs::path dumps = m_folder / "dumps";
  fs::create_directory(dumps);
  fs::create_symlink(clip.path, dumps / "audio.wav");

  const std::string codec = " --codec 'DNxHD Direct Convert'";
  const struct {
    const char* name;
    std::string command;
    std::string line;
  } cases[] = {
      {"the same name", "convert " + Quoted(clip.path) + " --out " + Quoted(clip.path) + codec,
       "zarn convert: cannot write " + clip.path.string() + ": it is " + clip.path.string() + ", which the job reads"},
      {"a relative name of it", "convert " + Quoted(clip.path) + " --out " + Quoted(m_folder / "." / "clip.kemu") + codec,
       "which the job reads"},
      {"a hard link", "convert " + Quoted(clip.path) + " --out " + Quoted(hard) + codec,
       "zarn convert: cannot write " + hard.string() + ": it is " + clip.path.string() + ", which the job reads"},
      {"a symbolic link", "convert " + Quoted(clip.path) + " --out " + Quoted(soft) + codec,
       "zarn convert: cannot write " + soft.string() + ": it is " + clip.path.string() + ", which the job reads"},
      {"the KEMU file of a job document", "convert " + Quoted(job) + " --out " + Quoted(clip.path) + codec,
       "zarn convert: cannot write " + clip.path.string() + ": it is " + clip.path.string() + ", which the job reads"},
      {"the job document", "convert " + Quoted(job) + " --out " + Quoted(job) + codec,
       "zarn convert: cannot write " + job.string() + ": it is " + job.string() + ", which the job reads"},
      {"a file of an extract", "extract " + Quoted(clip.path) + " --out " + Quoted(dumps),
       "zarn extract: cannot write " + (dumps / "audio.wav").string() + ": it is " + clip.path.string() +
           ", which the job reads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandRun run = RunCommand(ZarnProgram() + " " + c.command);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(c.line + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(ReadAll(clip.path), original);
    EXPECT_EQ(ReadAll(job), jobText);
    EXPECT_TRUE(fs::is_symlink(soft));
    EXPECT_EQ(HiddenFiles(m_folder.Path()), std::vector<std::string>());
  }
}

// A standard error whose reader has gone (`zarn convert ... 2>&1 | head -1`) does not stop a job that can finish:
// the movie is written whole and the job ends with 0, its lines lost.
TEST_F(ConvertTest, AClosedStandardErrorDoesNotStopTheJob) {
  const Clip clip = MakeClip(FfmpegVideo::DnxHd1080, 40, KemuTimecodeWord(1, 0, 0, 0), "clip.kemu");
  const fs::path movie = m_folder / "out.mov";
  // A pipe whose only reader is closed before the job starts: its first line already meets a broken pipe.
  const fs::path script = m_folder / "broken-pipe.sh";
  std::ofstream(script) << "mkfifo '" << (m_folder / "fifo").string() << "'\n"
                        << "exec 4<>'" << (m_folder / "fifo").string() << "' 5>'" << (m_folder / "fifo").string()
                        << "'\nexec 4<&-\n"
                        << ZarnProgram() << " convert " << Quoted(clip.path) << " --out " << Quoted(movie)
                        << " --codec DNxHD 2>&5\necho \"exit $?\"\n";
  const CommandRun run = RunCommand("bash '" + script.string() + "'");
  EXPECT_EQ(run.output, "exit 0\n");
  const ProbedMovie probed = ProbeMovie(movie.string(), false);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0]["nb_frames"], "40");
  EXPECT_EQ(HiddenFiles(m_folder.Path()), std::vector<std::string>());
}

// A job document names its KEMU file relative to its own folder, wherever the command runs.
TEST_F(ConvertTest, AJobDocumentsRelativePathIsTakenFromItsFolder) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Pal, 2, KemuTimecodeWord(10, 0, 0, 0), "pal.kemu");
  fs::create_directory(m_folder / "jobs");
  const fs::path job = m_folder / "jobs" / "job.xml";
  std::ofstream(job) << "<job><file path=\"../pal.kemu\"/></job>";
  const std::string movie = Out("relative.mov");
  const CommandRun run =
      RunCommand("cd / && '" + fs::absolute(ZarnProgram()).string() + "' convert " + Quoted(job) + " --out '" + movie +
                 "' --codec 'DVCPRO Direct Convert'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const ProbedMovie probed = ProbeMovie(movie, false);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0]["nb_frames"], "2");
}

// One exit code per kind of fault: 2 for the command line and the settings it needs, 1 for what goes wrong while
// running; an option given twice is refused; the lines name codecs and causes, not GUIDs, modules or bare codes.
TEST_F(ConvertTest, ExitCodesAndLinesByKindOfFault) {
  const Clip prores = MakeClip(FfmpegVideo::ProRes422Small, 2, 0, "prores.kemu");
  const Clip imx = MakeClip(FfmpegVideo::Imx50Pal, 2, 0, "imx.kemu");
  const std::string in = Quoted(prores.path), out = " --out '" + Out("x.mov") + "'";
  const std::string codec = " --codec 'Apple ProRes422 Direct Convert'";
  const struct {
    const char* name;
    std::string arguments;
    int exitCode;
    std::string line;
  } cases[] = {
      {"AAC without its setting", "convert " + in + out + codec + " --audio aac", 2,
       "zarn convert: --audio aac: the writer offers AAC audio only when its setting fcp.encode.enable.mp4 is 1\n"},
      {"MPEG-4 without its setting", "convert " + in + out + " --codec 'MPEG-4 QuickTime Movie (.mov)'", 2,
       "fcp.encode.enable.mp4 is 1\n"},
      {"--codec twice", "convert " + in + out + " --codec DNxHD --codec DV", 2, "zarn convert: --codec given twice\n"},
      {"--out twice", "convert " + in + out + out + codec, 2, "zarn convert: --out given twice\n"},
      {"--fast-start twice", "convert " + in + out + codec + " --fast-start --fast-start", 2,
       "zarn convert: --fast-start given twice\n"},
      {"--sample twice", "convert --sample --sample" + out, 2, "zarn convert: --sample given twice\n"},
      {"extract --out twice", "extract " + in + " --out a --out b", 2, "zarn extract: --out given twice\n"},
      {"extract --decode twice", "extract " + in + " --decode --decode --out a", 2,
       "zarn extract: --decode given twice\n"},
      {"extract without --out", "extract " + in, 2, "zarn extract: no --out\n"},
      // An empty value is no value: said as what it is, not as an option left out.
      {"an empty --out", "convert " + in + " --out ''" + codec, 2, "zarn convert: --out \"\" names nothing to write\n"},
      {"an empty --codec", "convert " + in + out + " --codec ''", 2, "zarn convert: --codec \"\" names no codec\n"},
      {"an empty --profile", "convert " + in + out + " --codec DNxHD --profile ''", 2,
       "zarn convert: --profile \"\" names no profile\n"},
      {"extract to an empty --out", "extract " + in + " --out ''", 2,
       "zarn extract: --out \"\" names nothing to write\n"},
      {"a sample to an empty --out", "sample --out ''", 2, "zarn sample: --out \"\" names nothing to write\n"},
      {"a record to an empty --out", "record 127.0.62.9/DVCP0001 --out ''", 2,
       "zarn record: --out \"\" names nothing to write\n"},
      // --list lists every codec: an option it would ignore is refused.
      {"--list with --codec", "convert --list --codec DNxHD", 2,
       "zarn convert: --list takes no --codec: it lists every codec\n"},
      {"--list with an input", "convert " + in + " --list", 2,
       "zarn convert: --list takes no input: it lists every codec\n"},
      {"--list with --sample", "convert --sample --list", 2,
       "zarn convert: --list takes no --sample: it lists every codec\n"},
      // What a record lacks, as a capture says it.
      {"a record without arguments", "record", 2, "zarn record: no DEVICE/CLIP\n"},
      {"a record without a clip", "record 127.0.62.9 --out x.kemu", 2,
       "zarn record: the input is DEVICE/CLIP, not 127.0.62.9\n"},
      {"a record without --out", "record 127.0.62.9/DVCP0001", 2, "zarn record: no --out\n"},
      {"--unregister twice", "register --unregister --unregister", 2, "zarn register: --unregister given twice\n"},
      {"a missing input", "convert '" + Out("missing.kemu") + "'" + out + codec, 1,
       "zarn convert: " + Out("missing.kemu") + ": no such file\n"},
      {"a missing output folder", "convert " + in + " --out '" + Out("no/such/x.mov") + "'" + codec, 1,
       "zarn convert: cannot write " + Out("no/such/x.mov") + ": no such folder\n"},
      {"an extract under a file", "extract " + in + " --out '" + prores.path.string() + "/dir'", 1,
       "zarn extract: cannot write " + prores.path.string() + "/dir: no such folder\n"},
      {"an extract no decoder takes", "extract " + Quoted(imx.path) + " --decode --out '" + Out("imx") + "'", 1,
       "zarn extract: cannot decode the video: no decoder takes the source's MPEG-2 video\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandRun run = RunCommand(ZarnProgram() + " " + c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    for (const char* internal : {"{", "::", "Korbunpack", "Movunpack", "Centunpack", "Kemusource"})
      EXPECT_EQ(run.output.find(internal), std::string::npos) << internal << " in " << run.output;
  }
  // A list that cannot be written (a full disk) fails as a help text does.
  const CommandRun list = RunCommand("{ " + ZarnProgram() + " convert --list >/dev/full; }");
  EXPECT_EQ(list.exitCode, 1);
  EXPECT_EQ(list.output, "zarn convert: cannot write the list of codecs to standard output: No space left on device\n");
}

// A movie that no longer fits says so in one line that names it, without the writer's inner names, and says
// that it was deleted (a file-size limit fails the writes as a full disk does).
TEST_F(ConvertTest, AMovieThatDoesNotFitSaysTheDiskIsFull) {
  const Clip clip = MakeClip(FfmpegVideo::DnxHd1080, 10, KemuTimecodeWord(1, 0, 0, 0), "dnxhd.kemu");
  const std::string movie = Out("full.mov");
  const CommandRun run = RunCommand("trap '' XFSZ; prlimit --fsize=2000000 " + ZarnProgram() + " convert " +
                                    Quoted(clip.path) + " --out '" + movie + "' --codec 'DNxHD Direct Convert'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("zarn convert: cannot write " + movie +
                            ": the disk is full (0x80070070); the unfinished movie was deleted\n"),
            std::string::npos)
      << run.output;
  for (const char* internal : {"::", "QuickTime error", "was closed", clip.path.c_str()})
    EXPECT_EQ(run.output.find(internal), std::string::npos) << internal << " in " << run.output;
  EXPECT_FALSE(fs::exists(movie));
  EXPECT_EQ(HiddenFiles(m_folder.Path()), std::vector<std::string>());
}

// A sample that does not fit its disk says so in one line naming it, not in ffmpeg's words, whether ffmpeg's frames
// or the clip made of them filled the disk; nothing is left on the disk.
TEST_F(ConvertTest, ASampleThatDoesNotFitSaysTheDiskIsFull) {
  for (const size_t bytes : {size_t{1} << 20, size_t{40} << 20}) {
    SCOPED_TRACE(bytes);
    const fs::path small = m_folder / "small";
    CSmallDisk disk(small, bytes);
    const fs::path clip = small / "clip.kemu";
    const CommandRun run = RunCommand(disk.Command(ZarnProgram() + " sample --out '" + clip.string() + "'"));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output, "zarn sample: cannot write " + clip.string() + ": the disk is full (0x80070070)\n");
    EXPECT_TRUE(fs::is_empty(small));
  }
}

// An extract ends with one line saying what it wrote.
TEST_F(ConvertTest, AnExtractEndsWithWhatItWrote) {
  const Clip clip = MakeClip(FfmpegVideo::ProRes422Small, 3, 0, "clip.kemu");
  const fs::path dumps = m_folder / "dumps";
  const CommandRun run = RunCommand(ZarnProgram() + " extract " + Quoted(clip.path) + " --out " + Quoted(dumps));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const size_t last = run.output.rfind('\n', run.output.size() - 2);
  EXPECT_EQ(run.output.substr(last == std::string::npos ? 0 : last + 1),
            "zarn extract: wrote 3 frames into " + dumps.string() + "\n");
}

}  // namespace
}  // namespace converttest
