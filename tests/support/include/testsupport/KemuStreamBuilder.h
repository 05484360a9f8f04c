// Builds KEMU streams and files for tests, byte by byte from the format's layout. It shares no code with
// the production classes so that a test compares them with an independent maker of the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::test {

using Bytes = std::vector<uint8_t>;

// Appends big-endian numbers and raw bytes.
class CBigEndianBytes {
 public:
  CBigEndianBytes& U8(uint8_t v);
  CBigEndianBytes& U32(uint32_t v);
  CBigEndianBytes& U64(uint64_t v);
  CBigEndianBytes& F32(float v);
  CBigEndianBytes& F64(double v);
  CBigEndianBytes& Tag(std::string_view fourBytes);   // exactly four characters
  CBigEndianBytes& Raw(std::span<const uint8_t> bytes);
  CBigEndianBytes& Raw(std::string_view bytes);

  const Bytes& Data() const { return m_bytes; }
  Bytes Take() { return std::move(m_bytes); }

 private:
  Bytes m_bytes;
};

Bytes ToBytes(std::string_view text);

struct KemuPair {
  Bytes name;
  Bytes value;
};
KemuPair MakePair(std::string_view name, std::string_view value);

struct KemuVideoTrackDesc {
  std::string codec = "dvh6";
  uint32_t width = 1920;
  uint32_t height = 1080;
  float aspectNumerator = 1.0f;
  float aspectDenominator = 1.0f;
  double frameRate = 29.97;   // as the device announces it
  uint32_t lastWord = 0;
  std::vector<KemuPair> pairs;
};

struct KemuAudioTrackDesc {
  std::string code = "lpcm";   // not read by the readers
  uint32_t channels = 2;
  uint32_t secondWord = 0;
  uint32_t bytesPerSample = 2;
  double sampleRate = 48000.0;
  std::vector<KemuPair> pairs;
};

struct KemuOtherTrackDesc {
  std::string type = "data";
  std::string code = "none";
  std::vector<KemuPair> pairs;
};

// One frame. The words after the payload length are written for "vide" (extraWord, then the timecode)
// and "audi" (the two audio words) only.
struct KemuFrameDesc {
  std::string type = "vide";
  std::string format = "dvh6";
  uint8_t flag = 0;
  std::optional<uint32_t> sequence;   // unset: video frames count up from 0, others take the last video's
  uint64_t values[3] = {0, 0, 0};
  std::vector<KemuPair> pairs;
  uint32_t extraWord = 0;
  uint32_t timecode = 0;
  uint32_t audioWords[2] = {0, 0};
  Bytes payload;
  std::optional<uint32_t> payloadLength;   // unset: the payload's size; set: a length that may lie
};

// The timecode word of a video frame: hours, minutes, seconds, drop flag and frames from the top byte.
uint32_t KemuTimecodeWord(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames, bool dropFrame = false);

// The bytes of one frame (length word, header, payload) as a stream of the given version carries it.
Bytes KemuFrameBytes(const KemuFrameDesc& frame, uint32_t streamVersion);

// A fail record ("disk" or "cnct"), written as a version 2 stream carries it.
Bytes KemuFailRecordBytes(std::string_view reason, uint32_t sequence = 0);

// A whole stream: header, then frames in the order added.
class CKemuStreamBuilder {
 public:
  explicit CKemuStreamBuilder(uint32_t version = 2) : m_version(version) {}

  CKemuStreamBuilder& AddVideoTrack(const KemuVideoTrackDesc& track);
  CKemuStreamBuilder& AddAudioTrack(const KemuAudioTrackDesc& track);
  CKemuStreamBuilder& AddOtherTrack(const KemuOtherTrackDesc& track);
  CKemuStreamBuilder& AddGlobalPair(const KemuPair& pair);   // written from version 3 on

  CKemuStreamBuilder& AddFrame(const KemuFrameDesc& frame);
  CKemuStreamBuilder& AddVideoFrame(Bytes payload, uint32_t timecode = 0, std::vector<KemuPair> pairs = {});
  CKemuStreamBuilder& AddAudioFrame(std::string_view sampleFormat, Bytes payload);
  CKemuStreamBuilder& AddMetaFrame(std::vector<KemuPair> pairs, Bytes payload = {});
  // In the stream's own version; recorders always write the version 2 layout, which
  // AddRaw(KemuFailRecordBytes(reason)) gives in a version 1 stream.
  CKemuStreamBuilder& AddFailRecord(std::string_view reason);
  CKemuStreamBuilder& AddEnd();                           // a header length of 0
  CKemuStreamBuilder& AddRaw(std::span<const uint8_t> bytes);

  uint32_t Version() const { return m_version; }
  // The stream header alone (what follows "KEMU" and its length).
  Bytes StreamHeader() const;
  // "KEMU", the header length, the header and the frames.
  Bytes Build() const;
  void WriteFile(const std::filesystem::path& path) const;

 private:
  uint32_t m_version;
  std::string m_videoCodec = "dvh6";
  Bytes m_tracks;
  uint32_t m_trackCount = 0;
  std::vector<KemuPair> m_globalPairs;
  Bytes m_frames;
  uint32_t m_videoFrames = 0;
};

// Metadata blob (little-endian words): 'atom', total length, then entries {key, size with header, payload}.
// Keys are given in reading order ("time") and stored as the little-endian word of the multi-character
// constant, so "time" becomes the bytes 65 6D 69 74.
class CMetadataBlobBuilder {
 public:
  CMetadataBlobBuilder& Add(std::string_view key, std::span<const uint8_t> payload);
  // A 'time' entry: one decimal digit per byte from frame units up, drop flag in the frame tens byte.
  CMetadataBlobBuilder& AddTime(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames, bool dropFrame);
  Bytes Build() const;

 private:
  Bytes m_entries;
};

// PCM payloads in the KEMU sample formats. Integer formats ("p16S", "p16s", "p24S", "p24s") take values
// in their range; float formats ("f32b", "f32l") take the floats.
Bytes KemuPcm(std::string_view format, std::span<const int32_t> samples);
Bytes KemuPcm(std::string_view format, std::span<const float> samples);

}  // namespace zarn::test
