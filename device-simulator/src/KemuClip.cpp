/*
 * Indexes a KEMU file so that it can be served. Open checks the magic and keeps a byte copy of the
 * length-prefixed stream header. It then walks the frames, each a length-prefixed header and its
 * payload, and groups them into chunks that start at video frames. Select turns a PLAY range into
 * a span of chunk indices. ReadChunk rereads a chunk's bytes through the descriptor that Open
 * leaves open, so Open must succeed before the other calls.
 */
#include "KemuClip.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Limits for what a file may claim: a stream header and a frame header are a few hundred bytes in
// practice, a frame a few megabytes.
constexpr DWORD kMaxStreamHeader = 1 << 20;
constexpr DWORD kMaxFrameHeader = 1 << 20;
// This also keeps every chunk length within the uint32_t of Chunk::length.
constexpr uint64_t kMaxChunk = 256ull << 20;

// Loops over short pread results until exactly length bytes are read; false on an error or on end
// of file first.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = ::pread(fd, p, length, (off_t)offset);
    if (n <= 0) return false;
    p += n;
    offset += (uint64_t)n;
    length -= (size_t)n;
  }
  return true;
}

DWORD BigEndian(const uint8_t* p) {
  return (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | p[3];
}

int Clamp(int field) {
  return field < 0 ? 0 : field;
}

// Timecodes become (hours, minutes, seconds, frames) tuples, so that tuple comparison orders them
// field by field.
std::tuple<int, int, int, int> Order(const SmpteTime& t) {
  return {Clamp(t.hours), Clamp(t.minutes), Clamp(t.seconds), Clamp(t.frames)};
}

// A frame header's timecode packs hours, minutes, seconds and frames into its bytes from the top
// down, and only the low seven bits of the frames byte count: 0x01020304 gives (1, 2, 3, 4).
std::tuple<int, int, int, int> Order(DWORD timecode) {
  return {(int)(timecode >> 24), (int)(timecode >> 16 & 0xFF), (int)(timecode >> 8 & 0xFF), (int)(timecode & 0x7F)};
}

struct IndexedFrame {
  uint64_t offset;
  uint64_t length;
  bool video;
  DWORD timecode;
};

}  // namespace

CKemuClip::~CKemuClip() {
  if (m_fd >= 0) ::close(m_fd);
}

bool CKemuClip::Open(const std::string& path, std::string* pError) {
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (m_fd < 0 || ::fstat(m_fd, &info) != 0) {
    *pError = "cannot open " + path;
    return false;
  }
  const uint64_t fileSize = (uint64_t)info.st_size;
  uint8_t start[8];
  if (fileSize < 8 || !ReadAt(m_fd, 0, start, 8) || BigEndian(start) != KEMU_MAGIC) {
    *pError = path + " is not a KEMU file";
    return false;
  }
  const DWORD headerLength = BigEndian(start + 4);
  if (headerLength > kMaxStreamHeader || headerLength > fileSize - 8) {
    *pError = path + ": the stream header runs past the file";
    return false;
  }
  m_headerCopy.resize(8 + (size_t)headerLength);
  if (!ReadAt(m_fd, 0, m_headerCopy.data(), m_headerCopy.size()) ||
      FAILED(m_header.ParseStreamHeader(m_headerCopy.data() + 8, headerLength))) {
    *pError = path + ": the stream header does not parse";
    return false;
  }

  std::vector<IndexedFrame> frames;
  std::vector<uint8_t> frameHeader;
  CKEMUFrameHeader parsed = m_header.m_frameHeader;   // carries the stream's version
  uint64_t at = 8 + (uint64_t)headerLength;
  while (fileSize - at >= 4) {
    uint8_t word[4];
    if (!ReadAt(m_fd, at, word, 4)) break;
    const DWORD length = BigEndian(word);
    // The loop condition keeps at + 4 within the file, so these subtractions cannot wrap; a bad
    // length ends the index rather than failing Open.
    if (length == 0 || length > kMaxFrameHeader || length > fileSize - at - 4) break;
    frameHeader.resize(length);
    DWORD payloadLength = 0;
    if (!ReadAt(m_fd, at + 4, frameHeader.data(), length) ||
        FAILED(parsed.Parse(frameHeader.data(), length, &payloadLength)) ||
        payloadLength > fileSize - at - 4 - length || KEMUFailRecord::Find(parsed, nullptr))
      break;
    // A frame is its length word, its header and its payload, and the next frame starts right
    // after it.
    const uint64_t size = 4ull + length + payloadLength;
    frames.push_back({at, size, parsed.IsVideo(), parsed.IsVideo() ? parsed.m_timecode : 0});
    at += size;
  }

  // A chunk starts at each video frame; frames before the first one go with it. Without video every
  // frame is a chunk of its own.
  const bool anyVideo = std::any_of(frames.begin(), frames.end(), [](const IndexedFrame& f) { return f.video; });
  bool chunkHasVideo = false;
  for (const IndexedFrame& frame : frames) {
    // A chunk breaks only at a video frame that follows its first video frame: V A A V A makes [V
    // A A] and [V A], and A V A V makes [A V A] and [V].
    const bool startChunk = m_chunks.empty() || !anyVideo || (frame.video && chunkHasVideo);
    if (startChunk) {
      m_chunks.push_back({frame.offset, 0, 0});
      chunkHasVideo = false;
    }
    Chunk& chunk = m_chunks.back();
    if (chunk.length + frame.length > kMaxChunk) {
      *pError = path + ": a frame is larger than the device sends";
      return false;
    }
    chunk.length += (uint32_t)frame.length;
    if (frame.video && !chunkHasVideo) {
      chunkHasVideo = true;
      chunk.timecode = frame.timecode;
    }
  }
  return true;
}

bool CKemuClip::HasAudio() const {
  return std::any_of(m_header.m_tracks.begin(), m_header.m_tracks.end(), [](const CKEMUTrack& t) { return t.IsAudio(); });
}

double CKemuClip::FrameRate() const {
  for (const CKEMUTrack& track : m_header.m_tracks) {
    if (track.IsVideo() && track.m_frameRate >= 1.0 && track.m_frameRate <= 300.0) return track.m_frameRate;
  }
  // This is used when no video track has a rate from 1 to 300; Select rounds it to 30.
  return 30000.0 / 1001.0;
}

bool CKemuClip::ReadChunk(size_t index, std::vector<uint8_t>* pBytes) const {
  if (index >= m_chunks.size()) return false;
  pBytes->resize(m_chunks[index].length);
  return ReadAt(m_fd, m_chunks[index].offset, pBytes->data(), pBytes->size());
}

void CKemuClip::Select(const PlayRange& range, size_t* pFirst, size_t* pEnd) const {
  const size_t count = m_chunks.size();
  // Frame counts use the rate rounded to a whole number, at least 1: 29.97 gives 30, so
  // 00:00:01:05 is frame 35, and as a chunk index that is capped at the chunk count.
  const long long rate = std::max(1LL, std::llround(FrameRate()));
  auto frameCount = [rate](const SmpteTime& t) {
    return ((Clamp(t.hours) * 60LL + Clamp(t.minutes)) * 60 + Clamp(t.seconds)) * rate + Clamp(t.frames);
  };
  auto position = [count](long long frames) { return (size_t)std::min<long long>(frames, (long long)count); };

  if (!range.hasMarkIn) {
    *pFirst = 0;
    *pEnd = range.hasMarkOut ? position(frameCount(range.markOut)) : count;
    return;
  }
  const bool timecoded = count > 0 && m_chunks[0].timecode != 0;
  // pEnd is held at no less than pFirst, so a mark-out before the mark-in selects nothing.
  if (!timecoded) {
    *pFirst = position(frameCount(range.markIn));
    *pEnd = range.hasMarkOut ? std::max(*pFirst, position(frameCount(range.markOut))) : count;
    return;
  }
  // Both scans run in file order and stop at the first chunk that reaches the mark: with a mark-in
  // of 01:00:00:00 and chunk timecodes 00:59:59:29 and 01:00:00:00, first is 1.
  size_t first = 0;
  while (first < count && Order(m_chunks[first].timecode) < Order(range.markIn)) ++first;
  size_t end = first;
  while (end < count && (!range.hasMarkOut || Order(m_chunks[end].timecode) < Order(range.markOut))) ++end;
  *pFirst = first;
  *pEnd = end;
}
