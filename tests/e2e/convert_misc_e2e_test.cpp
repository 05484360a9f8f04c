// `zarn convert` as a user meets it: the movie's timecode from the source or the job's label, the sample clip, fast
// start, a quiet good job, the writer's registration and the list of codecs.
#include "convert_e2e_fixture.h"

#include "FCPEncoder.h"

#include "testsupport/RegisteredFilters.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace converttest {
namespace {

// The timecode label: the engine makes one from the source's first frame, or hands over the job document's own.
// At 25 frames/s, where the label's frame count is not the movie's (it is taken before the source connects).
TEST_F(ConvertTest, TheTimecodeLabelSetsTheMoviesTimecode) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Pal, 2, KemuTimecodeWord(10, 0, 0, 0), "pal.kemu");
  const auto job = [&](const std::string& name, const std::string& label) {
    const fs::path path = m_folder / name;
    std::ofstream(path) << "<job><file path=\"" << clip.path.string() << "\"/>" << label << "</job>";
    return "'" + path.string() + "'";
  };
  const std::string timecodeLabel = "<label uuid=\"{1F3C112C-744A-4763-8914-1B1B622B5E86}\">";
  // Frames whose metadata blob Kemusource delivers in place of their timecode word: the writer reads the blob's
  // timecode, and the engine makes no label that would override it.
  CKemuStreamBuilder withBlob;
  withBlob.AddVideoTrack(clip.video.track);
  const Bytes blob = CMetadataBlobBuilder().AddTime(5, 0, 0, 0, false).Build();
  for (const Bytes& frame : clip.video.frames)
    withBlob.AddVideoFrame(frame, KemuTimecodeWord(10, 0, 0, 0), {KemuPair{ToBytes("meta_atom"), blob}});
  withBlob.WriteFile(m_folder / "blob.kemu");
  std::ofstream(m_folder / "zero-blob.xml") << "<job><file path=\"blob.kemu\"/>" << timecodeLabel
                                            << "<timecode>00:00:00:00</timecode></label></job>";
  // Frame headers longer than the engine reads at once: it still finds the first frame's timecode and counts
  // every frame.
  CKemuStreamBuilder longHeaders;
  longHeaders.AddVideoTrack(clip.video.track);
  for (const Bytes& frame : clip.video.frames)
    longHeaders.AddVideoFrame(frame, KemuTimecodeWord(10, 0, 0, 0), {MakePair("note", std::string(3000, 'n'))});
  longHeaders.WriteFile(m_folder / "long.kemu");
  struct Case {
    const char* name;
    std::string input;
    const char* timecode;     // as ffprobe shows it
    const char* labelText;    // the label text the writer reports taking; none: it reports none
  } const cases[] = {
      {"made from the source", "'" + clip.path.string() + "'", "10:00:00:00", "Timecode string: 10:00:00:00"},
      {"the job's own", job("own.xml", timecodeLabel + "<timecode>02:00:00:00</timecode></label>"), "02:00:00:00",
       "Timecode string: 02:00:00:00"},
      // A label of another kind (a capture's marks) leaves the timecode to the source's.
      {"another kind", job("marks.xml", "<label><markin>00:00:01:00</markin></label>"), "10:00:00:00",
       "Timecode string: 10:00:00:00"},
      {"none over a metadata blob", "'" + Out("blob.kemu") + "'", "05:00:00:00", nullptr},
      // A start at 00:00:00:00 counts as none: the source's timecode is used, from its first frame or its blob.
      {"a start at 00:00:00:00", job("zero.xml", timecodeLabel + "<timecode>00:00:00:00</timecode></label>"),
       "10:00:00:00", "Timecode string: 10:00:00:00"},
      {"a start at 00:00:00:00 over a metadata blob",
       "'" + (m_folder / "zero-blob.xml").string() + "'", "05:00:00:00", "Timecode string: 00:00:00:00"},
      {"made from long frame headers", "'" + Out("long.kemu") + "'", "10:00:00:00", "Timecode string: 10:00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = Out("label.mov");
    const CommandRun run = RunCommand("ZARN_DEBUG=1 " + ZarnProgram() + " convert " + c.input + " --out '" + movie +
                                      "' --codec 'DVCPRO Direct Convert'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find(c.labelText ? c.labelText : "Timecode string:") != std::string::npos, !!c.labelText)
        << run.output;
    EXPECT_NE(run.output.find("2/2 frames"), std::string::npos) << run.output;
    const ProbedMovie probed = ProbeMovie(movie);
    ASSERT_EQ(probed.data.size(), 1u);
    EXPECT_EQ(probed.data[0]["tags.timecode"], c.timecode);
  }
}

// A good job prints its progress and its last line only: what the codec library says goes to the debugger
// output, shown with ZARN_DEBUG, and the codecs get values they do not complain about.
TEST_F(ConvertTest, AGoodJobPrintsOnlyProgressAndItsLastLine) {
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  const Clip clip = MakeClip(FfmpegVideo::ProRes422Sd, 3, KemuTimecodeWord(1, 0, 0, 0, true), "prores.kemu");
  const std::string arguments = "'" + clip.path.string() + "' --out '" + Out("quiet.mov") +
                                "' --codec DV --profile 'NTSC (720 x 480)' --audio aac";
  const CommandRun run = Convert(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      EXPECT_EQ(line.rfind("zarn convert: ", 0), 0u) << line;
    }
  }
  // With ZARN_DEBUG the codec library's own messages show, and the ProRes decoder knows its profile.
  const CommandRun debug = RunCommand("ZARN_DEBUG=1 " + ZarnProgram() + " convert " + arguments);
  ASSERT_EQ(debug.exitCode, 0) << debug.output;
  EXPECT_NE(debug.output.find("[aac"), std::string::npos) << debug.output;
  EXPECT_EQ(debug.output.find("Unknown prores profile"), std::string::npos) << debug.output;
  EXPECT_EQ(debug.output.find("picture resolution change"), std::string::npos) << debug.output;
}

// The README's main command: the sample clip is made at first use and converted by DNxHD Direct Convert.
TEST_F(ConvertTest, ConvertsTheSampleClip) {
  const std::string movie = Out("sample.mov");
  const CommandRun run = Convert("--sample --out '" + movie + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::exists(m_folder / "cache" / "zarn" / "sample.kemu"));
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  EXPECT_EQ(probed.video[0]["codec_tag_string"], "AVdn");
  EXPECT_EQ(probed.video[0].packets.size(), 30u);
  EXPECT_EQ(probed.audio.size(), 2u);
  ASSERT_EQ(probed.data.size(), 1u);
  EXPECT_EQ(probed.data[0]["tags.timecode"], "01:00:00;00");
  // Progress ended with the whole clip.
  EXPECT_NE(run.output.find("zarn convert: 30/30 frames"), std::string::npos) << run.output;
}

// --fast-start: the movie resource comes before the media data, for players that read as they download.
TEST_F(ConvertTest, FastStartPutsTheMovieResourceFirst) {
  const Clip clip = MakeClip(FfmpegVideo::ProRes422Small, 2, KemuTimecodeWord(1, 0, 0, 0, true), "prores.kemu");
  const auto topAtoms = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> atoms;
    uint8_t header[8];
    for (uint64_t at = 0;
         file.seekg(static_cast<std::streamoff>(at)) && file.read(reinterpret_cast<char*>(header), 8);) {
      uint64_t size = uint64_t(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
      atoms.emplace_back(reinterpret_cast<char*>(header + 4), 4);
      uint8_t large[8];
      if (size == 1 && file.read(reinterpret_cast<char*>(large), 8)) {   // a 64-bit size follows the type
        size = 0;
        for (uint8_t b : large) size = size << 8 | b;
      }
      if (size < 8) break;
      at += size;
    }
    return atoms;
  };
  for (const bool fastStart : {false, true}) {
    SCOPED_TRACE(fastStart ? "fast start" : "plain");
    const std::string movie = Out(fastStart ? "fast.mov" : "plain.mov");
    const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie +
                                   "' --codec 'Apple ProRes422 Direct Convert'" + (fastStart ? " --fast-start" : ""));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> atoms = topAtoms(movie);
    const auto moov = std::find(atoms.begin(), atoms.end(), "moov"),
               mdat = std::find(atoms.begin(), atoms.end(), "mdat");
    ASSERT_NE(moov, atoms.end());
    ASSERT_NE(mdat, atoms.end());
    EXPECT_EQ(moov < mdat, fastStart);
    EXPECT_EQ(ProbeMovie(movie).video.at(0).packets.size(), 2u);
  }
}

std::string WriterClassKey() { return "CLSID\\" + com::GuidToString(CLSID_Reelscribe) + "\\InprocServer32"; }

// `zarn register` lists the writer in the product's category, where automatic graph building never picks it,
// and its class where the engine creates it.
TEST_F(ConvertTest, RegistersTheWriterInTheProductCategory) {
  const std::string module = fs::canonical(BuildModule("libreelscribe.so")).string();
  EXPECT_EQ(ClassesRootValue(WriterClassKey()), module);
  const auto writers = [] {
    std::vector<RegisteredFilter> found;
    for (const RegisteredFilter& filter : CategoryFilters(CLSID_ZarnServerCategory))
      if (filter.name == u"Reelscribe") found.push_back(filter);
    return found;
  };
  ASSERT_EQ(writers().size(), 1u);
  EXPECT_EQ(writers()[0].instance, u"Reelscribe");
  EXPECT_EQ(writers()[0].dwMerit, static_cast<DWORD>(MERIT_DO_NOT_USE));
  const CommandRun unregistered = RunCommand(ZarnProgram() + " register --unregister '" + module + "'");
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.output;
  EXPECT_TRUE(writers().empty());
  EXPECT_EQ(ClassesRootValue(WriterClassKey()), "<missing>");
}

TEST_F(ConvertTest, ListsTheWritersCodecsAndProfiles) {
  const CommandRun run = Convert("--list");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const char* line : {"DNxHD Direct Convert", "Apple ProRes422 Direct Convert", "DVCPRO HD\n",
                           "    HD 1080i 29.97 (1920 x 1080)     1920x1080 29.97 interlaced",
                           "    PAL (720 x 608)                  720x608 25 interlaced",
                           // The table's rate of its 23.976 profiles is 23.98, which stands for 24000/1001.
                           "    HD 1080p 23.976 (1920 x 1080)    1920x1080 23.976 progressive",
                           "    HD 720 24p (1280 x 720)          1280x720 23.976 progressive"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  EXPECT_EQ(run.output.find(" 23.98 "), std::string::npos) << run.output;
  // MPEG-4 and AAC are offered only with their setting.
  EXPECT_EQ(run.output.find("AAC"), std::string::npos);
}

}  // namespace
}  // namespace converttest
