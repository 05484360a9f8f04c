/*
 * Reads a KEMU file as it grows. Each Update seeks to where the last one stopped, appends new
 * bytes to a carry-over buffer, and walks the stream header once, then frame after frame. A frame
 * counts only after its payload has been passed, which m_skip lets span chunks and calls. A bad
 * magic or header, an unparsable frame header, a fail record or the zero-length padding word sets
 * m_ended, after which Update does nothing.
 */
#include "kemu_file_watch.h"

#include <KEMUFormat.h>

#include <algorithm>
#include <fstream>

namespace engine {
namespace {

uint32_t BigEndian32(const uint8_t* p) {
  // The bytes 00 00 01 00 give 256.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// Non-video frames add only their bytes. m_frame is cleared for the next header.
void CKemuFileWatch::CountFrame() {
  if (m_frame.video) {
    m_videoFrames++;
    m_lastTimecode = m_frame.timecode;
  }
  m_frameBytes += m_frame.bytes;
  m_frame = {};
}

void CKemuFileWatch::Update() {
  if (m_ended) return;
  std::ifstream in(m_path, std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(m_offset));
  std::vector<uint8_t> chunk(1 << 20);
  while (in.read(reinterpret_cast<char*>(chunk.data()), chunk.size()) || in.gcount() > 0) {
    const size_t got = static_cast<size_t>(in.gcount());
    m_offset += got;
    m_pending.insert(m_pending.end(), chunk.begin(), chunk.begin() + got);
    size_t used = 0;
    for (;;) {
      const size_t left = m_pending.size() - used;
      // The payload may end in a later chunk or call; the frame counts only when its last byte has
      // been passed.
      if (m_skip > 0) {
        const size_t skip = static_cast<size_t>(std::min<uint64_t>(m_skip, left));
        m_skip -= skip;
        used += skip;
        if (m_skip > 0) break;
        CountFrame();
        continue;
      }
      if (left < 8) break;
      const uint8_t* p = m_pending.data() + used;
      if (!m_headerDone) {
        const uint32_t length = BigEndian32(p + 4);
        if (BigEndian32(p) != KEMU_MAGIC || length < 4) {
          m_ended = true;
          return;
        }
        // The header needs all its length bytes before its first word, the version, and its tracks
        // are read.
        if (left < 8 + uint64_t(length)) break;
        m_version = BigEndian32(p + 8);
        CKEMUHeader header;
        if (SUCCEEDED(header.ParseStreamHeader(p + 8, length)))
          for (const CKEMUTrack& track : header.m_tracks)
            if (track.IsVideo() && m_frameRate == 0) m_frameRate = track.m_frameRate;
        m_headerDone = true;
        used += 8 + length;
        continue;
      }
      const uint32_t headerLength = BigEndian32(p);
      // A zero header length is the padding behind the last frame, the one end that counts as
      // complete.
      if (headerLength == 0) {
        m_ended = m_complete = true;
        return;
      }
      if (left < 4 + uint64_t(headerLength)) break;
      CKEMUFrameHeader header;
      header.m_streamVersion = m_version;
      DWORD payload = 0;
      if (FAILED(header.Parse(p + 4, headerLength, &payload))) {
        m_ended = true;
        return;
      }
      HRESULT code = S_OK;
      if (KEMUFailRecord::Find(header, &code)) {
        for (const CKEMUMetaPair& pair : header.m_pairs)
          if (pair.NameBeginsWith("fail", 4) && pair.Value())
            m_failReason.assign(reinterpret_cast<const char*>(pair.Value()), pair.m_valueLength);
        m_ended = true;
        return;
      }
      // The frame counts once its payload is there too.
      m_frame = {header.IsVideo(), header.m_timecode, 4 + uint64_t(headerLength) + payload};
      used += 4 + headerLength;
      m_skip = payload;
      if (m_skip == 0) CountFrame();
    }
    // A partial header stays here for the next chunk or call.
    m_pending.erase(m_pending.begin(), m_pending.begin() + used);
  }
}

}  // namespace engine
