// `zarn convert` and `zarn extract` of captures damaged in the ways that can mislead a reader: every whole frame is
// read wherever one follows the damage, each video frame lost to it keeps its slot with the picture before it (so
// that picture and sound stay together), zeros end a capture quietly only where nothing else follows, and a fail
// record ends it with its failure whatever its type tag reads. The captures are laid out here frame by frame, so
// that each case damages known bytes; ffprobe counts what the movie and the extracted video hold.
#include "convert_e2e_fixture.h"

#include "testsupport/ZarnExtract.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

namespace converttest {
namespace {

constexpr int kFrames = 8;
constexpr char kDirectCodec[] = "DVCPRO Direct Convert";
// Offsets in a version 2 frame without pairs: its type tag, format code, payload length and (video) payload.
constexpr size_t kTypeAt = 5, kFormatAt = 9, kSequenceAt = 13, kPayloadLengthAt = 45, kVideoPayloadAt = 57;

// A capture of DV frames, each followed by its audio, and where each frame begins. The last byte of every audio
// frame is 0, as the last byte of a payload often is.
struct LaidOutCapture {
  FfmpegFrames video;
  Bytes pcm;   // all of the audio, interleaved
  Bytes bytes;
  std::vector<size_t> videoAt, audioAt;
};

LaidOutCapture LayOut(const FfmpegFrames& video) {
  LaidOutCapture c;
  c.video = video;
  CKemuStreamBuilder header;
  header.AddVideoTrack(video.track);
  KemuAudioTrackDesc audio;
  audio.channels = kChannels;
  header.AddAudioTrack(audio);
  c.bytes = header.Build();
  const double rate = video.track.frameRate;
  const size_t frameBytes = kChannels * 2;
  c.pcm = writertest::PcmPattern(SamplesBefore(kFrames, rate), kChannels, 2, 23);
  const auto append = [&](const KemuFrameDesc& frame, std::vector<size_t>& starts) {
    starts.push_back(c.bytes.size());
    const Bytes bytes = KemuFrameBytes(frame, 2);
    c.bytes.insert(c.bytes.end(), bytes.begin(), bytes.end());
  };
  for (int i = 0; i < kFrames; ++i) {
    KemuFrameDesc v;
    v.format = video.track.codec;
    v.sequence = static_cast<uint32_t>(i);
    v.timecode = KemuTimecodeWord(1, 0, 0, static_cast<unsigned>(i));
    v.payload = video.frames[i];
    append(v, c.videoAt);
    KemuFrameDesc a;
    a.type = "audi";
    a.format = "p16s";
    a.sequence = static_cast<uint32_t>(i);
    const long from = static_cast<long>(SamplesBefore(i, rate) * frameBytes);
    const long to = static_cast<long>(SamplesBefore(i + 1, rate) * frameBytes);
    c.pcm[static_cast<size_t>(to) - 1] = 0;
    a.payload.assign(c.pcm.begin() + from, c.pcm.begin() + to);
    append(a, c.audioAt);
  }
  return c;
}

void SetWord(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
void SetTag(Bytes& bytes, size_t at, const char (&tag)[5]) {
  std::copy(tag, tag + 4, bytes.begin() + static_cast<long>(at));
}

// The capture's sound with the given audio frames silent, each exactly as long as it was (1602 or 1601 samples).
Bytes SoundWithSilence(const LaidOutCapture& c, const std::vector<int>& silent) {
  const double rate = c.video.track.frameRate;
  const size_t frameBytes = kChannels * 2;
  const auto at = [&](int frame) { return static_cast<long>(SamplesBefore(frame, rate) * frameBytes); };
  Bytes pcm;
  for (int i = 0; i < kFrames; ++i) {
    if (std::find(silent.begin(), silent.end(), i) != silent.end())
      pcm.insert(pcm.end(), static_cast<size_t>(at(i + 1) - at(i)), 0);
    else
      pcm.insert(pcm.end(), c.pcm.begin() + at(i), c.pcm.begin() + at(i + 1));
  }
  return pcm;
}

// What a damaged capture must give: the source frame each video slot shows, and the words of the warning (VERB
// stands for "converted" or "extracted"; none: no warning).
struct Expected {
  std::vector<int> slots;
  std::string warning;
  std::vector<int> silent = {};   // audio frames lost, whose places hold silence as long as they were
};

struct DamageCase {
  const char* name;
  std::function<Expected(const LaidOutCapture& c, Bytes& bytes)> damage;
};

// The slots of every frame but the lost ones, each of which shows the frame before it.
std::vector<int> SlotsLosing(std::initializer_list<int> lost) {
  std::vector<int> slots;
  for (int i = 0; i < kFrames; ++i)
    slots.push_back(std::find(lost.begin(), lost.end(), i) == lost.end() ? i : slots.back());
  return slots;
}

std::vector<int> AllSlots() { return SlotsLosing({}); }

void AddToWord(Bytes& bytes, size_t at, uint32_t more) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | bytes[at + i];
  SetWord(bytes, at, value + more);
}

// Audio frame `frame` lost with the bytes up to the video frame after it.
Expected LosingAudioFrame(const LaidOutCapture& c, int frame) {
  return {AllSlots(),
          "the capture is damaged at byte " + std::to_string(c.audioAt[frame]) + ": " +
              std::to_string(c.videoAt[frame + 1] - c.audioAt[frame]) +
              " bytes could not be read and were skipped; 8 video frames were VERB; 1 lost audio frame keeps its place "
              "as silence",
          {frame}};
}

// Video frame 3 lost with the bytes up to the audio frame after it.
Expected LosingFrame3(const LaidOutCapture& c, size_t skipped) {
  return {SlotsLosing({3}), "the capture is damaged at byte " + std::to_string(c.videoAt[3]) + ": " +
                                std::to_string(skipped) +
                                " bytes (1 video frame) could not be read and were skipped; 7 video frames were "
                                "VERB, and the lost one keeps its place as an empty frame"};
}

const DamageCase kCases[] = {
    {"a type tag damaged, with a header in its payload that runs past the end of the data",
     [](const LaidOutCapture& c, Bytes& b) {
       b[c.videoAt[3] + kTypeAt] = 'x';
       const size_t at = c.videoAt[3] + kVideoPayloadAt + 1000;
       SetWord(b, at, 1u << 20);
       b[at + 4] = 0;
       SetTag(b, at + kTypeAt, "vide");
       return LosingFrame3(c, c.audioAt[3] - c.videoAt[3]);
     }},
    {"a type tag damaged, with a copy of the next header claiming 16 MiB in its payload",
     [](const LaidOutCapture& c, Bytes& b) {
       b[c.videoAt[3] + kTypeAt] = 'x';
       const size_t at = c.videoAt[3] + kVideoPayloadAt + 1000;
       std::copy(b.begin() + static_cast<long>(c.videoAt[4]),
                 b.begin() + static_cast<long>(c.videoAt[4] + kVideoPayloadAt), b.begin() + static_cast<long>(at));
       SetWord(b, at + kPayloadLengthAt, 16u << 20);
       return LosingFrame3(c, c.audioAt[3] - c.videoAt[3]);
     }},
    {"a video frame tagged as audio", [](const LaidOutCapture& c, Bytes& b) {
       SetTag(b, c.videoAt[3] + kTypeAt, "audi");
       return LosingFrame3(c, c.audioAt[3] - c.videoAt[3]);
     }},
    {"a video frame tagged as metadata", [](const LaidOutCapture& c, Bytes& b) {
       SetTag(b, c.videoAt[3] + kTypeAt, "meta");
       return LosingFrame3(c, c.audioAt[3] - c.videoAt[3]);
     }},
    {"a video frame of an unknown format", [](const LaidOutCapture& c, Bytes& b) {
       SetTag(b, c.videoAt[3] + kFormatAt, "zzzz");
       return LosingFrame3(c, c.audioAt[3] - c.videoAt[3]);
     }},
    {"a payload length field lost", [](const LaidOutCapture& c, Bytes& b) {
       b.erase(b.begin() + static_cast<long>(c.videoAt[3] + kPayloadLengthAt),
               b.begin() + static_cast<long>(c.videoAt[3] + kPayloadLengthAt + 4));
       return LosingFrame3(c, c.audioAt[3] - c.videoAt[3] - 4);
     }},
    // The audio frame between the two is whole, but no whole frame follows it: after damage it could as well be a
    // copy of a header inside a payload, and its place holds silence.
    {"two video frames lost in a row", [](const LaidOutCapture& c, Bytes& b) {
       b[c.videoAt[3] + kTypeAt] = 'x';
       b[c.videoAt[4] + kTypeAt] = 'x';
       return Expected{SlotsLosing({3, 4}),
                       "the capture is damaged at byte " + std::to_string(c.videoAt[3]) + ": " +
                           std::to_string(c.audioAt[4] - c.videoAt[3]) +
                           " bytes (2 video frames) could not be read and were skipped; 6 video frames were VERB, and "
                           "the 2 lost keep their places as empty frames; 1 lost audio frame keeps its place as "
                           "silence",
                       {3}};
     }},
    {"a video frame lost and the next one's number 65,536 ahead", [](const LaidOutCapture& c, Bytes& b) {
       b[c.videoAt[3] + kTypeAt] = 'x';
       AddToWord(b, c.videoAt[4] + kSequenceAt, 65536);
       return LosingFrame3(c, c.audioAt[3] - c.videoAt[3]);
     }},
    {"a video frame lost and the next one's number 1,000,000 ahead", [](const LaidOutCapture& c, Bytes& b) {
       b[c.videoAt[3] + kTypeAt] = 'x';
       AddToWord(b, c.videoAt[4] + kSequenceAt, 1000000);
       return LosingFrame3(c, c.audioAt[3] - c.videoAt[3]);
     }},
    {"an audio frame lost and the next one's number 65,536 ahead", [](const LaidOutCapture& c, Bytes& b) {
       b[c.audioAt[3] + kTypeAt] = 'x';
       AddToWord(b, c.audioAt[4] + kSequenceAt, 65536);
       return LosingAudioFrame(c, 3);
     }},
    // Its audio frame shows that it was there: picture, sound and timecode start together, the first picture
    // standing in its slot.
    {"the first video frame's header damaged", [](const LaidOutCapture& c, Bytes& b) {
       b[c.videoAt[0] + kTypeAt] = 'x';
       return Expected{{1, 1, 2, 3, 4, 5, 6, 7},
                       "the capture is damaged at byte " + std::to_string(c.videoAt[0]) + ": " +
                           std::to_string(c.audioAt[0] - c.videoAt[0]) +
                           " bytes (1 video frame) could not be read and were skipped; 7 video frames were VERB, and "
                           "the lost one keeps its place as an empty frame"};
     }},
    {"an audio frame of big-endian samples in a little-endian stream", [](const LaidOutCapture& c, Bytes& b) {
       SetTag(b, c.audioAt[4] + kFormatAt, "p16S");
       return LosingAudioFrame(c, 4);
     }},
    {"an audio frame of float samples", [](const LaidOutCapture& c, Bytes& b) {
       SetTag(b, c.audioAt[4] + kFormatAt, "f32b");
       return LosingAudioFrame(c, 4);
     }},
    {"a header length damaged, with a copy of the next audio header 200 bytes into the payload",
     [](const LaidOutCapture& c, Bytes& b) {
       AddToWord(b, c.videoAt[3], 1);
       const auto header = b.begin() + static_cast<long>(c.audioAt[3]);
       std::copy(header, header + kVideoPayloadAt, b.begin() + static_cast<long>(c.videoAt[3] + kVideoPayloadAt + 200));
       return LosingFrame3(c, c.audioAt[3] - c.videoAt[3]);
     }},
    {"a video frame lost with its audio frame", [](const LaidOutCapture& c, Bytes& b) {
       b[c.videoAt[3] + kTypeAt] = 'x';
       b[c.audioAt[3] + kTypeAt] = 'x';
       Expected e = LosingFrame3(c, c.videoAt[4] - c.videoAt[3]);
       e.warning += "; 1 lost audio frame keeps its place as silence";
       e.silent = {3};
       return e;
     }},
    {"the first audio frame lost", [](const LaidOutCapture& c, Bytes& b) {
       b[c.audioAt[0] + kTypeAt] = 'x';
       return Expected{AllSlots(),
                       "the capture is damaged at byte " + std::to_string(c.audioAt[0]) + ": " +
                           std::to_string(c.videoAt[1] - c.audioAt[0]) +
                           " bytes could not be read and were skipped; 8 video frames were VERB; 1 lost audio frame "
                           "keeps its place as silence",
                       {0}};
     }},
    {"four zero bytes between two frames", [](const LaidOutCapture& c, Bytes& b) {
       b.insert(b.begin() + static_cast<long>(c.videoAt[4]), 4, 0);
       return Expected{AllSlots(), "the capture is damaged at byte " + std::to_string(c.videoAt[4]) +
                                       ": 4 bytes could not be read and were skipped; 8 video frames were VERB"};
     }},
    {"a recorder's zero padding at the end", [](const LaidOutCapture&, Bytes& b) {
       b.insert(b.end(), 4096, 0);
       return Expected{AllSlots(), ""};
     }},
    {"the first byte of a frame lost after a payload that ends in 0", [](const LaidOutCapture& c, Bytes& b) {
       b.erase(b.begin() + static_cast<long>(c.videoAt[4]));
       return Expected{AllSlots(), "the capture is damaged at byte " + std::to_string(c.videoAt[4] - 1) +
                                       ", where a frame begins inside the frame before it; both were read; 8 video "
                                       "frames were VERB"};
     }},
};

class DamageCasesTest : public ConvertTest {
 protected:
  std::string Write(const Bytes& bytes, const std::string& name) {
    const std::string path = Out(name);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string Words(std::string warning, const std::string& verb) {
    return warning.replace(warning.find("VERB"), 4, verb);
  }
  // No progress line counts past its total ("8/5 frames").
  static void ExpectProgressWithinItsTotal(const std::string& output) {
    const std::regex progress("(\\d+)/(\\d+) frames");
    for (auto m = std::sregex_iterator(output.begin(), output.end(), progress); m != std::sregex_iterator(); ++m)
      EXPECT_LE(std::stol((*m)[1]), std::stol((*m)[2])) << m->str();
  }
  // The timecode ffprobe reads from the movie's timecode track.
  static std::string MovieTimecode(const std::string& movie) {
    const CommandRun run = RunCommand("ffprobe -v error -select_streams d:0 -show_entries stream_tags=timecode -of "
                                      "csv=p=0 '" + movie + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output.substr(0, run.output.find('\n'));
  }
  // How many frames ffprobe finds in a raw DV file (its complaint of the frames' timecodes aside).
  static long DvFrames(const std::string& path) {
    const CommandRun run = RunCommand("ffprobe -v fatal -f dv -select_streams v:0 -count_packets -show_entries "
                                      "stream=nb_read_packets -of csv=p=0 '" + path + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return std::stol(run.output);
  }
};

// One test of the table per case, each a conversion and an extraction read back by ffprobe and ffmpeg.
class DamageTableTest : public DamageCasesTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(DamageTableTest, EveryWholeFrameAndEverySlotOfALostOneReachTheMovieAndTheExtract) {
  const FfmpegFrames video = MakeFfmpegFrames(FfmpegVideo::Dv25Ntsc, kFrames, m_folder.Path());
  const LaidOutCapture capture = LayOut(video);
  {
    const DamageCase& c = kCases[GetParam()];
    SCOPED_TRACE(c.name);
    Bytes bytes = capture.bytes;
    const Expected expected = c.damage(capture, bytes);
    const std::string kemu = Write(bytes, "damaged.kemu");
    long lost = 0;
    for (int i = 0; i < kFrames; ++i) lost += expected.slots[i] != i;

    const std::string movie = Out("damaged.mov");
    fs::remove(movie);
    const CommandRun run = Convert("'" + kemu + "' --out '" + movie + "' --codec '" + kDirectCodec + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    if (expected.warning.empty()) {
      EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
    } else {
      EXPECT_NE(run.output.find("zarn convert: warning: " + kemu + ": " + Words(expected.warning, "converted") + "\n"),
                std::string::npos)
          << run.output;
      // The lost frames are the read warning's: no second warning counts them as frames that could not be decoded.
      EXPECT_EQ(run.output.find("could not be decoded"), std::string::npos) << run.output;
    }
    ExpectProgressWithinItsTotal(run.output);
    const ProbedMovie probed = ProbeMovie(movie);
    ASSERT_EQ(probed.video.size(), 1u);
    // The timecode starts with the first slot, whatever became of the frame in it.
    EXPECT_EQ(MovieTimecode(movie), "01:00:00:00");
    const std::vector<Bytes> packets = Packets(movie, probed);
    ASSERT_EQ(packets.size(), expected.slots.size());
    for (size_t i = 0; i < packets.size(); ++i)
      EXPECT_TRUE(packets[i] == video.frames[expected.slots[i]]) << "slot " << i;
    // The sound is whole, a lost audio frame's place silent, and as long as the picture.
    const writertest::ExtractedMovie extracted = writertest::ExtractMovie(movie, false, kChannels);
    const Bytes pcm = SoundWithSilence(capture, expected.silent);
    for (int channel = 0; channel < kChannels; ++channel) {
      EXPECT_NEAR(std::stod(probed.video[0]["duration"]), std::stod(probed.audio.at(channel)["duration"]),
                  0.5 / video.track.frameRate);
      EXPECT_EQ(extracted.audio.at(channel), writertest::Channel(pcm, kChannels, 2, channel));
    }

    const fs::path folder = m_folder / "extract";
    fs::remove_all(folder);
    const CommandRun extract = RunZarnExtract(kemu, folder, false);
    ASSERT_EQ(extract.exitCode, 0) << extract.output;
    if (!expected.warning.empty())
      EXPECT_NE(extract.output.find("zarn extract: warning: " + kemu + ": " + Words(expected.warning, "extracted") +
                                    "\n"),
                std::string::npos)
          << extract.output;
    EXPECT_NE(extract.output.find("wrote " + std::to_string(kFrames) + " frames into"), std::string::npos)
        << extract.output;
    ExpectProgressWithinItsTotal(extract.output);
    // A lost frame's slot is an empty sample; the whole frames are the DV stream.
    const std::vector<SampleLine> samples = SampleLines(folder / "video.txt");
    ASSERT_EQ(samples.size(), expected.slots.size());
    for (size_t i = 0; i < samples.size(); ++i)
      EXPECT_EQ(samples[i].actual == 0, expected.slots[i] != static_cast<int>(i)) << "sample " << i;
    EXPECT_EQ(DvFrames((folder / "video.raw").string()), kFrames - lost);
  }
}

// The case's words as a test name: "a type tag damaged" becomes "ATypeTagDamaged".
std::string CaseName(const ::testing::TestParamInfo<size_t>& info) {
  std::string name;
  bool upper = true;
  for (const char* p = kCases[info.param].name; *p; ++p) {
    if (*p == '\'') continue;
    if (!std::isalnum(static_cast<unsigned char>(*p))) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
    upper = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Damage, DamageTableTest, ::testing::Range<size_t>(0, std::size(kCases)), CaseName);

// A fail record whose type tag is damaged still ends the capture with its failure, as one with its own tag does,
// and so does one before the first frame: the capture failed, and neither command calls it a success or names
// another cause.
TEST_F(DamageCasesTest, AFailRecordEndsTheCaptureWhateverItsTypeTag) {
  const LaidOutCapture capture = LayOut(MakeFfmpegFrames(FfmpegVideo::Dv25Ntsc, kFrames, m_folder.Path()));
  for (const auto& [tag, frame] : {std::pair{"fail", 5}, std::pair{"xxxx", 5}, std::pair{"vide", 5},
                                   std::pair{"fail", 0}}) {
    SCOPED_TRACE(std::string(tag) + " before frame " + std::to_string(frame));
    Bytes record = KemuFailRecordBytes("cnct");
    std::copy(tag, tag + 4, record.begin() + kTypeAt);
    Bytes bytes = capture.bytes;
    bytes.insert(bytes.begin() + static_cast<long>(capture.videoAt[frame]), record.begin(), record.end());
    const std::string kemu = Write(bytes, "failed.kemu");
    const std::string movie = Out("failed.mov");
    const CommandRun run = Convert("'" + kemu + "' --out '" + movie + "' --codec '" + kDirectCodec + "'");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("zarn convert: " + kemu + ": Cordavex disconnected (0x80042224)"), std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(movie));
    const CommandRun extract = RunZarnExtract(kemu, m_folder / "failed", false);
    EXPECT_EQ(extract.exitCode, 1) << extract.output;
    EXPECT_NE(extract.output.find("Cordavex disconnected"), std::string::npos) << extract.output;
  }
}

}  // namespace
}  // namespace converttest
