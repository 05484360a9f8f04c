#include "KEMUFrameWalker.h"

#include "KEMUVideoCodecs.h"
#include "PcmSampleFormats.h"

namespace {

// A video frame read on from after damage is at most this far ahead of the last one in sequence: further would
// be a number that only looks like a header by chance.
constexpr DWORD kMaxSequenceStep = 1u << 20;

DWORD BigEndian32(const BYTE* p) { return (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | p[3]; }

bool KnownFrameType(DWORD type) {
  return type == KEMU_TYPE_VIDEO || type == KEMU_TYPE_AUDIO || type == KEMU_TYPE_META || type == KEMU_TYPE_FAIL;
}

// The fixed fields and the payload length, and from version 2 on the pair count.
DWORD MinimumHeaderLength(DWORD version) {
  return KEMU_FRAME_FIXED_SIZE + 4 + (version >= KEMU_VERSION_TRACK_PAIRS ? 4 : 0);
}

// Whether the length word and type tag at p (available bytes) can begin a frame header of this version.
bool LooksLikeFrameStart(const BYTE* p, size_t available, DWORD version) {
  if (available < 9) return false;
  const DWORD length = BigEndian32(p);
  return length >= MinimumHeaderLength(version) && length <= KEMU_MAX_FRAME_HEADER &&
         KnownFrameType(BigEndian32(p + 5));
}

}  // namespace

CKEMUFrameWalker::CKEMUFrameWalker(IKEMUStreamWindow& window, CKEMUFrameHeader& frame, DWORD videoCode)
    : m_window(window), m_frame(frame), m_videoCode(videoCode) {}

bool CKEMUFrameWalker::FollowsAsFrameStart(const BYTE* p, size_t available) const {
  // Fewer bytes: the data ends here, or inside the next frame, which the next call finds.
  if (available < 4) return true;
  const DWORD length = BigEndian32(p);
  if (length == 0) return true;
  if (available < 9) {
    return length >= MinimumHeaderLength(m_frame.m_streamVersion) && length <= KEMU_MAX_FRAME_HEADER;
  }
  return LooksLikeFrameStart(p, available, m_frame.m_streamVersion);
}

bool CKEMUFrameWalker::FormatFits(const CKEMUFrameHeader& frame) const {
  switch (frame.m_type) {
    case KEMU_TYPE_VIDEO:
      if (frame.m_format == m_videoCode) return true;
      for (const KEMUVideoCodec& codec : kKEMUVideoCodecs)
        if (codec.code == frame.m_format) return true;
      return false;
    case KEMU_TYPE_AUDIO:
      for (const PcmSampleFormat& format : kPcmSampleFormats)
        if (format.code == frame.m_format) return true;
      return false;
    case KEMU_TYPE_FAIL:
      return frame.m_format == KEMU_TYPE_FAIL;
    default:
      return true;
  }
}

CKEMUFrameWalker::Check CKEMUFrameWalker::CheckFrame(size_t at, bool strict, CKEMUFrameHeader& frame,
                                                     Found* pFound) {
  const DWORD version = m_frame.m_streamVersion;
  size_t available = 0;
  const BYTE* p = m_window.PeekStream(at + 9, &available);
  if (available <= at) return strict ? Check::Short : Check::End;
  if (available < at + 4) return Check::Short;
  const DWORD headerLength = BigEndian32(p + at);
  if (headerLength == 0) return strict ? Check::Bad : Check::End;
  if (headerLength < MinimumHeaderLength(version) || headerLength > KEMU_MAX_FRAME_HEADER) return Check::Bad;
  if (available >= at + 9 && !KnownFrameType(BigEndian32(p + at + 5))) return Check::Bad;

  const size_t payloadStart = at + 4 + size_t{headerLength};
  p = m_window.PeekStream(payloadStart, &available);
  if (available < payloadStart) return Check::Short;
  frame.m_streamVersion = version;
  DWORD payloadLength = 0;
  if (FAILED(frame.Parse(p + at + 4, headerLength, &payloadLength))) return Check::Bad;
  if (!KnownFrameType(frame.m_type) || payloadLength > KEMU_MAX_FRAME_PAYLOAD) return Check::Bad;
  if (strict) {
    if (frame.HeaderLength() != headerLength || !FormatFits(frame)) return Check::Bad;
    if (frame.IsVideo() && m_haveSequence &&
        (frame.m_sequence <= m_lastSequence || frame.m_sequence - m_lastSequence > kMaxSequenceStep))
      return Check::Bad;
  }
  pFound->headerLength = headerLength;
  pFound->payloadLength = payloadLength;
  // A fail record ends the stream: whatever follows it is not read.
  if (KEMUFailRecord::Find(frame, nullptr)) return Check::Frame;

  const size_t end = payloadStart + payloadLength;
  p = m_window.PeekStream(end + 9, &available);
  if (available < end) return Check::Short;
  return FollowsAsFrameStart(p + end, available - end) ? Check::Frame : Check::BadAfter;
}

size_t CKEMUFrameWalker::FindFrameWithin(size_t from, size_t to) {
  for (size_t at = from; at < to; ++at) {
    size_t available = 0;
    const BYTE* p = m_window.PeekStream(at + 9, &available);
    if (available < at + 9) return 0;
    if (!LooksLikeFrameStart(p + at, available - at, m_frame.m_streamVersion)) continue;
    Found found;
    if (CheckFrame(at, true, m_candidate, &found) == Check::Frame) return at;
  }
  return 0;
}

void CKEMUFrameWalker::NoteDamage(ULONGLONG from, ULONGLONG to) {
  if (m_report.damagedPlaces == 0) m_report.firstDamage = from;
  ++m_report.damagedPlaces;
  m_report.skippedBytes += to - from;
  m_countSkipped = true;
}

void CKEMUFrameWalker::EndAt(KEMUReadEnd end, ULONGLONG frameStart) {
  size_t available = 0;
  m_window.PeekStream(1, &available);
  m_report.end = end;
  m_report.endFrame = frameStart;
  m_report.dataEnd = m_window.StreamPosition() + available;
  m_window.ConsumeStream(available);
  m_ended = true;
}

bool CKEMUFrameWalker::Resync(bool cut) {
  const ULONGLONG start = m_window.StreamPosition();
  m_window.ConsumeStream(1);
  for (;;) {
    size_t available = 0;
    const BYTE* p = m_window.PeekStream(9, &available);
    if (available < 9) break;
    if (LooksLikeFrameStart(p, available, m_frame.m_streamVersion)) {
      const ULONGLONG at = m_window.StreamPosition();
      Found found;
      const Check check = CheckFrame(0, true, m_candidate, &found);
      if (check == Check::Frame) {
        NoteDamage(start, at);
        return true;
      }
      if (check == Check::Short) {
        // A frame that the end of the data cuts; the data after the damage was whole up to it.
        NoteDamage(start, at);
        if (m_window.StreamMayGrow()) {
          m_ended = true;
        } else {
          EndAt(KEMUReadEnd::Cut, at);
        }
        return false;
      }
    }
    m_window.ConsumeStream(1);
  }
  EndAt(cut ? KEMUReadEnd::Cut : KEMUReadEnd::Unreadable, start);
  return false;
}

void CKEMUFrameWalker::Take(const Found& found, const BYTE** ppPayload) {
  const size_t payloadStart = 4 + size_t{found.headerLength};
  size_t available = 0;
  const BYTE* p = m_window.PeekStream(payloadStart + found.payloadLength, &available);
  *ppPayload = p + payloadStart;
  m_taken = payloadStart + found.payloadLength;
  if (m_frame.IsVideo()) {
    ++m_report.videoFrames;
    if (m_countSkipped) {
      if (!m_haveSequence)
        m_report.skippedVideoKnown = FALSE;
      else if (m_frame.m_sequence > m_lastSequence)
        m_report.skippedVideoFrames += (LONG)(m_frame.m_sequence - m_lastSequence - 1);
      m_countSkipped = false;
    }
    m_haveSequence = true;
    m_lastSequence = m_frame.m_sequence;
  } else if (m_frame.IsAudio()) {
    ++m_report.audioFrames;
  }
}

bool CKEMUFrameWalker::Next(const BYTE** ppPayload) {
  *ppPayload = nullptr;
  if (m_taken) {
    m_window.ConsumeStream(m_taken);
    m_taken = 0;
  }
  if (m_ended) return false;
  bool more = true;
  if (m_damageFollows) {
    m_damageFollows = false;
    more = Resync(false);
  }
  while (more) {
    Found found;
    switch (CheckFrame(0, false, m_frame, &found)) {
      case Check::Frame:
        Take(found, ppPayload);
        return true;
      case Check::End:
        m_ended = true;
        more = false;
        break;
      case Check::Short:
        if (m_window.StreamMayGrow()) {
          m_ended = true;
          more = false;
        } else {
          more = Resync(true);
        }
        break;
      case Check::Bad:
        more = Resync(false);
        break;
      case Check::BadAfter: {
        // Either the payload length is damaged and a whole frame begins inside what it claims, or the frame is
        // whole and the damage follows it.
        const size_t payloadStart = 4 + size_t{found.headerLength};
        const size_t inside = FindFrameWithin(payloadStart, payloadStart + found.payloadLength);
        if (inside) {
          const ULONGLONG at = m_window.StreamPosition();
          NoteDamage(at, at + inside);
          m_window.ConsumeStream(inside);
          break;
        }
        Take(found, ppPayload);
        m_damageFollows = true;
        return true;
      }
    }
  }
  // Video frames skipped where no sequence number came after them cannot be counted.
  if (m_countSkipped) m_report.skippedVideoKnown = FALSE;
  return false;
}
