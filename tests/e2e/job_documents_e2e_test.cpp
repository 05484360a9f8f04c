// Job documents that `zarn convert` and `zarn extract` cannot carry out as they stand: both refuse each with the
// same one line that names the document, exit 1 (2 for a timecode label the job cannot use, as for a mark), and
// leave nothing behind (no movie, no folder of files); no document, however large, crowded or deep, stalls them.
#include "convert_e2e_fixture.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include <sys/stat.h>

namespace converttest {
namespace {

constexpr char kTimecodeLabel[] = "<label uuid=\"{1F3C112C-744A-4763-8914-1B1B622B5E86}\"";

struct RefusedDocument {
  const char* name;
  std::string document;
  std::string line;   // after "zarn COMMAND: ", and the document's name and ": " when namesJob
  bool namesJob;
  int exitCode = 1;
};

class JobDocumentTest : public ConvertTest {
 protected:
  // Runs each document through both commands: each ends with its line and nothing else, within a minute, and
  // leaves no output.
  void ExpectRefusedByBoth(const std::vector<RefusedDocument>& cases) {
    const fs::path job = m_folder / "job.xml";
    const fs::path movie = m_folder / "refused.mov", files = m_folder / "refused" / "files";
    for (const RefusedDocument& c : cases) {
      SCOPED_TRACE(c.name);
      std::ofstream(job, std::ios::trunc) << c.document;
      for (const char* command : {"convert", "extract"}) {
        SCOPED_TRACE(command);
        const std::string out = command == std::string("convert")
                                    ? "'" + movie.string() + "' --codec 'DVCPRO Direct Convert'"
                                    : "'" + files.string() + "'";
        const auto start = std::chrono::steady_clock::now();
        const CommandRun run = RunCommand(ZarnProgram() + " " + command + " '" + job.string() + "' --out " + out);
        // Refused before it is parsed or as the parser meets it: the parser would take minutes over some of them.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_EQ(run.output,
                  std::string("zarn ") + command + ": " + (c.namesJob ? job.string() + ": " : "") + c.line + "\n");
        EXPECT_FALSE(fs::exists(movie));
        EXPECT_FALSE(fs::exists(m_folder / "refused"));
      }
    }
  }
};

// A timecode label is judged at the source's rate (25 frames/s here); a source is named as the document resolves
// it; a FIFO or a device named as the file does not block the job.
TEST_F(JobDocumentTest, BadLabelsAndSourcesAreRefusedWithOneLine) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Pal, 2, KemuTimecodeWord(10, 0, 0, 0), "pal.kemu");
  const fs::path fifo = m_folder / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  { std::ofstream(m_folder / "notes.txt") << "not a capture\n"; }
  const std::string label = kTimecodeLabel + std::string(">");
  auto withTimecode = [&](const std::string& timecode) {
    return "<job><file path=\"" + clip.path.string() + "\"/>" + label + "<timecode>" + timecode +
           "</timecode></label></job>";
  };
  auto with = [](const std::string& source) { return "<job>" + source + "</job>"; };
  const std::string range = "out of range, 00:00:00:00 to 23:59:59:24";
  const std::string skipped =
      "drop-frame counting has no such frame: it skips the frames 00 and 01 of every minute but each tenth";
  ExpectRefusedByBoth({
      {"hour 25", withTimecode("25:00:00:00"), "the job's label: timecode \"25:00:00:00\": " + range, true, 2},
      {"every field too large", withTimecode("99:99:99:99"), "the job's label: timecode \"99:99:99:99\": " + range,
       true, 2},
      {"frames beyond the rate", withTimecode("01:00:00:25"), "the job's label: timecode \"01:00:00:25\": " + range,
       true, 2},
      {"a negative hour", withTimecode("-1:00:00:00"),
       "the job's label: timecode \"-1:00:00:00\": not a timecode HH:MM:SS:FF", true, 2},
      {"not a timecode", withTimecode("abc"), "the job's label: timecode \"abc\": not a timecode HH:MM:SS:FF", true, 2},
      {"an empty timecode", withTimecode(""), "the job's label: timecode \"\": not a timecode HH:MM:SS:FF", true, 2},
      {"a line break in it", withTimecode("01:00&#10;:00:00"),
       "the job's label: timecode \"01:00\\n:00:00\": not a timecode HH:MM:SS:FF", true, 2},
      {"a rate of 0", withTimecode("00:00:10:00@0"),
       "the job's label: timecode \"00:00:10:00@0\": the rate after @ is not a frame rate above 0", true, 2},
      // The writer takes the last timecode of a label: each is judged.
      {"a bad second timecode",
       "<job><file path=\"" + clip.path.string() + "\"/>" + label +
           "<timecode>01:00:00:00</timecode><timecode>soon</timecode></label></job>",
       "the job's label: timecode \"soon\": not a timecode HH:MM:SS:FF", true, 2},
      {"no timecode element", with("<file path=\"" + clip.path.string() + "\"/>" + label + "</label>"),
       "the job's label: the timecode label has no timecode element", true, 2},
      // Labels drop-frame counting skips: the first two of each minute but every tenth, whatever rate follows.
      {"a skipped drop-frame label", withTimecode("00:01:00;00"),
       "the job's label: timecode \"00:01:00;00\": " + skipped, true, 2},
      {"the second skipped one", withTimecode("00:02:00;01"), "the job's label: timecode \"00:02:00;01\": " + skipped,
       true, 2},
      {"a skipped one at a rate", withTimecode("10:59:00;00@29.97"),
       "the job's label: timecode \"10:59:00;00@29.97\": " + skipped, true, 2},
      {"a FIFO", with("<file path=\"" + fifo.string() + "\"/>"),
       "the job's file element names \"" + fifo.string() + "\", which is not a regular file", true},
      {"a device", with("<file path=\"/dev/zero\"/>"),
       "the job's file element names \"/dev/zero\", which is not a regular file", true},
      {"no path attribute", with("<file/>"), "the job's file element has no path attribute", true},
      {"a file that is no capture", with("<file path=\"notes.txt\"/>"),
       "the job's file element names \"" + Out("notes.txt") + "\": Not a KEMU stream (0x8004022F)", true},
      {"a feed that cannot be opened",
       with("<pipe path=\"zarn-no-such-feed\" kemuevent=\"zarn-no-such-ready\" kemueventdone=\"zarn-no-such-done\"/>"),
       "the job's pipe element names the feed \"zarn-no-such-feed\": Cannot open the shared-memory feed (0x80070002)",
       true},
      {"a feed without its events", with("<pipe path=\"zarn-feed\" kemuevent=\"zarn-ready\"/>"),
       "the job's pipe element has no kemueventdone attribute", true},
  });
}

// Documents that cannot be a job: each refused with one line that says where and why, values cut to a readable
// length and their line breaks shown escaped, the parser's words without its inner names.
TEST_F(JobDocumentTest, BadDocumentsAreRefusedWithOneLine) {
  const Clip clip = MakeClip(FfmpegVideo::Dv25Pal, 2, KemuTimecodeWord(10, 0, 0, 0), "pal.kemu");
  const std::string file = "<file path=\"" + clip.path.string() + "\"/>";
  const std::string label = kTimecodeLabel;
  // 100,000 attributes of three-letter names, well within the size a job document may have.
  std::string crowded = "<job>" + file + label;
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (size_t i = 0; i < 100000; ++i)
    crowded += std::string(" ") + letters[i / 2704 % 52] + letters[i / 52 % 52] + letters[i % 52] + "=\"\"";
  crowded += "><timecode>01:00:00:00</timecode></label></job>";
  // 50,000 attributes given to the file element by default, declared in the document itself.
  std::string defaults = "<!DOCTYPE job [\n<!ATTLIST file";
  for (size_t i = 0; i < 50000; ++i) defaults += " a" + std::to_string(i) + " CDATA ''";
  defaults += ">\n]>\n<job>" + file + "</job>";
  const std::string oversized = "<job>" + file + "<!--" + std::string(2 << 20, 'x') + "--></job>";
  const std::string longTimecode(1000000, '7');
  std::string deep = "<job>" + file;
  for (int i = 0; i < 300; ++i) deep += "<a>";
  // A movie given as the capture: its first bytes say what it is, whatever its size.
  std::string movie("\0\0\0\x14" "ftypqt  \0\0\0\0qt  \0\0\0\x08wide", 28);
  const std::string smallMovie = movie + std::string(1000, '\x5A');
  const std::string largeMovie = movie + std::string(3 << 20, '\x5A');
  const std::string notAnInput = "not a KEMU file and not a job XML document";
  ExpectRefusedByBoth({
      {"a small movie", smallMovie, notAnInput, true},
      {"a movie over a document's size", largeMovie, notAnInput, true},
      {"zeros over a document's size", std::string(3 << 20, '\0'), notAnInput, true},
      // Blanks before the root, more than a first look takes in: a document still, judged as one.
      {"a document after 5,000 blanks", std::string(5000, ' ') + "<jobb>" + file + "</jobb>",
       "the job document's root element is <jobb>; a job document's is <job>", true},
      {"100,000 attributes", crowded,
       "the job document does not parse: line 1: an element has more than 256 attributes", true},
      {"50,000 declared defaults", defaults,
       "the job document does not parse: line 2: more than 256 attributes are declared for an element", true},
      {"over the size", oversized,
       "a job document of " + std::to_string(oversized.size()) +
           " bytes is refused: a job document holds at most 1048576 bytes",
       true},
      {"a missing closing tag", "<job>\n" + file + "\n" + label + ">\n</job>\n",
       "the job document does not parse: line 4: Opening and ending tag mismatch: label line 3 and job", true},
      {"not UTF-8", "<job>\n" + file + "\xFF\xFE</job>",
       "the job document does not parse: line 2: Input is not proper UTF-8, indicate encoding ! Bytes: 0xFF 0xFE "
       "0x3C 0x2F",
       true},
      {"too deep", deep, "the job document does not parse: line 1: Excessive depth in document: 256", true},
      {"a missing file", "<job><file path=\"" + Out("missing.kemu") + "\"/></job>",
       "the job's file element names \"" + Out("missing.kemu") + "\": no such file", true},
      {"a relative missing file", "<job><file path=\"sub/missing.kemu\"/></job>",
       "the job's file element names \"" + Out("sub/missing.kemu") + "\": no such file", true},
      {"an unknown root", "<jobb>" + file + "</jobb>",
       "the job document's root element is <jobb>; a job document's is <job>", true},
      {"a label with a bad uuid", "<job>" + file + "<label uuid=\"1F3C112C-744A\"/></job>",
       "the job's label uuid \"1F3C112C-744A\" is not a GUID such as 1F3C112C-744A-4763-8914-1B1B622B5E86", true},
      {"a uuid with line breaks", "<job>" + file + "<label uuid=\"1F3C112C&#10;&#13;744A\"/></job>",
       "the job's label uuid \"1F3C112C\\n\\r744A\" is not a GUID such as 1F3C112C-744A-4763-8914-1B1B622B5E86", true},
      {"a second file", "<job>" + file + file + "</job>",
       "the job document has 2 file and 0 pipe elements; a job reads one source", true},
      {"a file and a pipe", "<job>" + file + "<pipe path=\"x\"/></job>",
       "the job document has 1 file and 1 pipe elements; a job reads one source", true},
      {"a long timecode", "<job>" + file + label + "><timecode>" + longTimecode + "</timecode></label></job>",
       "the job's label: timecode \"" + longTimecode.substr(0, 64) +
           "... (1000000 bytes)\": not a timecode HH:MM:SS:FF",
       true, 2},
  });
}

}  // namespace
}  // namespace converttest
