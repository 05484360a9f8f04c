// What a `zarn extract` that fails leaves: nothing it made when it had nothing to keep, what was in the folder
// before as it was, and the frames that came before a failure mid-way.
#include "convert_e2e_fixture.h"

#include "testsupport/KemuStreamReader.h"

#include <fstream>
#include <set>

namespace converttest {
namespace {

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(ConvertTest, AFailedExtractLeavesWhatWasThereAndNothingItMade) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Pal, 2, 0, "pal.kemu");
  // A capture without a frame, one whose writer failed before its first frame, and one that failed after two.
  const fs::path empty = m_folder / "empty.kemu", failed = m_folder / "failed.kemu", cut = m_folder / "cut.kemu";
  CKemuStreamBuilder().AddVideoTrack(clip.video.track).WriteFile(empty);
  CKemuStreamBuilder().AddVideoTrack(clip.video.track).AddFailRecord("cnct").WriteFile(failed);
  CKemuStreamBuilder()
      .AddVideoTrack(clip.video.track)
      .AddVideoFrame(clip.video.frames[0])
      .AddVideoFrame(clip.video.frames[1])
      .AddFailRecord("cnct")
      .WriteFile(cut);
  // A folder of the user's, with a file of its own and one of an earlier extract.
  const fs::path mine = m_folder / "mine";
  fs::create_directory(mine);
  { std::ofstream(mine / "notes.txt") << "the user's notes"; }
  { std::ofstream(mine / "blank.txt") << "an earlier extract"; }
  { std::ofstream(m_folder / "a-file") << "not a folder"; }
  const struct {
    const char* name;
    fs::path input, out;
    std::string line;
    std::set<std::string> left;   // in the folder afterwards; none: the folders made are gone
  } cases[] = {
      {"no frame, new folders", empty, m_folder / "new" / "files", "the capture holds no whole frame\n", {}},
      {"no frame, the user's folder", failed, mine, "Cordavex disconnected (0x80042224)\n", {"blank.txt", "notes.txt"}},
      {"the output is a file", clip.path, m_folder / "a-file",
       "zarn extract: cannot write " + Out("a-file") + ": it is a file, not a folder\n", {}},
      // The line says what the folder keeps.
      {"two frames, then the failure", cut, m_folder / "cut",
       "Cordavex disconnected (0x80042224); kept 2 frames in " + Out("cut") + "\n",
       {"blank.txt", "mediatypes.txt", "video.raw", "video.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandRun run =
        RunCommand(ZarnProgram() + " extract '" + c.input.string() + "' --out '" + c.out.string() + "'");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    if (c.left.empty()) {
      EXPECT_FALSE(fs::exists(m_folder / "new"));
    } else if (fs::is_directory(c.out)) {
      EXPECT_EQ(Names(c.out), c.left);
    } else {
      ADD_FAILURE() << c.out << " is no folder";
    }
  }
  EXPECT_EQ(ReadFileBytes(mine / "notes.txt"), ToBytes("the user's notes"));
  EXPECT_EQ(ReadFileBytes(m_folder / "a-file"), ToBytes("not a folder"));
  EXPECT_EQ(ReadFileBytes(m_folder / "cut" / "video.raw").size(),
            clip.video.frames[0].size() + clip.video.frames[1].size());
}

}  // namespace
}  // namespace converttest
