// Streams cut short or damaged: the reader delivers every whole frame, reads on at the next whole frame after a
// damaged place, keeps the slot of each video frame lost there as an empty frame, and reports where the data was
// cut or damaged and what it skipped. A file still being written is no damage.
#include "KEMUFileReader.h"

#include "ReaderTestSupport.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zarn::test;

constexpr unsigned kVideoFrames = 6;
// The most video frames of a stream here.
constexpr unsigned kMaxVideoFrames = 10;
// Offsets in a version 2 frame: header length, type tag, sequence number, payload length, payload.
constexpr size_t kTypeAt = 5, kPayloadLengthAt = 45, kVideoPayloadAt = 57;

Bytes VideoPayload(unsigned i) { return Pattern(2000 + 97 * i, 10 + i); }

// A stream of video frames, each followed by an audio frame when asked, with the offset at which each frame
// begins; video frame i is frame i, or frame 2i with audio.
struct LaidOutStream {
  Bytes bytes;
  std::vector<size_t> starts;
  size_t Video(unsigned i) const { return starts[audio ? 2 * i : i]; }
  size_t End(size_t frame) const { return frame + 1 < starts.size() ? starts[frame + 1] : bytes.size(); }
  bool audio = false;
};

LaidOutStream MakeStream(bool audio, uint32_t version = 2) {
  CKemuStreamBuilder builder(version);
  builder.AddVideoTrack({});
  if (audio) builder.AddAudioTrack({});
  LaidOutStream stream;
  stream.audio = audio;
  for (unsigned i = 0; i < kVideoFrames; ++i) {
    stream.starts.push_back(builder.Build().size());
    builder.AddVideoFrame(VideoPayload(i), KemuTimecodeWord(1, 0, 0, i));
    if (!audio) continue;
    stream.starts.push_back(builder.Build().size());
    builder.AddAudioFrame("p16s", Pattern(400, 100 + i));
  }
  stream.bytes = builder.Build();
  return stream;
}

void SetWord(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = (uint8_t)(value >> (24 - 8 * i));
}

uint32_t Word(const Bytes& bytes, size_t at) {
  return (uint32_t)bytes[at] << 24 | (uint32_t)bytes[at + 1] << 16 | (uint32_t)bytes[at + 2] << 8 | bytes[at + 3];
}

void Insert(Bytes& bytes, size_t at, const Bytes& more) { bytes.insert(bytes.begin() + at, more.begin(), more.end()); }

// An empty frame in the slot of a video frame lost to damage.
constexpr int kLost = -2;

// Which video frames came, by their payloads; a frame that is no whole payload of the stream is -1.
std::vector<int> FramesDelivered(const StreamOut& out) {
  std::vector<int> frames;
  for (const VideoFrameOut& frame : out.video) {
    int found = frame.size == 0 ? kLost : -1;
    for (unsigned i = 0; i < kMaxVideoFrames; ++i)
      if (frame.data == VideoPayload(i)) found = (int)i;
    frames.push_back(found);
  }
  return frames;
}

void ExpectReport(const KEMUReadReport& actual, const KEMUReadReport& expected) {
  EXPECT_EQ(actual.videoFrames, expected.videoFrames);
  EXPECT_EQ(actual.audioFrames, expected.audioFrames);
  EXPECT_EQ(actual.damagedPlaces, expected.damagedPlaces);
  EXPECT_EQ(actual.firstDamage, expected.firstDamage);
  EXPECT_EQ(actual.skippedBytes, expected.skippedBytes);
  EXPECT_EQ(actual.skippedVideoKnown, expected.skippedVideoKnown);
  if (expected.skippedVideoKnown) {
    EXPECT_EQ(actual.skippedVideoFrames, expected.skippedVideoFrames);
  }
  EXPECT_EQ(actual.end, expected.end);
  EXPECT_EQ(actual.endFrame, expected.endFrame);
  EXPECT_EQ(actual.dataEnd, expected.dataEnd);
}

class DamagedStreamTest : public ::testing::Test {
 protected:
  std::string WriteStream(const Bytes& bytes) { return WriteStreamFile(m_folder.Path(), &m_files, bytes); }

  CTempFolder m_folder{"kemu-damaged"};
  CShortReaderLimits m_limits;
  int m_files = 0;
};

struct DamageCase {
  const char* name;
  int audioFrames;   // delivered; 0: the stream has no audio
  // Damages the stream; gives back the report expected of what it made, the fields of frame counts aside.
  std::function<KEMUReadReport(const LaidOutStream& s, Bytes& bytes)> damage;
  std::vector<int> video;   // the video frames delivered
};

KEMUReadReport Skipped(size_t from, size_t to, LONG videoFrames, LONG places = 1) {
  KEMUReadReport report;
  report.damagedPlaces = places;
  report.firstDamage = from;
  report.skippedBytes = to - from;
  report.skippedVideoFrames = videoFrames;
  return report;
}

KEMUReadReport Ended(KEMUReadReport report, KEMUReadEnd end, size_t frame, size_t dataEnd) {
  report.end = end;
  report.endFrame = frame;
  report.dataEnd = dataEnd;
  return report;
}

TEST_F(DamagedStreamTest, WholeFramesComeAndTheReportSaysWhatWasCutOrSkipped) {
  const std::vector<int> all = {0, 1, 2, 3, 4, 5};
  const DamageCase cases[] = {
      {"whole", 0, [](const LaidOutStream&, Bytes&) { return KEMUReadReport(); }, all},
      {"cut inside the last payload", 0,
       [](const LaidOutStream& s, Bytes& b) {
         b.resize(s.Video(5) + kVideoPayloadAt + 100);
         return Ended({}, KEMUReadEnd::Cut, s.Video(5), b.size());
       },
       {0, 1, 2, 3, 4}},
      {"cut inside the last header", 0,
       [](const LaidOutStream& s, Bytes& b) {
         b.resize(s.Video(5) + 20);
         return Ended({}, KEMUReadEnd::Cut, s.Video(5), b.size());
       },
       {0, 1, 2, 3, 4}},
      {"cut inside a header length", 0,
       [](const LaidOutStream& s, Bytes& b) {
         b.resize(s.Video(5) + 2);
         return Ended({}, KEMUReadEnd::Cut, s.Video(5), b.size());
       },
       {0, 1, 2, 3, 4}},
      {"cut between frames", 0,
       [](const LaidOutStream& s, Bytes& b) {
         b.resize(s.Video(5));
         return KEMUReadReport();
       },
       {0, 1, 2, 3, 4}},
      {"type tag damaged", 0,
       [](const LaidOutStream& s, Bytes& b) {
         b[s.Video(2) + kTypeAt] = 'V';
         return Skipped(s.Video(2), s.Video(3), 1);
       },
       {0, 1, kLost, 3, 4, 5}},
      {"header length beyond any header", 0,
       [](const LaidOutStream& s, Bytes& b) {
         SetWord(b, s.Video(2), 0x00100001);
         return Skipped(s.Video(2), s.Video(3), 1);
       },
       {0, 1, kLost, 3, 4, 5}},
      {"header length a little long", 0,
       [](const LaidOutStream& s, Bytes& b) {
         SetWord(b, s.Video(2), Word(b, s.Video(2)) + 256);
         return Skipped(s.Video(2), s.Video(3), 1);
       },
       {0, 1, kLost, 3, 4, 5}},
      {"payload length too long", 0,
       [](const LaidOutStream& s, Bytes& b) {
         SetWord(b, s.Video(2) + kPayloadLengthAt, Word(b, s.Video(2) + kPayloadLengthAt) + 5000);
         return Skipped(s.Video(2), s.Video(3), 1);
       },
       {0, 1, kLost, 3, 4, 5}},
      {"payload length past the data", 0,
       [](const LaidOutStream& s, Bytes& b) {
         SetWord(b, s.Video(2) + kPayloadLengthAt, 100000000);
         return Skipped(s.Video(2), s.Video(3), 1);
       },
       {0, 1, kLost, 3, 4, 5}},
      {"payload length past any payload", 0,
       [](const LaidOutStream& s, Bytes& b) {
         SetWord(b, s.Video(2) + kPayloadLengthAt, 0xFFFFFFF0);
         return Skipped(s.Video(2), s.Video(3), 1);
       },
       {0, 1, kLost, 3, 4, 5}},
      {"a header in a damaged payload that runs past the end of the data", 0,
       [](const LaidOutStream& s, Bytes& b) {
         b[s.Video(2) + kTypeAt] = 'x';
         const size_t at = s.Video(2) + kVideoPayloadAt + 100;
         SetWord(b, at, 1u << 20);
         b[at + 4] = 0;
         std::copy_n("vide", 4, b.begin() + at + kTypeAt);
         return Skipped(s.Video(2), s.Video(3), 1);
       },
       {0, 1, kLost, 3, 4, 5}},
      {"zeros between frames", 0,
       [](const LaidOutStream& s, Bytes& b) {
         Insert(b, s.Video(3), Bytes(4, 0));
         return Skipped(s.Video(3), s.Video(3) + 4, 0);
       },
       all},
      {"zeros after the last frame", 0,
       [](const LaidOutStream&, Bytes& b) {
         b.resize(b.size() + 5000, 0);
         return KEMUReadReport();
       },
       all},
      {"the first byte of a frame lost after a payload that ends in 0", 6,
       [](const LaidOutStream& s, Bytes& b) {
         b[s.Video(3) - 1] = 0;
         b.erase(b.begin() + s.Video(3));
         return Skipped(s.Video(3) - 1, s.Video(3) - 1, 0);
       },
       all},
      {"bytes between frames", 0,
       [](const LaidOutStream& s, Bytes& b) {
         Insert(b, s.Video(3), Pattern(3000, 77));
         return Skipped(s.Video(3), s.Video(3) + 3000, 0);
       },
       all},
      {"a stale copy of an earlier frame between frames", 0,
       [](const LaidOutStream& s, Bytes& b) {
         Bytes stale = Pattern(10, 78);
         stale.insert(stale.end(), b.begin() + s.Video(1), b.begin() + s.End(1));
         Insert(b, s.Video(3), stale);
         return Skipped(s.Video(3), s.Video(3) + stale.size(), 0);
       },
       all},
      {"two damaged places", 0,
       [](const LaidOutStream& s, Bytes& b) {
         b[s.Video(1) + kTypeAt] = 'x';
         b[s.Video(4) + kTypeAt] = 'x';
         KEMUReadReport report = Skipped(s.Video(1), s.Video(2), 2, 2);
         report.skippedBytes += s.Video(5) - s.Video(4);
         return report;
       },
       {0, kLost, 2, 3, kLost, 5}},
      {"damage up to the end", 0,
       [](const LaidOutStream& s, Bytes& b) {
         std::fill(b.begin() + s.Video(4), b.end(), 0xA5);
         return Ended({}, KEMUReadEnd::Unreadable, s.Video(4), b.size());
       },
       {0, 1, 2, 3}},
      {"first frame damaged", 0,
       [](const LaidOutStream& s, Bytes& b) {
         b[s.Video(0) + kTypeAt] = 'x';
         KEMUReadReport report = Skipped(s.Video(0), s.Video(1), 0);
         report.skippedVideoKnown = FALSE;   // no sequence number before it
         return report;
       },
       {1, 2, 3, 4, 5}},
      {"damage, then a cut", 0,
       [](const LaidOutStream& s, Bytes& b) {
         b[s.Video(2) + kTypeAt] = 'x';
         b.resize(s.Video(5) + 100);
         return Ended(Skipped(s.Video(2), s.Video(3), 1), KEMUReadEnd::Cut, s.Video(5), b.size());
       },
       {0, 1, kLost, 3, 4}},
      {"audio frame damaged", 5,
       [](const LaidOutStream& s, Bytes& b) {
         b[s.starts[5] + kTypeAt] = 'x';
         return Skipped(s.starts[5], s.starts[6], 0);
       },
       all},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LaidOutStream stream = MakeStream(c.audioFrames > 0);
    Bytes bytes = stream.bytes;
    KEMUReadReport expected = c.damage(stream, bytes);
    CTestOwner owner;
    CKEMUFileReader reader;
    ASSERT_TRUE(reader.Init(WriteStream(bytes).c_str(), &owner, false, false, 0, 0));
    const StreamOut out = ReadAll(reader);
    EXPECT_EQ(FramesDelivered(out), c.video);
    expected.videoFrames = (LONG)std::count_if(c.video.begin(), c.video.end(), [](int f) { return f != kLost; });
    expected.audioFrames = c.audioFrames;
    ExpectReport(reader.ReadReport(), expected);
    // Damage is no error of the source: the job goes on with what is whole.
    EXPECT_TRUE(owner.Errors().empty());
  }
}

// A capture as a device writes it: video frames 0-9 at 29.97, each followed by its audio frame with its number,
// 48 kHz stereo in the cadence 1602, 1601, 1602, 1601, 1602.
struct CadencedStream {
  static constexpr unsigned kFrames = 10;
  Bytes bytes;
  std::vector<size_t> videoAt, audioAt;
  std::vector<Bytes> pcm;   // each audio frame's samples
  static size_t SamplesBefore(unsigned frame) { return (size_t)std::llround(frame * 48000.0 * 1001 / 30000); }
  static uint32_t Timecode(unsigned frame) { return KemuTimecodeWord(1, 0, 0, frame); }
};

CadencedStream MakeCadencedStream() {
  CKemuStreamBuilder builder;
  builder.AddVideoTrack({}).AddAudioTrack({});
  CadencedStream s;
  for (unsigned i = 0; i < CadencedStream::kFrames; ++i) {
    s.videoAt.push_back(builder.Build().size());
    builder.AddVideoFrame(VideoPayload(i), CadencedStream::Timecode(i));
    s.pcm.push_back(Pattern((CadencedStream::SamplesBefore(i + 1) - CadencedStream::SamplesBefore(i)) * 4, 50 + i));
    s.audioAt.push_back(builder.Build().size());
    builder.AddAudioFrame("p16s", s.pcm.back());
  }
  s.bytes = builder.Build();
  return s;
}

constexpr size_t kSequenceAt = 13, kFormatAt = 9, kHeaderLengthAt = 0;

struct EvidenceCase {
  const char* name;
  std::function<void(const CadencedStream& s, Bytes& bytes)> damage;
  std::vector<int> video;          // the video frames delivered (kLost: an empty frame in a lost one's slot)
  std::vector<int> silent;         // audio frames whose place holds silence, each as long as it was
  std::vector<int> missingAudio;   // audio frames that no longer come at all
};

// The counts of frames lost at a damaged place come from evidence: the frames of the other type around it, which
// carry the numbers of their video frames, the frame after it, the timecode, and the bytes skipped there, which
// can hold no more frames than fit. A number its neighbours contradict is damage of that header: the frame keeps
// its place.
TEST_F(DamagedStreamTest, LostFramesAreCountedFromEvidenceAndEachKeepsItsOwnPlace) {
  const auto add = [](Bytes& b, size_t at, uint32_t more) { SetWord(b, at, Word(b, at) + more); };
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const EvidenceCase cases[] = {
      {"a video frame lost, the next one's number 65,536 ahead",
       [&](const CadencedStream& s, Bytes& b) {
         b[s.videoAt[3] + kTypeAt] = 'x';
         add(b, s.videoAt[4] + kSequenceAt, 65536);
       },
       {0, 1, 2, kLost, 4, 5, 6, 7, 8, 9}, {}, {}},
      {"a video frame lost, the next one's number 1,000,000 ahead",
       [&](const CadencedStream& s, Bytes& b) {
         b[s.videoAt[3] + kTypeAt] = 'x';
         add(b, s.videoAt[4] + kSequenceAt, 1000000);
       },
       {0, 1, 2, kLost, 4, 5, 6, 7, 8, 9}, {}, {}},
      {"an audio frame lost, the next one's number 65,536 ahead",
       [&](const CadencedStream& s, Bytes& b) {
         b[s.audioAt[3] + kTypeAt] = 'x';
         add(b, s.audioAt[4] + kSequenceAt, 65536);
       },
       all, {3}, {}},
      {"a number damaged alone, and a video frame lost later",
       [&](const CadencedStream& s, Bytes& b) {
         add(b, s.videoAt[3] + kSequenceAt, 65536);
         b[s.videoAt[6] + kTypeAt] = 'x';
       },
       {0, 1, 2, 3, 4, 5, kLost, 7, 8, 9}, {}, {}},
      {"the first video frame's header damaged",
       [&](const CadencedStream& s, Bytes& b) { b[s.videoAt[0] + kTypeAt] = 'x'; },
       {kLost, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}},
      {"a video frame lost with its audio frame, where the cadence has 1601 samples",
       [&](const CadencedStream& s, Bytes& b) {
         b[s.videoAt[3] + kTypeAt] = 'x';
         b[s.audioAt[3] + kTypeAt] = 'x';
       },
       {0, 1, 2, kLost, 4, 5, 6, 7, 8, 9}, {3}, {}},
      {"the first audio frame lost", [&](const CadencedStream& s, Bytes& b) { b[s.audioAt[0] + kTypeAt] = 'x'; },
       all, {0}, {}},
      {"an audio frame lost after the cadence came round", [&](const CadencedStream& s, Bytes& b) {
         b[s.audioAt[7] + kTypeAt] = 'x';
       },
       all, {7}, {}},
      {"an audio frame in big-endian samples", [&](const CadencedStream& s, Bytes& b) {
         std::copy_n("p16S", 4, b.begin() + s.audioAt[4] + kFormatAt);
       },
       all, {4}, {}},
      {"an audio frame in float samples", [&](const CadencedStream& s, Bytes& b) {
         std::copy_n("f32b", 4, b.begin() + s.audioAt[4] + kFormatAt);
       },
       all, {4}, {}},
      {"a header length damaged, with a copy of the next audio header in the payload",
       [&](const CadencedStream& s, Bytes& b) {
         add(b, s.videoAt[2] + kHeaderLengthAt, 1);
         std::copy(b.begin() + s.audioAt[2], b.begin() + s.audioAt[2] + kVideoPayloadAt,
                   b.begin() + s.videoAt[2] + kVideoPayloadAt + 200);
       },
       {0, 1, kLost, 3, 4, 5, 6, 7, 8, 9}, {}, {}},
  };
  for (const EvidenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CadencedStream stream = MakeCadencedStream();
    Bytes bytes = stream.bytes;
    c.damage(stream, bytes);
    CTestOwner owner;
    CKEMUFileReader reader;
    ASSERT_TRUE(reader.Init(WriteStream(bytes).c_str(), &owner, false, false, 0, 0));
    const StreamOut out = ReadAll(reader);
    EXPECT_EQ(FramesDelivered(out), c.video);
    // A lost slot before the first whole video frame carries the timecode before that frame's.
    for (size_t i = 0; i < out.video.size() && c.video[i] == kLost; ++i)
      EXPECT_EQ(out.video[i].timecode, CadencedStream::Timecode((unsigned)i)) << "slot " << i;
    Bytes audio;
    for (unsigned i = 0; i < CadencedStream::kFrames; ++i) {
      const auto in = [&](const std::vector<int>& list) { return std::count(list.begin(), list.end(), (int)i) > 0; };
      if (in(c.missingAudio)) continue;
      const Bytes& pcm = stream.pcm[i];
      if (in(c.silent))
        audio.insert(audio.end(), pcm.size(), 0);
      else
        audio.insert(audio.end(), pcm.begin(), pcm.end());
    }
    EXPECT_TRUE(out.AllAudio() == audio) << out.AllAudio().size() << " bytes of sound, " << audio.size() << " expected";
    const KEMUReadReport report = reader.ReadReport();
    EXPECT_EQ(report.skippedVideoFrames, std::count(c.video.begin(), c.video.end(), kLost));
    EXPECT_TRUE(report.skippedVideoKnown);
    EXPECT_EQ(report.skippedAudioFrames, (LONG)c.silent.size());
    EXPECT_TRUE(owner.Errors().empty());
  }
}

// A stream of version 1 carries no pair lists: its headers are read on from all the same.
TEST_F(DamagedStreamTest, AVersionOneStreamIsReadOnAfterDamage) {
  const LaidOutStream stream = MakeStream(false, 1);
  Bytes bytes = stream.bytes;
  bytes[stream.Video(2) + kTypeAt] = 'x';
  CTestOwner owner;
  CKEMUFileReader reader;
  ASSERT_TRUE(reader.Init(WriteStream(bytes).c_str(), &owner, false, false, 0, 0));
  EXPECT_EQ(FramesDelivered(ReadAll(reader)), (std::vector<int>{0, 1, kLost, 3, 4, 5}));
  KEMUReadReport expected = Skipped(stream.Video(2), stream.Video(3), 1);
  expected.videoFrames = 5;
  ExpectReport(reader.ReadReport(), expected);
}

// A payload length that falls short of the payload cannot be told from damage right after the frame: the frame
// comes as long as its header says, and the rest of its payload is skipped.
TEST_F(DamagedStreamTest, APayloadLengthTooShortGivesTheFrameItsLengthAndSkipsTheRest) {
  const LaidOutStream stream = MakeStream(false);
  Bytes bytes = stream.bytes;
  const size_t lengthAt = stream.Video(2) + kPayloadLengthAt;
  SetWord(bytes, lengthAt, Word(bytes, lengthAt) - 100);
  CTestOwner owner;
  CKEMUFileReader reader;
  ASSERT_TRUE(reader.Init(WriteStream(bytes).c_str(), &owner, false, false, 0, 0));
  const StreamOut out = ReadAll(reader);
  EXPECT_EQ(FramesDelivered(out), (std::vector<int>{0, 1, -1, 3, 4, 5}));
  ASSERT_EQ(out.video.size(), 6u);
  const Bytes payload = VideoPayload(2);
  EXPECT_EQ(out.video[2].data, Bytes(payload.begin(), payload.end() - 100));
  KEMUReadReport expected = Skipped(stream.Video(3) - 100, stream.Video(3), 0);
  expected.videoFrames = 6;
  ExpectReport(reader.ReadReport(), expected);
}

// While its writer holds the file, data that ends inside a frame is a frame still being written: the reader waits
// as it always did and then ends, without calling the file cut. Once the writer has let go, the same bytes are.
TEST_F(DamagedStreamTest, AFileStillBeingWrittenIsNotCut) {
  const LaidOutStream stream = MakeStream(false);
  const Bytes bytes(stream.bytes.begin(), stream.bytes.begin() + stream.Video(5) + 100);
  const std::string path = WriteStream(bytes);
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "writer holds the file" : "writer let go");
    HANDLE writer = held ? CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                         : INVALID_HANDLE_VALUE;
    if (held) {
      ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    }
    CTestOwner owner;
    CKEMUFileReader reader;
    ASSERT_TRUE(reader.Init(path.c_str(), &owner, false, true, 2, 10));
    EXPECT_EQ(FramesDelivered(ReadAll(reader)), (std::vector<int>{0, 1, 2, 3, 4}));
    KEMUReadReport expected = held ? KEMUReadReport() : Ended({}, KEMUReadEnd::Cut, stream.Video(5), bytes.size());
    expected.videoFrames = 5;
    ExpectReport(reader.ReadReport(), expected);
    if (held) CloseHandle(writer);
  }
}

// Where the frames carry their timecodes in metadata blobs, a video frame lost before the first whole one takes the
// timecode before that frame's blob too, so that the timecode starts with the first slot.
TEST_F(DamagedStreamTest, ALostFirstFrameTakesTheTimecodeBeforeTheBlobOfTheNext) {
  CKemuStreamBuilder builder;
  builder.AddVideoTrack({}).AddAudioTrack({});
  std::vector<size_t> videoAt;
  for (unsigned i = 0; i < 4; ++i) {
    videoAt.push_back(builder.Build().size());
    const Bytes blob = CMetadataBlobBuilder().AddTime(1, 0, 0, i, false).Build();
    builder.AddVideoFrame(VideoPayload(i), 0, {KemuPair{ToBytes("meta_atom"), blob}});
    builder.AddAudioFrame("p16s", Pattern(400, 60 + i));
  }
  Bytes bytes = builder.Build();
  bytes[videoAt[0] + kTypeAt] = 'x';
  CTestOwner owner;
  CKEMUFileReader reader;
  ASSERT_TRUE(reader.Init(WriteStream(bytes).c_str(), &owner, false, false, 0, 0));
  const StreamOut out = ReadAll(reader);
  EXPECT_EQ(FramesDelivered(out), (std::vector<int>{kLost, 1, 2, 3}));
  ASSERT_EQ(out.video.size(), 4u);
  EXPECT_EQ(out.video[0].timecode, KemuTimecodeWord(1, 0, 0, 0));
  EXPECT_EQ(out.video[0].metadata.kind, KEMUFrameMetadata::Kind::None);
  EXPECT_EQ(out.video[1].metadata.kind, KEMUFrameMetadata::Kind::Blob);
}

// While a read waits for the writer of a growing file, the report says so, for the progress line; not before the
// data ends, and not once the writer has let go.
TEST_F(DamagedStreamTest, TheReportSaysWhileTheReaderWaitsForTheWriter) {
  // More than one read block: the header comes whole, and the reader waits for the rest on its own thread.
  CKemuStreamBuilder builder;
  builder.AddVideoTrack({});
  for (unsigned i = 0; i < 6; ++i) builder.AddVideoFrame(Pattern(300000, 10 + i));
  const std::string path = WriteStream(builder.Build());
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  CTestOwner owner;
  CKEMUFileReader reader;
  // Patience for minutes: only the writer's going ends the wait.
  ASSERT_TRUE(reader.Init(path.c_str(), &owner, false, true, 100000, 20));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!reader.ReadReport().waitingForWriter && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(reader.ReadReport().waitingForWriter);
  CloseHandle(writer);
  const StreamOut out = ReadAll(reader);
  ASSERT_EQ(out.video.size(), 6u);
  for (unsigned i = 0; i < 6; ++i) EXPECT_TRUE(out.video[i].data == Pattern(300000, 10 + i)) << "frame " << i;
  EXPECT_FALSE(reader.ReadReport().waitingForWriter);
}

}  // namespace
