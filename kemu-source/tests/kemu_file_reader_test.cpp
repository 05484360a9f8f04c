/*
 * Tests of CKEMUFileReader that build KEMU streams in memory with CKemuStreamBuilder, write them
 * to files in a temporary folder, open them through Init and drain them with ReadAll. Each test
 * then compares the video frames, audio samples, errors reported to the owner and the reader's
 * ReadReport with what the builder put in. The shared-memory feed tests use CHandFeed: it creates
 * a named mapping with a ready event and a done event, writes one block at a time, and is handed
 * to the reader through the owner's m_feed before Init. The stop tests destroy a reader while its
 * thread is still waiting and time how long that takes.
 */
#include "KEMUFileReader.h"

#include "CaptureErrors.h"
#include "ReaderTestSupport.h"
#include "TraceWatch.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zarn::test;

// Only the codec and picture size are set here; frameRate keeps the descriptor's own default
// unless a test assigns it.
KemuVideoTrackDesc VideoTrack(const char* codec = "dvh6", uint32_t width = 1920, uint32_t height = 1080) {
  KemuVideoTrackDesc track;
  track.codec = codec;
  track.width = width;
  track.height = height;
  return track;
}

// Sets only channels, sample size and rate, the three fields the header checks below vary.
KemuAudioTrackDesc AudioTrack(uint32_t channels, uint32_t bytesPerSample, double sampleRate) {
  KemuAudioTrackDesc track;
  track.channels = channels;
  track.bytesPerSample = bytesPerSample;
  track.sampleRate = sampleRate;
  return track;
}

// The frame's format tag is chosen apart from the track's codec, so a case can send an "mx5p"
// frame on an "mx5n" track or a "dvh6" frame on it.
KemuFrameDesc VideoFrame(const char* format, Bytes payload, std::vector<KemuPair> pairs = {}) {
  KemuFrameDesc frame;
  frame.type = "vide";
  frame.format = format;
  frame.payload = std::move(payload);
  frame.pairs = std::move(pairs);
  return frame;
}

// The fixture owns the temporary folder, a CShortReaderLimits and the owner that Open passes to
// Init; m_files goes to WriteStreamFile with the folder on every write.
class ReaderTest : public ::testing::Test {
 protected:
  std::string WriteStream(const Bytes& bytes) { return WriteStreamFile(m_folder.Path(), &m_files, bytes); }
  // Passes false, false, 0, 0 after the owner: the same arguments the file tests give Init by
  // hand, unlike the feed and growing-file tests.
  bool Open(CKEMUFileReader& reader, const Bytes& bytes) {
    return reader.Init(WriteStream(bytes).c_str(), &m_owner, false, false, 0, 0);
  }

  CTempFolder m_folder{"kemu-reader"};
  CShortReaderLimits m_limits;
  CTestOwner m_owner;
  int m_files = 0;
};

// Low byte first, then the next byte; each value is cut to 16 bits, so -1 gives FF FF and 0x1234
// gives 34 12.
Bytes LittleEndian16(const std::vector<int32_t>& samples) {
  Bytes out;
  for (int32_t s : samples) {
    out.push_back((uint8_t)s);
    out.push_back((uint8_t)(s >> 8));
  }
  return out;
}

// 45 video frames with timecodes, audio on every third frame (i = 0, 3, ..., 42, so 15 frames of
// 9600 samples) and one meta frame that must not appear among the video frames.
TEST_F(ReaderTest, DeliversTracksInOrder) {
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(VideoTrack()).AddAudioTrack(AudioTrack(2, 2, 48000.0)).AddOtherTrack({});
  std::vector<int32_t> allSamples;
  for (unsigned i = 0; i < 45; ++i) {
    builder.AddVideoFrame(Pattern(3000 + i, i), KemuTimecodeWord(1, 2, 3, i % 30));
    if (i % 3 == 0) {
      std::vector<int32_t> samples(9600);
      // (i*7919 + k*31) % 65536 - 32768 always falls in -32768..32767, so every value fits a
      // 16-bit sample.
      for (size_t k = 0; k < samples.size(); ++k) samples[k] = (int32_t)((i * 7919 + k * 31) % 65536) - 32768;
      builder.AddAudioFrame("p16S", KemuPcm("p16S", samples));
      allSamples.insert(allSamples.end(), samples.begin(), samples.end());
    }
    // The meta frame sits between frames 10 and 11; the 45 video frames checked below show that it
    // is passed over.
    if (i == 10) builder.AddMetaFrame({MakePair("note", "skipped")}, Pattern(100));
  }

  CKEMUFileReader reader;
  ASSERT_TRUE(Open(reader, builder.Build()));
  EXPECT_TRUE(reader.HasFirstVideoFrame());
  EXPECT_TRUE(reader.HasFirstAudioFrame());
  ASSERT_NE(reader.VideoTrack(), nullptr);
  EXPECT_EQ(reader.VideoTrack()->m_width, 1920u);
  ASSERT_NE(reader.AudioTrack(), nullptr);
  EXPECT_EQ(reader.Header().m_tracks.size(), 3u);
  // The reader keeps a 1024-byte copy of the first frame while reporting its full 3000-byte
  // payload length.
  ASSERT_EQ(reader.FirstVideoFrameCopyLength(), 1024u);
  EXPECT_EQ(reader.FirstVideoFramePayloadLength(), 3000u);
  EXPECT_EQ(0, std::memcmp(reader.FirstVideoFrame(), Pattern(3000, 0).data(), 1024));

  const StreamOut out = ReadAll(reader);
  ASSERT_EQ(out.video.size(), 45u);
  for (unsigned i = 0; i < 45; ++i) {
    EXPECT_EQ(out.video[i].data, Pattern(3000 + i, i)) << i;
    EXPECT_EQ(out.video[i].timecode, KemuTimecodeWord(1, 2, 3, i % 30));
    EXPECT_EQ(out.video[i].metadata.kind, KEMUFrameMetadata::Kind::None);
  }
  // The last frame is i = 44, whose frame count is 44 % 30 = 14.
  EXPECT_EQ(reader.LatestTimecode(), KemuTimecodeWord(1, 2, 3, 44 % 30));
  // 144,000 samples of 48 kHz stereo: one second (192,000 bytes), then the rest.
  ASSERT_EQ(out.audio.size(), 2u);
  // The stream holds 15 * 9600 * 2 = 288,000 bytes: a full 192,000-byte sample, then 96,000 bytes.
  EXPECT_EQ(out.audio[0].size(), 192000u);
  EXPECT_EQ(out.audio[1].size(), 96000u);
  // The "p16S" frames come out as little-endian 16-bit values, in the order they were added.
  EXPECT_EQ(out.AllAudio(), LittleEndian16(allSamples));
  EXPECT_TRUE(m_owner.Errors().empty());
}

// Every way a stream ends gives both pins their end.
TEST_F(ReaderTest, StreamEnds) {
  // frames is the number of video frames the case must deliver.
  struct Case {
    const char* name;
    std::function<Bytes()> build;
    size_t frames;
  };
  // Returns the builder by value, so each case appends its own ending to a fresh three-frame
  // stream.
  auto threeFrames = [] {
    CKemuStreamBuilder b;
    b.AddVideoTrack(VideoTrack());
    for (unsigned i = 0; i < 3; ++i) b.AddVideoFrame(Pattern(500, i));
    return b;
  };
  const Case cases[] = {
      {"end marker", [&] { return threeFrames().AddEnd().Build(); }, 3},
      {"zero padding", [&] { return threeFrames().AddRaw(Bytes(3000, 0)).Build(); }, 3},
      // Zeros before more frames are damage: the frames after them are read.
      {"end marker before a frame", [&] { return threeFrames().AddEnd().AddVideoFrame(Pattern(500)).Build(); }, 4},
      {"end of data", [&] { return threeFrames().Build(); }, 3},
      {"cut payload",
       [&] {
         // Cutting 10 bytes off leaves the third frame's payload incomplete, so only two frames
         // come out.
         Bytes b = threeFrames().Build();
         b.resize(b.size() - 10);
         return b;
       },
       2},
      {"cut header",
       [&] {
         // Removing the 500-byte payload and 20 bytes more ends the data inside the third frame's
         // header.
         Bytes b = threeFrames().Build();
         b.resize(b.size() - 500 - 20);
         return b;
       },
       2},
      {"no frames", [&] { return CKemuStreamBuilder().AddVideoTrack(VideoTrack()).AddEnd().Build(); }, 0},
      {"empty payload", [&] { return threeFrames().AddVideoFrame({}).AddVideoFrame(Pattern(9)).Build(); }, 5},
  };
  // m_owner is shared by every case, so the errors check shows that no case reported anything.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKEMUFileReader reader;
    ASSERT_TRUE(Open(reader, c.build()));
    // The first frame is only available when the stream has at least one frame.
    EXPECT_EQ(reader.HasFirstVideoFrame(), c.frames > 0);
    const StreamOut out = ReadAll(reader);
    EXPECT_EQ(out.video.size(), c.frames);
    EXPECT_TRUE(out.audio.empty());
    EXPECT_TRUE(m_owner.Errors().empty());
  }
}

// Each case puts a fail record after two video frames and one audio frame; nothing after it may
// come out, and the owner gets the error for its reason, if any.
TEST_F(ReaderTest, FailRecordEndsStreamWithItsError) {
  struct Case {
    const char* name;
    std::function<void(CKemuStreamBuilder&)> addFail;
    std::vector<ReportedError> errors;
    uint32_t version = 2;
  };
  // A fail record whose type tag is damaged ends the stream all the same.
  const auto withTag = [](const char* tag) {
    // Offset 5 is the type tag: a record starts with a 32-bit length and one byte before the tag,
    // as in the frame header built by hand further down.
    Bytes record = KemuFailRecordBytes("cnct");
    std::copy_n(tag, 4, record.begin() + 5);
    return record;
  };
  // The "cnct" reason maps to this text and E_CAPTURE_DISCONNECTED; "zzzz" maps to no error at
  // all.
  const ReportedError disconnected{"Cordavex disconnected", E_CAPTURE_DISCONNECTED};
  const Case cases[] = {
      {"cnct", [](CKemuStreamBuilder& b) { b.AddFailRecord("cnct"); }, {disconnected}},
      {"disk", [](CKemuStreamBuilder& b) { b.AddFailRecord("disk"); },
       {{"Unable to write to disk at this bit rate", E_CAPTURE_DISK_TOO_SLOW}}},
      {"other reason", [](CKemuStreamBuilder& b) { b.AddFailRecord("zzzz"); }, {}},
      {"fail pair on a meta frame", [](CKemuStreamBuilder& b) { b.AddMetaFrame({MakePair("failure", "cnct")}); },
       {disconnected}},
      {"damaged type tag", [&](CKemuStreamBuilder& b) { b.AddRaw(withTag("fa1l")); }, {disconnected}},
      {"video type tag", [&](CKemuStreamBuilder& b) { b.AddRaw(withTag("vide")); }, {disconnected}},
      // Recorders write it in the version 2 layout whatever the stream's version.
      {"in a version 1 stream", [](CKemuStreamBuilder& b) { b.AddRaw(KemuFailRecordBytes("cnct")); }, {disconnected},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The builder writes the stream header in c.version's layout; only the last case uses version
    // 1.
    CKemuStreamBuilder builder(c.version);
    builder.AddVideoTrack(VideoTrack()).AddAudioTrack(AudioTrack(1, 2, 48000.0));
    builder.AddVideoFrame(Pattern(100, 1)).AddAudioFrame("p16s", Pattern(200, 2)).AddVideoFrame(Pattern(100, 3));
    c.addFail(builder);
    builder.AddVideoFrame(Pattern(100, 4)).AddAudioFrame("p16s", Pattern(200, 5));
    // A fresh owner per case, because the errors are compared exactly rather than only checked
    // empty.
    CTestOwner owner;
    CKEMUFileReader reader;
    ASSERT_TRUE(reader.Init(WriteStream(builder.Build()).c_str(), &owner, false, false, 0, 0));
    const StreamOut out = ReadAll(reader);
    // Only frames 1 and 3 arrive, and the second of them is Pattern(100, 3): frame 4 and the audio
    // after the fail record are dropped.
    ASSERT_EQ(out.video.size(), 2u);
    EXPECT_EQ(out.video[1].data, Pattern(100, 3));
    EXPECT_EQ(out.AllAudio(), Pattern(200, 2));
    EXPECT_EQ(owner.Errors(), c.errors);
  }
}

TEST_F(ReaderTest, RefusesBadStreamHeaders) {
  auto withVideo = [](std::function<void(KemuVideoTrackDesc&)> change) {
    KemuVideoTrackDesc track = VideoTrack();
    change(track);
    return CKemuStreamBuilder().AddVideoTrack(track).AddVideoFrame(Pattern(10)).Build();
  };
  auto withAudio = [](std::function<void(KemuAudioTrackDesc&)> change) {
    KemuAudioTrackDesc track = AudioTrack(2, 2, 48000.0);
    change(track);
    return CKemuStreamBuilder().AddAudioTrack(track).AddAudioFrame("p16s", Pattern(8)).Build();
  };
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<ReportedError> errors;
  };
  // Headers that end before their fields do are reported as truncated; headers whose values are
  // out of range as invalid.
  const ReportedError cut{"Invalid KEMU stream header", KEMU_E_TRUNCATED};
  auto refused = [](const std::string& why) { return ReportedError{why, KEMU_E_INVALID_HEADER}; };
  // A version 2 stream whose header says version 1: its fields end before the header does.
  Bytes versionOne = CKemuStreamBuilder().AddVideoTrack(VideoTrack()).AddVideoFrame(Pattern(10)).Build();
  // After the 4-byte tag and 4-byte length, offset 8 holds the big-endian version, so byte 11 is
  // its low byte and 2 becomes 1.
  versionOne[8 + 3] = 1;
  Bytes tracksCut = CKemuStreamBuilder().AddVideoTrack(VideoTrack()).Build();
  // Offset 12 is the byte after the version: the track count, here raised from 1 to 2.
  tracksCut[8 + 4] = 2;   // a second track that is not there
  // An empty file and a wrong tag make Init fail without reporting anything; the other three
  // report one error each.
  const Case cases[] = {
      {"empty file", {}, {}},
      {"not KEMU", ToBytes("KEMX\0\0\0\0"), {}},
      {"header length past the data", CBigEndianBytes().Tag("KEMU").U32(1000).U32(2).U8(0).Take(), {cut}},
      {"track list cut short", tracksCut, {cut}},
      {"header of the wrong version", versionOne,
       {refused("Invalid KEMU stream header: its version 1 fields take 41 of its 45 bytes")}},
  };
  // Fields out of range: each refused with its value.
  auto text = [](const char* format, auto value) {
    // Formats a single value into the expected refusal text; 160 bytes is enough for the longest
    // message.
    char line[160];
    std::snprintf(line, sizeof line, format, value);
    return std::string(line);
  };
  // Copied into a vector so the range loops below can append their generated cases.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Pictures and rates that no codec of a source has.
  for (double rate : {0.0, -25.0, 0.5, 300.5, 1e30, std::numeric_limits<double>::infinity(), std::nan("")})
    all.push_back({"frame rate", withVideo([=](auto& t) { t.frameRate = rate; }),
                   {refused(text("KEMU video track of %g frames/s refused: a source carries 1 to 300 frames/s", rate))}});
  // Each pair breaks one side: 0 and 1 fall below 2, 8193 and above pass the 8192 limit, and the
  // other side stays valid.
  const std::pair<uint32_t, uint32_t> rasters[] = {{0, 1080},     {1920, 0},  {1, 1080},       {1920, 1},
                                                   {65536, 1080}, {8193, 8}, {0xFFFFFFFF, 1080}, {1920, 0xFFFFFFFF}};
  // The message is built with %u, so 0xFFFFFFFF appears as 4294967295.
  for (auto [width, height] : rasters) {
    char why[128];
    std::snprintf(why, sizeof why, "KEMU video track of %ux%u pixels refused: a picture is 2 to 8192 pixels each way",
                  width, height);
    all.push_back({"raster", withVideo([=](auto& t) {
                     t.width = width;
                     t.height = height;
                   }),
                   {refused(why)}});
  }
  // 0 and 1 fall below 2, 5 lies above 4 and 65536 is far above it.
  for (uint32_t bytes : {0u, 1u, 5u, 65536u})
    all.push_back({"bytes per sample", withAudio([=](auto& t) { t.bytesPerSample = bytes; }),
                   {refused(text("KEMU audio track of %u bytes per sample refused: its samples are 2, 3 or 4 bytes long",
                                 bytes))}});
  // 0x80000000 and 0xFFFFFFFF would be negative as signed 32-bit values.
  for (uint32_t channels : {0u, 33u, 0x80000000u, 0xFFFFFFFFu})
    all.push_back({"channels", withAudio([=](auto& t) { t.channels = channels; }),
                   {refused(text("KEMU audio track of %u channels refused: a source carries 1 to 32", channels))}});
  // 7999 and 192001 sit just outside 8000..192000; infinity and NaN must be refused as well.
  for (double rate : {0.5, 1.0, 10.0, 7999.0, 192001.0, std::numeric_limits<double>::infinity(), std::nan("")})
    all.push_back({"sample rate", withAudio([=](auto& t) { t.sampleRate = rate; }),
                   {refused(text("KEMU audio track of %g Hz refused: a source carries 8000 to 192000 Hz", rate))}});
  // A fresh owner per case keeps each case's errors apart.
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    CTestOwner owner;
    CKEMUFileReader reader;
    EXPECT_FALSE(reader.Init(WriteStream(c.stream).c_str(), &owner, false, false, 0, 0));
    EXPECT_EQ(owner.Errors(), c.errors);
    DWORD size = 0;
    BYTE buffer[16];
    // After Init has failed, asking for audio must still return false rather than read anything.
    EXPECT_FALSE(reader.GetNextAudioSample(buffer, sizeof buffer, &size));
  }
  // A path that does not exist also makes Init fail.
  CKEMUFileReader missing;
  EXPECT_FALSE(missing.Init((m_folder / "missing.kemu").string().c_str(), &m_owner, false, false, 0, 0));
}

// Every raster and rate a codec of a source has passes, from the smallest picture to 8K and high-speed rates.
TEST_F(ReaderTest, KeepsTheRastersAndRatesOfTheCodecs) {
  struct Case {
    const char* codec;
    uint32_t width, height;
    double rate;
  };
  // The edges are included: 8192 x 4320 and 4320 x 8192, 300 frames/s, the 2 x 2 picture at 1
  // frame/s and the fractional 30000/1001.
  const Case cases[] = {{"dvcp", 720, 576, 25.0},      {"dvpn", 720, 480, 30000.0 / 1001},
                        {"mx5n", 720, 512, 29.97},     {"dvhq", 1280, 720, 59.94},
                        {"AVdn", 1920, 1080, 23.976},  {"apch", 8192, 4320, 24.0},
                        {"apcn", 4320, 8192, 300.0},   {"ar32", 2, 2, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    KemuVideoTrackDesc track = VideoTrack(c.codec, c.width, c.height);
    track.frameRate = c.rate;
    CKEMUFileReader reader;
    EXPECT_TRUE(Open(reader, CKemuStreamBuilder().AddVideoTrack(track).AddVideoFrame(Pattern(16)).Build()));
    // m_owner is shared, so this check covers every case run so far.
    EXPECT_TRUE(m_owner.Errors().empty());
  }
}

// A frame header whose pair list runs past the header is damage: the reader skips it and reads on at the next
// frame, without an error.
TEST_F(ReaderTest, FrameHeaderRunningPastItsLengthIsSkipped) {
  // 37 counts the fixed fields after the length (1 + 4 + 4 + 4 + 3 * 8 bytes); the extra 8 are the
  // two 32-bit words of the pair list, the second of which, 0x10000, runs past the 45 bytes.
  CBigEndianBytes bad;
  bad.U32(37 + 8).U8(0).Tag("vide").Tag("dvh6").U32(7).U64(0).U64(0).U64(0).U32(1).U32(0x10000);
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(VideoTrack()).AddVideoFrame(Pattern(10, 1));
  // The offset where the damaged header starts: the size of the stream built up to that point.
  const size_t damageAt = builder.Build().size();
  builder.AddRaw(bad.Data()).AddVideoFrame(Pattern(10, 2));
  CKEMUFileReader reader;
  ASSERT_TRUE(Open(reader, builder.Build()));
  const StreamOut out = ReadAll(reader);
  ASSERT_EQ(out.video.size(), 2u);
  EXPECT_EQ(out.video[1].data, Pattern(10, 2));
  EXPECT_TRUE(m_owner.Errors().empty());
  // One damaged place, at that offset, with exactly the 49 bytes of the bad header skipped.
  const KEMUReadReport report = reader.ReadReport();
  EXPECT_EQ(report.damagedPlaces, 1);
  EXPECT_EQ(report.firstDamage, damageAt);
  EXPECT_EQ(report.skippedBytes, bad.Data().size());
}

// Pixel Pn = (An, Rn, Gn, Bn) = (n0, n1, n2, n3) in hex digits of n.
Bytes ArgbPixels(std::initializer_list<int> pixels) {
  Bytes out;
  for (int n : pixels)
    for (int c = 0; c < 4; ++c) out.push_back((uint8_t)(n * 16 + c));
  return out;
}
// Writes each pixel as blue, green, red (n*16+3, +2, +1) and drops alpha; pixel 0 stands for a
// black pixel, 00 00 00.
Bytes BgrPixels(std::initializer_list<int> pixels) {
  Bytes out;
  for (int n : pixels)
    for (int c : {3, 2, 1}) out.push_back(n ? (uint8_t)(n * 16 + c) : 0);
  return out;
}

// One GetNextMediaSample call on a stream with a single frame.
struct FrameCase {
  const char* name;
  KemuVideoTrackDesc track;
  KemuFrameDesc frame;
  DWORD buffer;     // the destination's size
  DWORD size;       // the size given back
  Bytes expected;   // what the destination holds; untouched (guard bytes) when empty
};

// The destination gets 16 guard bytes of 0xCD beyond c.buffer; any change past the expected bytes
// fails the case.
void CheckFrameCases(ReaderTest* test, const std::vector<FrameCase>& cases,
                     const std::function<bool(CKEMUFileReader&, const Bytes&)>& open) {
  (void)test;
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    CKEMUFileReader reader;
    ASSERT_TRUE(open(reader, CKemuStreamBuilder().AddVideoTrack(c.track).AddFrame(c.frame).Build()));
    std::vector<BYTE> buffer(c.buffer + 16, 0xCD);
    DWORD size = 0, timecode = 0;
    // The call succeeds even when the destination is too small, giving back the size needed.
    ASSERT_TRUE(reader.GetNextMediaSample(buffer.data(), c.buffer, &size, &timecode, nullptr));
    EXPECT_EQ(size, c.size);
    // When expected is empty, the whole destination, guard bytes included, must still be 0xCD:
    // nothing was written.
    const Bytes written(buffer.begin(), buffer.begin() + c.expected.size());
    EXPECT_EQ(written, c.expected);
    for (size_t i = c.expected.size(); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCD) << "byte " << i;
    // The stream held one frame, so a second call must report its end.
    EXPECT_FALSE(reader.GetNextMediaSample(buffer.data(), c.buffer, &size, &timecode, nullptr));
  }
}

// A 2 x 2 ARGB picture with pixels 1, 2 in its top row and 3, 4 below comes out as BGR rows from
// the bottom: 3, 4 then 1, 2.
TEST_F(ReaderTest, Ar32FramesBecomeBottomUpBgr) {
  const auto ar32 = VideoTrack("ar32", 2, 2);
  const std::vector<FrameCase> cases = {
      {"2x2", ar32, VideoFrame("ar32", ArgbPixels({1, 2, 3, 4})), 12, 12, BgrPixels({3, 4, 1, 2})},
      {"rows missing come out black", ar32, VideoFrame("ar32", ArgbPixels({1, 2, 3})), 12, 12,
       BgrPixels({0, 0, 1, 2})},
      {"destination too small", ar32, VideoFrame("ar32", ArgbPixels({1, 2, 3, 4})), 11, 12, {}},
  };
  // 11 bytes cannot take the 12 needed (2 * 2 pixels * 3 bytes), so the size is given back and
  // nothing is written.
  CheckFrameCases(this, cases, [this](CKEMUFileReader& r, const Bytes& b) { return Open(r, b); });
}

// An IMX payload that starts with the key 06 0E 2B 34 loses a 20-byte prefix and is cut or padded
// with zeros to a size set by its format tag.
TEST_F(ReaderTest, ImxFramesAreCutToTheirFixedSize) {
  // Pattern bytes with the key over the first 4 (or fewer, if the frame is shorter).
  auto klv = [](size_t size) {
    Bytes b = Pattern(size, 9);
    const uint8_t key[4] = {0x06, 0x0E, 0x2B, 0x34};
    std::copy(key, key + std::min<size_t>(4, size), b.begin());
    return b;
  };
  // Bytes [from, to) of b, padded with zeros up to padTo.
  auto slice = [](const Bytes& b, size_t from, size_t to, size_t padTo) {
    Bytes out(b.begin() + from, b.begin() + to);
    out.resize(padTo, 0);
    return out;
  };
  const auto imx = VideoTrack("mx5n", 720, 512);
  // 250100 bytes: enough for the 20-byte prefix plus 250000 with 80 to spare.
  const Bytes full = klv(250100);
  const Bytes shortFrame = klv(1000);
  const Bytes plain = Pattern(5000, 3);
  // Sizes expected per tag: mx5p 250000, mx5n 208541, mx4n 166833, mx3n 125125; untagged data,
  // short frames and other formats are copied as they are.
  const std::vector<FrameCase> cases = {
      {"wrapped", imx, VideoFrame("mx5p", full), 300000, 250000, slice(full, 20, 250020, 250000)},
      {"wrapped, short payload padded", imx, VideoFrame("mx3n", shortFrame), 200000, 125125,
       slice(shortFrame, 20, 1000, 125125)},
      {"wrapped, nothing after the key", imx, VideoFrame("mx5n", klv(20)), 208541, 208541, Bytes(208541, 0)},
      {"not wrapped", imx, VideoFrame("mx4p", plain), 5000, 5000, plain},
      {"shorter than the prefix", imx, VideoFrame("mx5n", klv(10)), 100, 10, klv(10)},
      {"destination too small", imx, VideoFrame("mx4n", klv(200000)), 166832, 166833, {}},
      {"other code copied", imx, VideoFrame("dvh6", full), 300000, 250100, full},
      {"other code, destination too small", imx, VideoFrame("dvh6", plain), 4999, 5000, {}},
  };
  // "shorter than the prefix" copies its 10 bytes as is; "destination too small" misses 166833 by
  // one byte.
  CheckFrameCases(this, cases, [this](CKEMUFileReader& r, const Bytes& b) { return Open(r, b); });
}

TEST_F(ReaderTest, FrameMetadata) {
  // A metadata blob holding a time, used as the pair value of the blob cases.
  const Bytes blob = CMetadataBlobBuilder().AddTime(1, 2, 3, 4, false).Build();
  const std::string blobText(blob.begin(), blob.end());
  struct Case {
    const char* name;
    std::vector<KemuPair> pairs;
    KEMUFrameMetadata::Kind kind;
  };
  // The kind is decided by the frame's pairs: a blob gives Blob, a non-blob value under these
  // names EmptyRecord, no pair None.
  const Case cases[] = {
      {"none", {}, KEMUFrameMetadata::Kind::None},
      {"meta_atom blob", {MakePair("meta_atom", blobText)}, KEMUFrameMetadata::Kind::Blob},
      {"atom name, no blob", {MakePair("atom-x", "not a blob")}, KEMUFrameMetadata::Kind::EmptyRecord},
      {"mota name blob", {MakePair("mota", blobText)}, KEMUFrameMetadata::Kind::Blob},
      {"last one counts", {MakePair("mota", blobText), MakePair("meta_atom", "zz")},
       KEMUFrameMetadata::Kind::EmptyRecord},
      {"longer name", {MakePair("meta_atoms", blobText)}, KEMUFrameMetadata::Kind::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKEMUFileReader reader;
    CKemuStreamBuilder builder;
    // The 0 is the frame's timecode; only the pairs vary between cases.
    builder.AddVideoTrack(VideoTrack()).AddVideoFrame(Pattern(8), 0, c.pairs);
    ASSERT_TRUE(Open(reader, builder.Build()));
    const StreamOut out = ReadAll(reader);
    ASSERT_EQ(out.video.size(), 1u);
    EXPECT_EQ(out.video[0].metadata.kind, c.kind);
    // Only for Blob does the delivered blob have to equal the one built above, byte for byte.
    if (c.kind == KEMUFrameMetadata::Kind::Blob) {
      EXPECT_EQ(out.video[0].metadata.blob, blob);
    }
  }
}

// buffer is the size each audio sample is read into; samples lists, in order, the samples that
// must come back.
struct AudioCase {
  const char* name;
  KemuAudioTrackDesc track;
  std::vector<std::pair<std::string, Bytes>> frames;
  DWORD buffer;
  std::vector<Bytes> samples;   // the media samples expected
};

// Le16({7}) gives the two bytes 07 00.
Bytes Le16(std::initializer_list<int> values) { return LittleEndian16(std::vector<int32_t>(values)); }
// count 16-bit samples of the values from first on.
Bytes Counting(int first, int count) {
  std::vector<int32_t> values;
  for (int i = 0; i < count; ++i) values.push_back((first + i) % 30000);
  return LittleEndian16(values);
}

TEST_F(ReaderTest, AudioSampleFormats) {
  const std::vector<int32_t> ints16 = {0, 1, -1, 32767, -32768, 12345};
  const std::vector<int32_t> ints24 = {0, 1, -1, 8388607, -8388608, 0x123456};
  const std::vector<float> floats = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f, std::nanf(""), 1e-5f, 1e30f};
  // Floats are scaled by 32767, cut toward zero and clamped: 0.5 gives 16383, -1.0 gives -32767,
  // -2.0 clamps to -32768, 1e-5 gives 0, and NaN gives 0.
  const Bytes floatsOut = Le16({0, 16383, -16383, 32767, -32767, 32767, -32768, 0, 0, 32767});
  const std::vector<AudioCase> cases = {
      {"p16S", AudioTrack(1, 2, 8000), {{"p16S", KemuPcm("p16S", ints16)}}, 1000, {LittleEndian16(ints16)}},
      {"p16s", AudioTrack(1, 2, 8000), {{"p16s", KemuPcm("p16s", ints16)}}, 1000, {LittleEndian16(ints16)}},
      {"p24S", AudioTrack(1, 3, 8000), {{"p24S", KemuPcm("p24S", ints24)}}, 1000, {KemuPcm("p24s", ints24)}},
      {"p24s", AudioTrack(1, 3, 8000), {{"p24s", KemuPcm("p24s", ints24)}}, 1000, {KemuPcm("p24s", ints24)}},
      {"f32b saturates", AudioTrack(1, 4, 8000), {{"f32b", KemuPcm("f32b", floats)}}, 1000, {floatsOut}},
      {"f32l saturates", AudioTrack(1, 4, 8000), {{"f32l", KemuPcm("f32l", floats)}}, 1000, {floatsOut}},
      {"24-bit values in 4-byte slots", AudioTrack(1, 4, 8000),
       {{"p24s", Bytes{1, 2, 3, 9, 4, 5, 6, 9}}}, 1000, {Bytes{1, 2, 3, 0, 4, 5, 6, 0}}},
      {"values wider than the slot are skipped", AudioTrack(1, 2, 8000),
       {{"p24s", Pattern(12)}, {"p16s", Le16({7})}}, 1000, {Le16({7})}},
      {"unknown format skipped", AudioTrack(1, 2, 8000), {{"twos", Pattern(12)}, {"p16s", Le16({7})}}, 1000,
       {Le16({7})}},
      {"partial last sample dropped", AudioTrack(1, 2, 8000),
       {{"p16s", Bytes{1, 0, 2, 0, 9}}, {"p16s", Le16({3})}}, 1000, {Le16({1, 2, 3})}},
      {"one second per sample, across frames", AudioTrack(2, 2, 8000),
       {{"p16s", Counting(0, 2 * 5000)}, {"p16s", Counting(2 * 5000, 2 * 7000)}, {"p16s", Counting(2 * 12000, 2 * 4000)}},
       100000, {Counting(0, 2 * 8000), Counting(2 * 8000, 2 * 8000)}},
      {"buffer limit in whole sample frames", AudioTrack(2, 2, 48000),
       {{"p16s", Le16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}}, 10,
       {Le16({1, 2, 3, 4}), Le16({5, 6, 7, 8}), Le16({9, 10})}},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    CKemuStreamBuilder builder;
    builder.AddAudioTrack(c.track);
    for (const auto& [format, payload] : c.frames) builder.AddAudioFrame(format, payload);
    CKEMUFileReader reader;
    ASSERT_TRUE(Open(reader, builder.Build()));
    EXPECT_TRUE(reader.HasFirstAudioFrame());
    // c.buffer is the size each audio sample is read into.
    const StreamOut out = ReadAll(reader, 16, c.buffer);
    EXPECT_EQ(out.audio, c.samples);
  }
}

TEST_F(ReaderTest, FramesLargerThanTheStreamBuffer) {
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(VideoTrack());
  // Each frame is over 5 MiB (5 << 20 = 5,242,880 bytes), with sizes 1000 bytes apart.
  for (unsigned i = 0; i < 3; ++i) builder.AddVideoFrame(Pattern((5u << 20) + i * 1000, i));
  CKEMUFileReader reader;
  ASSERT_TRUE(Open(reader, builder.Build()));
  const StreamOut out = ReadAll(reader);
  ASSERT_EQ(out.video.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(out.video[i].data, Pattern((5u << 20) + i * 1000, i));
}

// Frames of many sizes, smaller and larger than a read block, end at every kind of place in the stream buffer;
// the payload buffers the pins give back carry later frames of other sizes. Every frame and sample comes out
// whole and in order.
TEST_F(ReaderTest, FramesOfVaryingSizesComeOutWholeThroughReusedBuffers) {
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(VideoTrack()).AddAudioTrack(AudioTrack(2, 2, 48000));
  std::vector<Bytes> frames;
  Bytes audio;
  for (unsigned i = 0; i < 80; ++i) {
    // The sizes step by 123457 modulo 1300 KiB, so they range from 1000 bytes to about 1.3 MB in
    // no fixed order.
    frames.push_back(Pattern(1000 + (i * 123457u) % (1300u << 10), i));
    builder.AddVideoFrame(frames.back());
    // 1601 stereo 16-bit sample frames (6404 bytes) per frame, an odd count so sample boundaries
    // drift against frame boundaries.
    const Bytes samples = Pattern(1601 * 4, 1000 + i);
    audio.insert(audio.end(), samples.begin(), samples.end());
    builder.AddAudioFrame("p16s", samples);
  }
  CKEMUFileReader reader;
  ASSERT_TRUE(Open(reader, builder.Build()));
  const StreamOut out = ReadAll(reader);
  ASSERT_EQ(out.video.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(out.video[i].data, frames[i]) << "frame " << i;
  // Audio is compared as one run of bytes, since only the concatenation is fixed by the input.
  EXPECT_EQ(out.AllAudio(), audio);
}

// The device's stream can open with video and bring its first audio frame only later. A file whose first
// audio frame follows 40 video frames (more than the video queue holds) keeps its audio track, without
// Init waiting out its time-outs.
TEST_F(ReaderTest, LateFirstAudioFrameKeepsItsTrack) {
  // Kept alive for the whole test so these limits stay in force while the reader runs.
  CShortReaderLimits partLimits(10000, 10000);
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(VideoTrack()).AddAudioTrack(AudioTrack(2, 2, 48000.0));
  for (unsigned i = 0; i < 40; ++i) builder.AddVideoFrame(Pattern(2000, i));
  for (unsigned i = 0; i < 20; ++i)
    builder.AddAudioFrame("p16s", Pattern(3200, 100 + i)).AddVideoFrame(Pattern(2000, 40 + i));

  CKEMUFileReader reader;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Open(reader, builder.Build()));
  // Under five seconds: Init must find the audio track without waiting out a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(reader.HasFirstVideoFrame());
  EXPECT_TRUE(reader.HasFirstAudioFrame());

  const StreamOut out = ReadAll(reader);
  ASSERT_EQ(out.video.size(), 60u);
  for (unsigned i = 0; i < 60; ++i) EXPECT_EQ(out.video[i].data, Pattern(2000, i));
  Bytes audio;
  for (unsigned i = 0; i < 20; ++i) {
    const Bytes frame = Pattern(3200, 100 + i);
    audio.insert(audio.end(), frame.begin(), frame.end());
  }
  EXPECT_EQ(out.AllAudio(), audio);
}

// The start-up read-ahead is bounded: past its limit the reader waits for room as usual, and Init gives
// up on the late track after its wait.
TEST_F(ReaderTest, StartupReadAheadIsBounded) {
  // Kept alive for the whole test; the line after it lowers the startup read-ahead through
  // KEMUReaderDefaultLimits().
  CShortReaderLimits limits(50, 60000);
  // 20000 bytes is the data of 10 of the 2000-byte frames, while the audio track's first frame
  // comes after 40.
  KEMUReaderDefaultLimits().startupReadAheadBytes = 10 * 2000;   // less than the video queue holds
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(VideoTrack()).AddAudioTrack(AudioTrack(2, 2, 48000.0));
  for (unsigned i = 0; i < 40; ++i) builder.AddVideoFrame(Pattern(2000, i));
  builder.AddAudioFrame("p16s", Pattern(3200));

  const auto start = std::chrono::steady_clock::now();
  {
    CKEMUFileReader reader;
    ASSERT_TRUE(Open(reader, builder.Build()));
    EXPECT_TRUE(reader.HasFirstVideoFrame());
    // The read-ahead stops before the audio frame, so the audio track has no first frame.
    EXPECT_FALSE(reader.HasFirstAudioFrame());
  }   // the reader thread waits for room in the video queue: destruction ends that wait
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Adds a timing check on destruction to the reader fixture.
class ReaderStopTest : public ReaderTest {
 protected:
  // Destroys a reader whose thread is waiting and checks that it went at once.
  void ExpectPromptDestruction(std::unique_ptr<CKEMUFileReader> reader) {
    const auto start = std::chrono::steady_clock::now();
    // Destroying the reader must end its thread's wait; five seconds is the bound allowed.
    reader.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
};

// Opened with audio and video but never drained, so the reader thread stops once it has read ahead
// as far as it may.
TEST_F(ReaderStopTest, WhileThrottled) {
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(VideoTrack()).AddAudioTrack(AudioTrack(2, 2, 48000.0));
  for (unsigned i = 0; i < 10; ++i) builder.AddVideoFrame(Pattern(100, i)).AddAudioFrame("p16s", Pattern(400, i));
  auto reader = std::make_unique<CKEMUFileReader>();
  ASSERT_TRUE(Open(*reader, builder.Build()));
  ExpectPromptDestruction(std::move(reader));
}

// The first frame is larger than the first read block and the file holds only part of the rest: the
// reader thread waits between retries for the writer, which never comes.
TEST_F(ReaderStopTest, WhileRetryingAGrowingFile) {
  // A 3 MiB frame with its last MiB cut off, so the file ends inside the frame.
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(VideoTrack()).AddVideoFrame(Pattern(3u << 20));
  Bytes stream = builder.Build();
  stream.resize(stream.size() - (1u << 20));
  const std::string path = WriteStream(stream);
  // A second handle open for writing, shared with readers, and kept open while the reader runs.
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  CShortReaderLimits limits(50, 20);
  CTraceWatch trace;
  auto reader = std::make_unique<CKEMUFileReader>();
  // Unlike Open, this passes true as the second flag, with 1000 and 60000 after it.
  ASSERT_TRUE(reader->Init(path.c_str(), &m_owner, false, true, 1000, 60000));
  EXPECT_FALSE(reader->HasFirstVideoFrame());
  while (trace.Count("COpenInputFile::ReadRetry() : retry #1") == 0) Sleep(1);
  ExpectPromptDestruction(std::move(reader));
  // Closed only after the reader is gone, so the file stayed open for writing throughout.
  CloseHandle(writer);
}

// A shared-memory feed made by the test itself: blocks go in by hand.
class CHandFeed {
 public:
  // The ready event resets by hand and the done event resets itself, as in the producer program;
  // failures are not checked here, and the destructor closes only what was created.
  explicit CHandFeed(const std::string& name) {
    m_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, KEMU_FEED_MAPPING_SIZE,
                                   (name + "-map").c_str());
    m_ready = CreateEventA(nullptr, TRUE, FALSE, (name + "-ready").c_str());
    m_done = CreateEventA(nullptr, FALSE, FALSE, (name + "-done").c_str());
    m_view = static_cast<BYTE*>(MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, KEMU_FEED_MAPPING_SIZE));
  }
  ~CHandFeed() {
    if (m_view) UnmapViewOfFile(m_view);
    for (HANDLE h : {m_mapping, m_ready, m_done})
      if (h) CloseHandle(h);
  }
  // The view, ready event and done event that the reader is given through the owner.
  KEMUSharedMemoryFeed Feed() const { return {m_view, m_ready, m_done}; }
  // Puts a block in place (length may lie) and signals it.
  void Send(const Bytes& data, DWORD length) {
    // An empty block (the feed's end) has no data to copy, and its data() may be null.
    if (!data.empty()) std::memcpy(m_view, data.data(), std::min<size_t>(data.size(), KEMU_FEED_DATA_SIZE));
    // The block's length goes in the 4 bytes right after the data area; it is written as given,
    // even when larger than the data copied.
    std::memcpy(m_view + KEMU_FEED_DATA_SIZE, &length, 4);
    SetEvent(m_ready);
  }
  // True only if the reader signals done within five seconds.
  bool WaitDone() { return WaitForSingleObject(m_done, 5000) == WAIT_OBJECT_0; }

 private:
  HANDLE m_mapping = nullptr, m_ready = nullptr, m_done = nullptr;
  BYTE* m_view = nullptr;
};

// The process ID keeps the named objects of separate test processes apart.
std::string UniqueName(const char* what) {
  return std::string("zarn-test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

// The feed sends the stream header and then nothing more, so the reader thread waits on the ready
// event until destruction.
TEST_F(ReaderStopTest, WhileWaitingForTheFeed) {
  CHandFeed feed(UniqueName("stop-feed"));
  m_owner.m_feed = feed.Feed();
  const Bytes header = CKemuStreamBuilder().AddVideoTrack(VideoTrack()).Build();
  feed.Send(header, (DWORD)header.size());
  CShortReaderLimits limits(50, 20);
  auto reader = std::make_unique<CKEMUFileReader>();
  // A null path with the first flag true: the reader takes its data from the owner's feed.
  ASSERT_TRUE(reader->Init(nullptr, &m_owner, true, false, 0, 0));
  ExpectPromptDestruction(std::move(reader));
}

TEST_F(ReaderTest, FeedFailures) {
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(VideoTrack()).AddVideoFrame(Pattern(100));
  const Bytes stream = builder.Build();
  {
    SCOPED_TRACE("no mapping");
    CKEMUFileReader reader;
    // No feed has been set on m_owner yet, so Init fails.
    EXPECT_FALSE(reader.Init(nullptr, &m_owner, true, false, 0, 0));
  }
  {
    SCOPED_TRACE("first block of length 0");
    CHandFeed feed(UniqueName("empty-feed"));
    m_owner.m_feed = feed.Feed();
    // The data area holds the stream, but a length of 0 ends the feed before anything is read, and
    // Init fails without reporting an error.
    feed.Send(stream, 0);
    CKEMUFileReader reader;
    EXPECT_FALSE(reader.Init(nullptr, &m_owner, true, false, 0, 0));
  }
  // Neither failure so far reported an error.
  EXPECT_TRUE(m_owner.Errors().empty());
  {
    SCOPED_TRACE("block longer than the data area");
    CHandFeed feed(UniqueName("long-feed"));
    m_owner.m_feed = feed.Feed();
    // 8 bytes of tag and length before the stream header's own bytes.
    const size_t headerBytes = 8 + builder.StreamHeader().size();
    feed.Send(Bytes(stream.begin(), stream.begin() + headerBytes), (DWORD)headerBytes);
    // Sends the next block only after the reader has signalled that it took the header; an ASSERT
    // here ends only this lambda.
    std::thread producer([&] {
      ASSERT_TRUE(feed.WaitDone());
      // The length is one byte more than the data area holds, which the reader must report instead
      // of reading.
      feed.Send(Bytes(stream.begin() + headerBytes, stream.end()), KEMU_FEED_DATA_SIZE + 1);
    });
    CKEMUFileReader reader;
    EXPECT_TRUE(reader.Init(nullptr, &m_owner, true, false, 0, 0));
    producer.join();
    // No frame comes out of the rejected block; one truncation error is reported.
    const StreamOut out = ReadAll(reader);
    EXPECT_TRUE(out.video.empty());
    EXPECT_EQ(m_owner.Errors(),
              (std::vector<ReportedError>{{"Invalid shared-memory block length", KEMU_E_TRUNCATED}}));
  }
}

// A feed whose producer ends inside a frame is cut there, as a file is; the frames before it come.
TEST_F(ReaderTest, AFeedThatEndsInsideAFrameIsCut) {
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(VideoTrack()).AddVideoFrame(Pattern(100, 1));
  // The offset where the second frame starts, which becomes the report's endFrame.
  const size_t cutFrame = builder.Build().size();
  builder.AddVideoFrame(Pattern(200, 2));
  const Bytes stream = builder.Build();
  // The last 50 bytes are dropped, inside the 200-byte payload of the second frame.
  const size_t cut = stream.size() - 50;
  CHandFeed feed(UniqueName("cut-feed"));
  m_owner.m_feed = feed.Feed();
  // The whole cut stream goes in one block; the producer thread then ends the feed with a block of
  // length 0 once the reader has taken it.
  feed.Send(Bytes(stream.begin(), stream.begin() + (long)cut), (DWORD)cut);
  std::thread producer([&] {
    ASSERT_TRUE(feed.WaitDone());
    feed.Send({}, 0);
  });
  CKEMUFileReader reader;
  EXPECT_TRUE(reader.Init(nullptr, &m_owner, true, false, 0, 0));
  const StreamOut out = ReadAll(reader);
  // Joined after ReadAll, since the reader only reaches the end once the closing block has
  // arrived.
  producer.join();
  ASSERT_EQ(out.video.size(), 1u);
  EXPECT_EQ(out.video[0].data, Pattern(100, 1));
  const KEMUReadReport report = reader.ReadReport();
  // The feed ended inside a frame: the end is Cut, at the second frame's start, with data up to
  // the cut offset.
  EXPECT_EQ(report.end, KEMUReadEnd::Cut);
  EXPECT_EQ(report.endFrame, cutFrame);
  EXPECT_EQ(report.dataEnd, cut);
  EXPECT_TRUE(m_owner.Errors().empty());
}

}  // namespace
