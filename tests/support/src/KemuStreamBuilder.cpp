#include "testsupport/KemuStreamBuilder.h"

#include <bit>
#include <fstream>
#include <stdexcept>

namespace zarn::test {

CBigEndianBytes& CBigEndianBytes::U8(uint8_t v) {
  m_bytes.push_back(v);
  return *this;
}

CBigEndianBytes& CBigEndianBytes::U32(uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) m_bytes.push_back(uint8_t(v >> shift));
  return *this;
}

CBigEndianBytes& CBigEndianBytes::U64(uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) m_bytes.push_back(uint8_t(v >> shift));
  return *this;
}

CBigEndianBytes& CBigEndianBytes::F32(float v) {
  return U32(std::bit_cast<uint32_t>(v));
}

CBigEndianBytes& CBigEndianBytes::F64(double v) {
  return U64(std::bit_cast<uint64_t>(v));
}

CBigEndianBytes& CBigEndianBytes::Tag(std::string_view fourBytes) {
  if (fourBytes.size() != 4) throw std::invalid_argument("KEMU tag must be four bytes: " + std::string(fourBytes));
  return Raw(fourBytes);
}

CBigEndianBytes& CBigEndianBytes::Raw(std::span<const uint8_t> bytes) {
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  return *this;
}

CBigEndianBytes& CBigEndianBytes::Raw(std::string_view bytes) {
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

KemuPair MakePair(std::string_view name, std::string_view value) {
  return {ToBytes(name), ToBytes(value)};
}

namespace {

void AppendPairs(CBigEndianBytes& out, const std::vector<KemuPair>& pairs) {
  out.U32(uint32_t(pairs.size()));
  for (const KemuPair& pair : pairs) {
    out.U32(uint32_t(pair.name.size())).Raw(pair.name);
    out.U32(uint32_t(pair.value.size())).Raw(pair.value);
  }
}

}  // namespace

uint32_t KemuTimecodeWord(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames, bool dropFrame) {
  return uint32_t(hours & 0xFF) << 24 | uint32_t(minutes & 0xFF) << 16 | uint32_t(seconds & 0xFF) << 8 |
         (dropFrame ? 0x80u : 0u) | (frames & 0x7F);
}

Bytes KemuFrameBytes(const KemuFrameDesc& frame, uint32_t streamVersion) {
  CBigEndianBytes header;
  header.U8(frame.flag).Tag(frame.type).Tag(frame.format).U32(frame.sequence.value_or(0));
  for (uint64_t value : frame.values) header.U64(value);
  if (streamVersion >= 2) AppendPairs(header, frame.pairs);
  header.U32(frame.payloadLength.value_or(uint32_t(frame.payload.size())));
  if (frame.type == "vide") {
    header.U32(frame.extraWord).U32(frame.timecode);
  } else if (frame.type == "audi") {
    header.U32(frame.audioWords[0]).U32(frame.audioWords[1]);
  }
  CBigEndianBytes out;
  out.U32(uint32_t(header.Data().size())).Raw(header.Data()).Raw(frame.payload);
  return out.Take();
}

Bytes KemuFailRecordBytes(std::string_view reason, uint32_t sequence) {
  KemuFrameDesc frame;
  frame.type = "fail";
  frame.format = "fail";
  frame.sequence = sequence;
  frame.pairs = {MakePair("fail", reason)};
  return KemuFrameBytes(frame, 2);
}

CKemuStreamBuilder& CKemuStreamBuilder::AddVideoTrack(const KemuVideoTrackDesc& track) {
  CBigEndianBytes out;
  out.Tag("vide").Tag(track.codec);
  out.U32(track.width).U32(track.height).F32(track.aspectNumerator).F32(track.aspectDenominator);
  out.F64(track.frameRate).U32(track.lastWord);
  if (m_version >= 2) AppendPairs(out, track.pairs);
  m_tracks.insert(m_tracks.end(), out.Data().begin(), out.Data().end());
  ++m_trackCount;
  m_videoCodec = track.codec;
  return *this;
}

CKemuStreamBuilder& CKemuStreamBuilder::AddAudioTrack(const KemuAudioTrackDesc& track) {
  CBigEndianBytes out;
  out.Tag("audi").Tag(track.code);
  out.U32(track.channels).U32(track.secondWord).U32(track.bytesPerSample).F64(track.sampleRate);
  if (m_version >= 2) AppendPairs(out, track.pairs);
  m_tracks.insert(m_tracks.end(), out.Data().begin(), out.Data().end());
  ++m_trackCount;
  return *this;
}

CKemuStreamBuilder& CKemuStreamBuilder::AddOtherTrack(const KemuOtherTrackDesc& track) {
  CBigEndianBytes out;
  out.Tag(track.type).Tag(track.code);
  if (m_version >= 2) AppendPairs(out, track.pairs);
  m_tracks.insert(m_tracks.end(), out.Data().begin(), out.Data().end());
  ++m_trackCount;
  return *this;
}

CKemuStreamBuilder& CKemuStreamBuilder::AddGlobalPair(const KemuPair& pair) {
  m_globalPairs.push_back(pair);
  return *this;
}

CKemuStreamBuilder& CKemuStreamBuilder::AddFrame(const KemuFrameDesc& frame) {
  KemuFrameDesc numbered = frame;
  // Video frames count up from 0; other frames carry the number of the video frame they follow.
  if (!numbered.sequence) {
    numbered.sequence = frame.type == "vide" || m_videoFrames == 0 ? m_videoFrames : m_videoFrames - 1;
  }
  if (frame.type == "vide") ++m_videoFrames;
  Bytes bytes = KemuFrameBytes(numbered, m_version);
  m_frames.insert(m_frames.end(), bytes.begin(), bytes.end());
  return *this;
}

CKemuStreamBuilder& CKemuStreamBuilder::AddVideoFrame(Bytes payload, uint32_t timecode, std::vector<KemuPair> pairs) {
  KemuFrameDesc frame;
  frame.type = "vide";
  frame.format = m_videoCodec;
  frame.timecode = timecode;
  frame.pairs = std::move(pairs);
  frame.payload = std::move(payload);
  return AddFrame(frame);
}

CKemuStreamBuilder& CKemuStreamBuilder::AddAudioFrame(std::string_view sampleFormat, Bytes payload) {
  KemuFrameDesc frame;
  frame.type = "audi";
  frame.format = std::string(sampleFormat);
  frame.payload = std::move(payload);
  return AddFrame(frame);
}

CKemuStreamBuilder& CKemuStreamBuilder::AddMetaFrame(std::vector<KemuPair> pairs, Bytes payload) {
  KemuFrameDesc frame;
  frame.type = "meta";
  frame.format = "meta";
  frame.pairs = std::move(pairs);
  frame.payload = std::move(payload);
  return AddFrame(frame);
}

CKemuStreamBuilder& CKemuStreamBuilder::AddFailRecord(std::string_view reason) {
  KemuFrameDesc frame;
  frame.type = "fail";
  frame.format = "fail";
  frame.pairs = {MakePair("fail", reason)};
  return AddFrame(frame);
}

CKemuStreamBuilder& CKemuStreamBuilder::AddEnd() {
  CBigEndianBytes out;
  out.U32(0);
  return AddRaw(out.Data());
}

CKemuStreamBuilder& CKemuStreamBuilder::AddRaw(std::span<const uint8_t> bytes) {
  m_frames.insert(m_frames.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes CKemuStreamBuilder::StreamHeader() const {
  CBigEndianBytes out;
  out.U32(m_version).U8(uint8_t(m_trackCount)).Raw(m_tracks);
  if (m_version >= 3) AppendPairs(out, m_globalPairs);
  return out.Take();
}

Bytes CKemuStreamBuilder::Build() const {
  Bytes header = StreamHeader();
  CBigEndianBytes out;
  out.Tag("KEMU").U32(uint32_t(header.size())).Raw(header).Raw(m_frames);
  return out.Take();
}

void CKemuStreamBuilder::WriteFile(const std::filesystem::path& path) const {
  Bytes bytes = Build();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

CMetadataBlobBuilder& CMetadataBlobBuilder::Add(std::string_view key, std::span<const uint8_t> payload) {
  if (key.size() != 4) throw std::invalid_argument("metadata key must be four bytes");
  // The multi-character constant's little-endian word puts the last character first.
  for (int i = 3; i >= 0; --i) m_entries.push_back(uint8_t(key[i]));
  uint32_t size = uint32_t(payload.size() + 8);
  for (int shift = 0; shift < 32; shift += 8) m_entries.push_back(uint8_t(size >> shift));
  m_entries.insert(m_entries.end(), payload.begin(), payload.end());
  return *this;
}

CMetadataBlobBuilder& CMetadataBlobBuilder::AddTime(unsigned hours, unsigned minutes, unsigned seconds,
                                                    unsigned frames, bool dropFrame) {
  const uint8_t digits[8] = {uint8_t(frames % 10), uint8_t(frames / 10 + (dropFrame ? 4 : 0)),
                             uint8_t(seconds % 10), uint8_t(seconds / 10),
                             uint8_t(minutes % 10), uint8_t(minutes / 10),
                             uint8_t(hours % 10),   uint8_t(hours / 10)};
  return Add("time", digits);
}

Bytes CMetadataBlobBuilder::Build() const {
  uint32_t total = uint32_t(m_entries.size() + 8);
  Bytes blob = {0x6D, 0x6F, 0x74, 0x61};
  for (int shift = 0; shift < 32; shift += 8) blob.push_back(uint8_t(total >> shift));
  blob.insert(blob.end(), m_entries.begin(), m_entries.end());
  return blob;
}

namespace {

void AppendSample(Bytes& out, uint32_t bits, int bytes, bool bigEndian) {
  for (int i = 0; i < bytes; ++i) {
    int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    out.push_back(uint8_t(bits >> shift));
  }
}

}  // namespace

Bytes KemuPcm(std::string_view format, std::span<const int32_t> samples) {
  int bytes;
  if (format == "p16S" || format == "p16s") {
    bytes = 2;
  } else if (format == "p24S" || format == "p24s") {
    bytes = 3;
  } else {
    throw std::invalid_argument("not an integer KEMU sample format: " + std::string(format));
  }
  bool bigEndian = format[3] == 'S';
  Bytes out;
  for (int32_t sample : samples) AppendSample(out, uint32_t(sample), bytes, bigEndian);
  return out;
}

Bytes KemuPcm(std::string_view format, std::span<const float> samples) {
  if (format != "f32b" && format != "f32l") {
    throw std::invalid_argument("not a float KEMU sample format: " + std::string(format));
  }
  Bytes out;
  for (float sample : samples) AppendSample(out, std::bit_cast<uint32_t>(sample), 4, format == "f32b");
  return out;
}

}  // namespace zarn::test
