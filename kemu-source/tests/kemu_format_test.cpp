/*
 * Checks the KEMU format parser and writer against byte streams that the test support's stream
 * builder produces. Stream headers of versions 1 to 3 must parse back into the tracks and pairs
 * the builder was given. Every prefix must be refused with KEMU_E_TRUNCATED, and lying counts and
 * lengths must be refused too. Frame headers are parsed, written back byte for byte and truncated
 * the same way. Fail records, the capture error codes and pair list copying get their own tests.
 * WalkStream then reads whole streams frame by frame, as a reader does, with real encoded video
 * and PCM.
 */
#include "CaptureErrors.h"
#include "KEMUFormat.h"

#include "testsupport/FfmpegFrames.h"
#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using zarn::test::Bytes;
using zarn::test::CKemuStreamBuilder;
using zarn::test::KemuFrameDesc;
using zarn::test::KemuPair;
using zarn::test::MakePair;

// A length of 0 gives an empty string without reading p, so the null Name() or Value() of an empty
// pair is never read.
std::string AsString(const BYTE* p, DWORD cb) {
  return cb ? std::string(reinterpret_cast<const char*>(p), cb) : std::string();
}

// The size check is an ASSERT, so on a count mismatch the helper returns before the indexed loop
// can read past the end of actual.
void ExpectPairs(const CKEMUMetaPairList& actual, const std::vector<KemuPair>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(AsString(actual[i].Name(), actual[i].m_nameLength),
              std::string(expected[i].name.begin(), expected[i].name.end()));
    EXPECT_EQ(AsString(actual[i].Value(), actual[i].m_valueLength),
              std::string(expected[i].value.begin(), expected[i].value.end()));
  }
}

// Packs the first four characters big-endian, first character in the top byte: "abcd" gives
// 0x61626364. The tag must have at least four characters.
DWORD TagWord(std::string_view tag) {
  return DWORD(BYTE(tag[0])) << 24 | DWORD(BYTE(tag[1])) << 16 | DWORD(BYTE(tag[2])) << 8 | BYTE(tag[3]);
}

// A heap copy of exactly n bytes, so that a read past them is caught under AddressSanitizer.
std::unique_ptr<BYTE[]> ExactCopy(const Bytes& bytes, size_t n) {
  // For n of 0 one byte is still allocated so the pointer is a real allocation, but the caller
  // passes length 0 with it, so nothing may be read from it.
  std::unique_ptr<BYTE[]> copy(new BYTE[n ? n : 1]);
  if (n) std::memcpy(copy.get(), bytes.data(), n);
  return copy;
}

// The frame header bytes after the length word, as the builder writes them.
Bytes HeaderAfterLengthWord(const KemuFrameDesc& desc, uint32_t version) {
  Bytes frame = zarn::test::KemuFrameBytes(desc, version);
  // Drops the 4-byte length word at the front and the payload at the end, leaving only the header
  // fields that Parse takes. This relies on the payload being the last bytes of the frame.
  return Bytes(frame.begin() + 4, frame.end() - desc.payload.size());
}

// --- stream header ---

zarn::test::KemuVideoTrackDesc SampleVideoTrack() {
  zarn::test::KemuVideoTrackDesc video;
  video.codec = "apch";
  video.width = 1280;
  video.height = 1080;
  video.aspectNumerator = 3.0f;
  video.aspectDenominator = 2.0f;
  video.frameRate = 29.97;
  video.lastWord = 0xDEADBEEF;
  // The second pair has an empty name and an empty value, so zero-length fields are covered as
  // well.
  video.pairs = {MakePair("vname", "vvalue"), MakePair("", "")};
  return video;
}

zarn::test::KemuAudioTrackDesc SampleAudioTrack() {
  zarn::test::KemuAudioTrackDesc audio;
  audio.code = "lpcm";
  audio.channels = 8;
  audio.secondWord = 0x01020304;
  audio.bytesPerSample = 3;
  audio.sampleRate = 48000.0;
  audio.pairs = {MakePair("aname", "avalue")};
  return audio;
}

class StreamHeaderVersions : public testing::TestWithParam<uint32_t> {
 protected:
  // Tracks are added in the order video, other, audio, and the test reads them back by index in
  // that order.
  CKemuStreamBuilder Sample() const {
    CKemuStreamBuilder builder(GetParam());
    zarn::test::KemuOtherTrackDesc other{"data", "xyzw", {MakePair("oname", "ovalue")}};
    builder.AddVideoTrack(SampleVideoTrack()).AddOtherTrack(other).AddAudioTrack(SampleAudioTrack());
    builder.AddGlobalPair(MakePair("g1", "first")).AddGlobalPair(MakePair("g2", "second"));
    return builder;
  }
};

TEST_P(StreamHeaderVersions, ParsesWhatTheBuilderWrote) {
  const uint32_t version = GetParam();
  const Bytes bytes = Sample().StreamHeader();
  CKEMUHeader header;
  ASSERT_EQ(header.ParseStreamHeader(bytes.data(), DWORD(bytes.size())), S_OK);

  EXPECT_EQ(header.m_version, version);
  // The stream header passes its version on to its frame header, and later frame parses follow
  // that version's rules.
  EXPECT_EQ(header.m_frameHeader.m_streamVersion, version);
  ASSERT_EQ(header.m_tracks.size(), 3u);
  // Track pairs exist only from version 2 on, and global pairs only from version 3 on. For older
  // versions the parsed lists must be empty even though the builder was given pairs.
  const bool pairs = version >= 2;

  const CKEMUTrack& video = header.m_tracks[0];
  const auto videoDesc = SampleVideoTrack();
  EXPECT_TRUE(video.IsVideo());
  EXPECT_EQ(video.m_fourCC, KEMUFourCC("apch"));
  EXPECT_EQ(video.m_width, 1280u);
  EXPECT_EQ(video.m_height, 1080u);
  EXPECT_EQ(video.m_aspectNumerator, 3.0f);
  EXPECT_EQ(video.m_aspectDenominator, 2.0f);
  EXPECT_EQ(video.m_frameRate, 29.97);
  EXPECT_EQ(video.m_videoLastWord, 0xDEADBEEFu);
  ExpectPairs(video.m_pairs, pairs ? videoDesc.pairs : std::vector<KemuPair>{});

  const CKEMUTrack& other = header.m_tracks[1];
  EXPECT_EQ(other.m_type, KEMUFourCC("data"));
  EXPECT_EQ(other.m_fourCC, KEMUFourCC("xyzw"));
  // The "data" track has no video or audio fields, so its width and channel count stay 0.
  EXPECT_EQ(other.m_width, 0u);
  EXPECT_EQ(other.m_channels, 0u);
  ExpectPairs(other.m_pairs, pairs ? std::vector<KemuPair>{MakePair("oname", "ovalue")} : std::vector<KemuPair>{});

  const CKEMUTrack& audio = header.m_tracks[2];
  EXPECT_TRUE(audio.IsAudio());
  EXPECT_EQ(audio.m_fourCC, KEMUFourCC("lpcm"));
  EXPECT_EQ(audio.m_channels, 8u);
  EXPECT_EQ(audio.m_audioSecondWord, 0x01020304u);
  EXPECT_EQ(audio.m_bytesPerSample, 3u);
  EXPECT_EQ(audio.m_sampleRate, 48000.0);
  ExpectPairs(audio.m_pairs, pairs ? SampleAudioTrack().pairs : std::vector<KemuPair>{});

  ExpectPairs(header.m_pairs, version >= 3 ? std::vector<KemuPair>{MakePair("g1", "first"), MakePair("g2", "second")}
                                           : std::vector<KemuPair>{});
}

// The same header object first parses the full bytes and then every shorter prefix. Because the
// version and the track count still match the full parse at the end, a refused parse leaves the
// previous header unchanged.
TEST_P(StreamHeaderVersions, EveryTruncationIsRefusedAndKeepsThePreviousHeader) {
  const Bytes bytes = Sample().StreamHeader();
  CKEMUHeader header;
  ASSERT_EQ(header.ParseStreamHeader(bytes.data(), DWORD(bytes.size())), S_OK);
  for (size_t n = 0; n < bytes.size(); ++n) {
    // Each prefix sits in an exact-size heap block, so any read past n bytes is a heap overflow
    // under AddressSanitizer.
    auto prefix = ExactCopy(bytes, n);
    ASSERT_EQ(header.ParseStreamHeader(prefix.get(), DWORD(n)), KEMU_E_TRUNCATED) << "prefix of " << n << " bytes";
  }
  EXPECT_EQ(header.m_version, GetParam());
  EXPECT_EQ(header.m_tracks.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(KEMUFormat, StreamHeaderVersions, testing::Values(1u, 2u, 3u));

TEST(KEMUHeader, StartsAtVersionTwoAndTakesAnEmptyStream) {
  CKEMUHeader header;
  // Before any parse the header reports version 2.
  EXPECT_EQ(header.m_version, 2u);
  const BYTE empty[] = {0, 0, 0, 3, 0, 0, 0, 0, 0};   // version 3, no tracks, no global pairs
  ASSERT_EQ(header.ParseStreamHeader(empty, sizeof empty), S_OK);
  EXPECT_EQ(header.m_version, 3u);
  EXPECT_TRUE(header.m_tracks.empty());
  // A null pointer with a nonzero length is refused as truncated.
  EXPECT_EQ(header.ParseStreamHeader(nullptr, 9), KEMU_E_TRUNCATED);
}

TEST(KEMUHeader, LyingCountsAndLengthsAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Traced layout: a 4-byte big-endian version, a 1-byte track count, then a 4-byte global pair
  // count. Each pair is a 4-byte name length, the name, a 4-byte value length and the value. In
  // the fourth case the name is 'a' and the value length is 0x80000000, but only 'b' follows. In
  // the last case (version 2, one track "data"/"code"), three bytes remain where the 4-byte pair
  // count should be.
  const Case cases[] = {
      {"255 tracks announced, none present", {0, 0, 0, 1, 255}},
      {"global pair count of 2^32-1", {0, 0, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"pair name longer than the data", {0, 0, 0, 3, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF0, 'a', 'b'}},
      {"pair value longer than the data", {0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 1, 'a', 0x80, 0, 0, 0, 'b'}},
      {"track pair count past the data", {0, 0, 0, 2, 1, 'd', 'a', 't', 'a', 'c', 'o', 'd', 'e', 0, 0, 1}},
  };
  for (const Case& c : cases) {
    // Exact copies again, so a count or length that was used without a bounds check would show as
    // an overread.
    auto copy = ExactCopy(c.bytes, c.bytes.size());
    CKEMUHeader header;
    EXPECT_EQ(header.ParseStreamHeader(copy.get(), DWORD(c.bytes.size())), KEMU_E_TRUNCATED) << c.what;
  }
}

// --- frame headers ---

struct FrameCase {
  const char* name;
  uint32_t version;
  KemuFrameDesc desc;
  // This is the expected byte count of the header after the length word. Write returns this plus
  // 4.
  DWORD headerLength;
};

// Google Test prints a parameter with this function, so a failing case shows its name instead of
// raw struct bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

KemuFrameDesc VideoFrame() {
  KemuFrameDesc desc;
  desc.type = "vide";
  desc.format = "dvh6";
  desc.flag = 0x5A;
  desc.sequence = 0x01020304;
  desc.values[0] = 0x1122334455667788ull;
  desc.values[1] = 1;
  // All 64 bits set, so a value cut to 32 bits would not match.
  desc.values[2] = ~0ull;
  desc.pairs = {MakePair("meta_atom", "blob"), MakePair("x", "")};
  desc.extraWord = 0xCAFEF00D;
  desc.timecode = zarn::test::KemuTimecodeWord(1, 2, 3, 20, true);
  desc.payload = {1, 2, 3};
  return desc;
}

// Flag and values are left at their defaults, and the test expects them parsed back unchanged.
KemuFrameDesc AudioFrame() {
  KemuFrameDesc desc;
  desc.type = "audi";
  desc.format = "p24s";
  desc.sequence = 9;
  desc.audioWords[0] = 0xA1A2A3A4;
  desc.audioWords[1] = 0xB1B2B3B4;
  desc.pairs = {MakePair("n", "v")};
  desc.payload = Bytes(12, 0x42);
  return desc;
}

KemuFrameDesc MetaFrame() {
  KemuFrameDesc desc;
  desc.type = "meta";
  desc.format = "abcd";
  desc.pairs = {MakePair("meta_atom", "x")};
  desc.payload = {7};
  return desc;
}

// Pairs of the video frame: 4 + (8 + 9 + 4) + (8 + 1 + 0) = 34; audio 4 + 8 + 2 = 14; meta 4 + 8 + 10 = 22.
const FrameCase kFrameCases[] = {
    {"video_v1", 1, VideoFrame(), 37 + 4 + 8},
    {"video_v2", 2, VideoFrame(), 37 + 34 + 4 + 8},
    {"audio_v1", 1, AudioFrame(), 37 + 4 + 8},
    {"audio_v3", 3, AudioFrame(), 37 + 14 + 4 + 8},
    {"meta_v1", 1, MetaFrame(), 37 + 4},
    {"meta_v2", 2, MetaFrame(), 37 + 22 + 4},
};

class FrameHeaders : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameHeaders, ParseGivesTheFieldsAndWriteTheSameBytes) {
  const FrameCase& c = GetParam();
  // The size check first proves that the builder and the hand-counted lengths in kFrameCases agree
  // before the parser is judged.
  const Bytes bytes = HeaderAfterLengthWord(c.desc, c.version);
  ASSERT_EQ(bytes.size(), c.headerLength);

  CKEMUFrameHeader frame;
  frame.m_streamVersion = c.version;
  // It is preset to 0xFFFF so the next check shows that Parse really wrote the payload length.
  DWORD payloadLength = 0xFFFF;
  ASSERT_EQ(frame.Parse(bytes.data(), DWORD(bytes.size()), &payloadLength), S_OK);
  EXPECT_EQ(payloadLength, c.desc.payload.size());
  EXPECT_EQ(frame.m_payloadLength, c.desc.payload.size());
  EXPECT_EQ(frame.m_flag, c.desc.flag);
  EXPECT_EQ(frame.m_type, TagWord(c.desc.type));
  EXPECT_EQ(frame.m_format, TagWord(c.desc.format));
  // A desc without a sequence is written as 0.
  EXPECT_EQ(frame.m_sequence, c.desc.sequence.value_or(0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frame.m_values[i], c.desc.values[i]);
  ExpectPairs(frame.m_pairs, c.version >= 2 ? c.desc.pairs : std::vector<KemuPair>{});
  // The type-specific words are set only for their own type. On every other frame they stay 0.
  EXPECT_EQ(frame.m_videoWord, c.desc.type == "vide" ? c.desc.extraWord : 0u);
  EXPECT_EQ(frame.m_timecode, c.desc.type == "vide" ? c.desc.timecode : 0u);
  EXPECT_EQ(frame.m_audioWords[0], c.desc.type == "audi" ? c.desc.audioWords[0] : 0u);
  EXPECT_EQ(frame.m_audioWords[1], c.desc.type == "audi" ? c.desc.audioWords[1] : 0u);

  EXPECT_EQ(frame.HeaderLength(), c.headerLength);
  // The buffer has 16 bytes of slack filled with 0xEE. The last check reads the first of these to
  // prove that Write stops at header plus length word.
  Bytes written(c.headerLength + 4 + 16, 0xEE);
  ASSERT_EQ(frame.Write(written.data(), DWORD(written.size())), c.headerLength + 4);
  Bytes whole = zarn::test::KemuFrameBytes(c.desc, c.version);
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + c.headerLength + 4, whole.begin()));
  EXPECT_EQ(written[c.headerLength + 4], 0xEE) << "Write touched bytes after the header";
}

TEST_P(FrameHeaders, EveryTruncationIsRefusedAndDropsThePairs) {
  const FrameCase& c = GetParam();
  const Bytes bytes = HeaderAfterLengthWord(c.desc, c.version);
  CKEMUFrameHeader frame;
  frame.m_streamVersion = c.version;
  for (size_t n = 0; n < bytes.size(); ++n) {
    DWORD payloadLength = 0;
    // A full parse before each prefix fills the pairs and payload length again. Without it the
    // checks that a refused parse empties them would pass on state that was already empty.
    ASSERT_EQ(frame.Parse(bytes.data(), DWORD(bytes.size()), &payloadLength), S_OK);
    auto prefix = ExactCopy(bytes, n);
    payloadLength = 0xFFFF;
    ASSERT_EQ(frame.Parse(prefix.get(), DWORD(n), &payloadLength), KEMU_E_TRUNCATED) << "prefix of " << n;
    // A refused parse still sets the out length to 0, clears the pairs and keeps the stream
    // version set from outside.
    EXPECT_EQ(payloadLength, 0u);
    EXPECT_TRUE(frame.m_pairs.empty());
    EXPECT_EQ(frame.m_streamVersion, c.version);
  }
}

TEST_P(FrameHeaders, WriteRefusesABufferOneByteShort) {
  const FrameCase& c = GetParam();
  const Bytes bytes = HeaderAfterLengthWord(c.desc, c.version);
  CKEMUFrameHeader frame;
  frame.m_streamVersion = c.version;
  DWORD payloadLength;
  ASSERT_EQ(frame.Parse(bytes.data(), DWORD(bytes.size()), &payloadLength), S_OK);
  // The write needs headerLength + 4 bytes, so this buffer is one byte short and Write must return
  // 0. A null buffer also gives 0, whatever size is passed.
  const DWORD size = c.headerLength + 3;
  std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
  EXPECT_EQ(frame.Write(buffer.get(), size), 0u);
  EXPECT_EQ(frame.Write(nullptr, 1000), 0u);
}

INSTANTIATE_TEST_SUITE_P(KEMUFormat, FrameHeaders, testing::ValuesIn(kFrameCases),
                         [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(KEMUFrameHeader, BytesAfterTheFieldsAreIgnored) {
  KemuFrameDesc desc = MetaFrame();
  Bytes bytes = HeaderAfterLengthWord(desc, 2);
  // Bytes after the header fields do not make Parse fail, and the payload length is still
  // MetaFrame's single byte.
  bytes.insert(bytes.end(), {9, 9, 9});
  CKEMUFrameHeader frame;
  DWORD payloadLength = 0;
  ASSERT_EQ(frame.Parse(bytes.data(), DWORD(bytes.size()), &payloadLength), S_OK);
  EXPECT_EQ(payloadLength, 1u);
  // A null out pointer for the payload length is refused with E_POINTER.
  EXPECT_EQ(frame.Parse(bytes.data(), DWORD(bytes.size()), nullptr), E_POINTER);
}

TEST(KEMUFrameHeader, LyingPairLengthsAreRefused) {
  KemuFrameDesc desc = MetaFrame();
  desc.pairs = {MakePair("name", "value")};
  Bytes bytes = HeaderAfterLengthWord(desc, 2);
  // This is an offset, not a length. The first pair's name-length word comes after the 37 fixed
  // bytes and the 4-byte pair count, at byte 41. With the lie 5, the name takes "name" plus a zero
  // byte, and the next word reads as 0x00000576 (1398), which is longer than the data.
  const size_t nameLength = 37 + 4;
  for (uint32_t lie : {5u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    Bytes lying = bytes;
    // Writes the lie big-endian over the four name-length bytes.
    for (int i = 0; i < 4; ++i) lying[nameLength + i] = BYTE(lie >> (24 - 8 * i));
    auto copy = ExactCopy(lying, lying.size());
    CKEMUFrameHeader frame;
    DWORD payloadLength;
    EXPECT_EQ(frame.Parse(copy.get(), DWORD(lying.size()), &payloadLength), KEMU_E_TRUNCATED) << lie;
  }
}

// --- fail records and capture codes ---

TEST(KEMUFailRecord, WrittenRecordsAreSixtyFiveBytesAsTheBuilderMakesThem) {
  // A record is 65 bytes: a 4-byte length word and 61 header bytes. That is 37 fixed bytes, 20 for
  // one pair (a count of 4, two length words of 8, and 4 + 4 characters), and the trailing 4.
  for (auto [reason, text, code] : {std::tuple{KEMU_FAIL_DISK, "disk", E_CAPTURE_DISK_TOO_SLOW},
                                    std::tuple{KEMU_FAIL_CONNECTION, "cnct", E_CAPTURE_DISCONNECTED}}) {
    CKEMUFrameHeader record;
    record.m_streamVersion = 1;   // Build sets version 2, so that the pair is written
    // It is preset to 99. Find succeeds on the parsed record only with a zero payload length, so
    // Build must have cleared it.
    record.m_payloadLength = 99;
    KEMUFailRecord::Build(record, reason);
    BYTE buffer[128];
    ASSERT_EQ(record.Write(buffer, sizeof buffer), KEMU_FAIL_RECORD_SIZE);
    EXPECT_EQ(record.HeaderLength(), 61u);
    EXPECT_EQ(Bytes(buffer, buffer + KEMU_FAIL_RECORD_SIZE), zarn::test::KemuFailRecordBytes(text, 0)) << text;

    CKEMUFrameHeader parsed;
    DWORD payloadLength = 1;
    // Parsing starts after the 4-byte length word, taking exactly the 61 header bytes.
    ASSERT_EQ(parsed.Parse(buffer + 4, 61, &payloadLength), S_OK);
    HRESULT found = E_FAIL;
    EXPECT_TRUE(KEMUFailRecord::Find(parsed, &found));
    EXPECT_EQ(found, code) << text;
  }
}

// The frame type does not matter. A match needs a zero payload length and a pair whose name starts
// with "fail" ("fai" is too short). A value starting with "disk" or "cnct" picks the code, and any
// other value is still a match, with S_OK. Among several pairs, the last known reason wins.
TEST(KEMUFailRecord, FindLooksAtThePayloadLengthAndThePairsOnly) {
  struct Case {
    const char* what;
    std::string type;
    std::vector<KemuPair> pairs;
    Bytes payload;
    bool found;
    HRESULT code;
  };
  const Case cases[] = {
      {"disk", "fail", {MakePair("fail", "disk")}, {}, true, E_CAPTURE_DISK_TOO_SLOW},
      {"cnct on a video frame", "vide", {MakePair("fail", "cnct")}, {}, true, E_CAPTURE_DISCONNECTED},
      {"longer name and value", "meta", {MakePair("failure", "cnct-lost")}, {}, true, E_CAPTURE_DISCONNECTED},
      {"unknown reason", "fail", {MakePair("fail", "oops")}, {}, true, S_OK},
      {"short value", "fail", {MakePair("fail", "dis")}, {}, true, S_OK},
      {"last known reason counts", "fail", {MakePair("fail", "cnct"), MakePair("fail", "disk")}, {},
       true, E_CAPTURE_DISK_TOO_SLOW},
      {"name too short", "fail", {MakePair("fai", "disk")}, {}, false, S_OK},
      {"no pairs, payload 0", "vide", {}, {}, false, S_OK},
      {"a payload", "fail", {MakePair("fail", "disk")}, {1}, false, S_OK},
  };
  for (const Case& c : cases) {
    KemuFrameDesc desc;
    desc.type = c.type;
    desc.format = "fail";
    desc.pairs = c.pairs;
    desc.payload = c.payload;
    Bytes bytes = HeaderAfterLengthWord(desc, 2);
    CKEMUFrameHeader frame;
    DWORD payloadLength;
    ASSERT_EQ(frame.Parse(bytes.data(), DWORD(bytes.size()), &payloadLength), S_OK) << c.what;
    // E_FAIL is preset, yet even the no-match cases expect S_OK, so Find writes the code whether
    // or not it finds a record.
    HRESULT code = E_FAIL;
    EXPECT_EQ(KEMUFailRecord::Find(frame, &code), c.found) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
  }
}

TEST(CaptureErrors, CodesAndTexts) {
  struct Case {
    HRESULT hr;
    DWORD value;
    const char16_t* text;
  };
  const Case cases[] = {
      {E_CAPTURE_DISK_TOO_SLOW, 0x80042222, u"Unable to write to disk at this bit rate"},
      {E_CAPTURE_CANNOT_CONNECT, 0x80042223, u"Cannot connect to Cordavex"},
      {E_CAPTURE_DISCONNECTED, 0x80042224, u"Cordavex disconnected"},
      {E_CAPTURE_QUEUE_PLACE_LOST, 0x80042225, u"Cordavex lost place in queue"},
      {E_CAPTURE_FRAME_DROPPED, 0x80042226, u"Cordavex dropped a frame"},
  };
  for (const Case& c : cases) {
    // Each constant must have exactly this HRESULT value and a text, while codes outside the set
    // give a null text.
    EXPECT_EQ(DWORD(c.hr), c.value);
    ASSERT_NE(CaptureErrorText(c.hr), nullptr);
    EXPECT_EQ(std::u16string(CaptureErrorText(c.hr)), c.text);
  }
  EXPECT_EQ(CaptureErrorText(E_FAIL), nullptr);
  EXPECT_EQ(CaptureErrorText(S_OK), nullptr);
}

// --- pair lists ---

TEST(KEMUMetaPair, CopiedListsShareBuffersThatOutliveTheSource) {
  CKEMUMetaPairList target = {CKEMUMetaPair("a", 1, "1", 1)};
  const BYTE* sharedValue;
  {
    CKEMUMetaPairList source = {CKEMUMetaPair("b", 1, "22", 2), CKEMUMetaPair("c", 1, nullptr, 0)};
    // CopyList appends the source pairs after the pairs target already has, and the copies point
    // at the same value bytes as the source.
    CKEMUMetaPair::CopyList(target, source);
    sharedValue = source[0].Value();
    EXPECT_EQ(target[1].Value(), sharedValue);
    // FreeList empties the source list, yet the target's copies still read "22" afterwards, so the
    // shared bytes outlive the list they came from.
    CKEMUMetaPair::FreeList(source);
    EXPECT_TRUE(source.empty());
  }
  ASSERT_EQ(target.size(), 3u);
  EXPECT_EQ(AsString(target[1].Value(), target[1].m_valueLength), "22");
  // A pair copied with a null value of length 0 keeps a null Value().
  EXPECT_EQ(target[2].Value(), nullptr);

  // Copying a list onto itself doubles it from 3 to 6 pairs, with the copy of "b" at index 4.
  CKEMUMetaPair::CopyList(target, target);
  ASSERT_EQ(target.size(), 6u);
  EXPECT_EQ(AsString(target[4].Name(), target[4].m_nameLength), "b");
}

// --- whole streams with real payloads ---

struct WalkedFrame {
  // Each walked frame keeps its own copy of the header, because the stream header's single frame
  // header is parsed over again for the next frame.
  CKEMUFrameHeader header;
  Bytes payload;
};

// Walks a stream as a reader does, ending at a length of 0, a fail record or the end of the data.
HRESULT WalkStream(const Bytes& stream, CKEMUHeader& header, std::vector<WalkedFrame>& frames, HRESULT& failCode) {
  auto word = [&](size_t at) {
    // Reads a big-endian 32-bit word at the given offset.
    return DWORD(stream[at]) << 24 | DWORD(stream[at + 1]) << 16 | DWORD(stream[at + 2]) << 8 | stream[at + 3];
  };
  failCode = S_OK;
  if (stream.size() < 8 || word(0) != KEMU_MAGIC) return E_FAIL;
  const DWORD headerLength = word(4);
  // Subtracting from the size, which is at least 8 here, cannot wrap, while adding 8 to a huge
  // header length could.
  if (headerLength > stream.size() - 8) return E_FAIL;
  HRESULT hr = header.ParseStreamHeader(stream.data() + 8, headerLength);
  if (FAILED(hr)) return hr;
  size_t at = 8 + headerLength;
  while (stream.size() - at >= 4) {
    const DWORD length = word(at);
    // A zero length word ends the stream. So does a length longer than the bytes left, and in that
    // case the partial frame is not added.
    if (length == 0 || length > stream.size() - at - 4) break;
    DWORD payloadLength;
    hr = header.m_frameHeader.Parse(stream.data() + at + 4, length, &payloadLength);
    if (FAILED(hr)) return hr;
    at += 4 + length;
    // A payload cut off by the end of the data stops the walk without adding the frame.
    if (payloadLength > stream.size() - at) break;
    frames.push_back({header.m_frameHeader, Bytes(stream.begin() + at, stream.begin() + at + payloadLength)});
    at += payloadLength;
    // The fail record is added before this check, so it is the last entry in frames and its code
    // is what comes back in failCode.
    if (KEMUFailRecord::Find(header.m_frameHeader, &failCode)) break;
  }
  return S_OK;
}

TEST(KEMUStream, RealFramesAndPcmWalkBackAsWritten) {
  zarn::test::CTempFolder folder;
  auto video = zarn::test::MakeFfmpegFrames(zarn::test::FfmpegVideo::Dv100_720p50, 3, folder.Path());
  // These are the largest and smallest 24-bit values and their neighbours, so sign and byte order
  // are both tested.
  const std::vector<int32_t> samples = {0x123456, -0x123456, 0x7FFFFF, -0x800000};
  const Bytes pcm = zarn::test::KemuPcm("p24S", samples);

  CKemuStreamBuilder builder(2);
  builder.AddVideoTrack(video.track).AddAudioTrack({});
  const Bytes blob = zarn::test::CMetadataBlobBuilder().AddTime(10, 0, 0, 1, false).Build();
  for (size_t i = 0; i < video.frames.size(); ++i) {
    builder.AddVideoFrame(video.frames[i], zarn::test::KemuTimecodeWord(10, 0, 0, unsigned(i)),
                          {{zarn::test::ToBytes("meta_atom"), blob}});
    builder.AddAudioFrame("p24S", pcm);
  }
  builder.AddMetaFrame({MakePair("note", "read past")}).AddFailRecord("cnct");
  builder.AddVideoFrame(video.frames[0]);   // after the fail record: never reached
  const Bytes stream = builder.Build();

  CKEMUHeader header;
  std::vector<WalkedFrame> frames;
  HRESULT failCode;
  ASSERT_EQ(WalkStream(stream, header, frames, failCode), S_OK);
  EXPECT_EQ(failCode, E_CAPTURE_DISCONNECTED);
  ASSERT_EQ(header.m_tracks.size(), 2u);
  EXPECT_EQ(header.m_tracks[0].m_fourCC, KEMUFourCC("dvhq"));
  EXPECT_EQ(header.m_tracks[0].m_frameRate, 50.0);
  // Three video and audio pairs give 6 frames, then the meta frame and the fail record make 8. The
  // video frame written after the fail record is never reached.
  ASSERT_EQ(frames.size(), 8u);
  for (size_t i = 0; i < 3; ++i) {
    const WalkedFrame& v = frames[2 * i];
    EXPECT_TRUE(v.header.IsVideo());
    EXPECT_EQ(v.header.m_sequence, i);
    // Hours 10 lands in the top byte as 0x0A, and the frame index sits in the low byte.
    EXPECT_EQ(v.header.m_timecode, 0x0A000000u + i);
    EXPECT_EQ(v.payload, video.frames[i]);
    ASSERT_EQ(v.header.m_pairs.size(), 1u);
    EXPECT_EQ(Bytes(v.header.m_pairs[0].Value(), v.header.m_pairs[0].Value() + v.header.m_pairs[0].m_valueLength),
              blob);
    const WalkedFrame& a = frames[2 * i + 1];
    EXPECT_TRUE(a.header.IsAudio());
    EXPECT_EQ(a.header.m_format, KEMU_AUDIO_P24_BE);
    EXPECT_EQ(a.payload, pcm);
  }
  EXPECT_EQ(frames[6].header.m_type, KEMU_TYPE_META);
  EXPECT_EQ(frames[7].header.m_type, KEMU_TYPE_FAIL);
}

TEST(KEMUStream, EndsAtALengthOfZeroAndAPayloadOfZeroIsAnOrdinaryFrame) {
  CKemuStreamBuilder builder(3);
  // The empty first video frame still counts as a frame. AddEnd writes the zero length word that
  // stops the walk, so the frame holding {2} is never read.
  builder.AddVideoTrack({}).AddVideoFrame({}).AddVideoFrame({1}).AddEnd().AddVideoFrame({2});
  CKEMUHeader header;
  std::vector<WalkedFrame> frames;
  HRESULT failCode;
  ASSERT_EQ(WalkStream(builder.Build(), header, frames, failCode), S_OK);
  EXPECT_EQ(failCode, S_OK);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].payload, Bytes{1});

  CKemuStreamBuilder empty(2);
  empty.AddEnd();
  frames.clear();
  // A stream that holds only the end word gives a successful walk with no frames.
  ASSERT_EQ(WalkStream(empty.Build(), header, frames, failCode), S_OK);
  EXPECT_TRUE(frames.empty());
}

}  // namespace
