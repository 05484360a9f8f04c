#include "KEMUFrameWalker.h"

#include "KEMUVideoCodecs.h"
#include "PcmSampleFormats.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A video frame read on from after damage is at most this far ahead of the last one in sequence: further would
// be a number that only looks like a header by chance.
constexpr DWORD kMaxSequenceStep = 1u << 20;

// The header length, the flag byte, the type tag and the format code: what tells a frame start from other bytes.
constexpr size_t kTagsEnd = 13;
constexpr size_t kTypeAt = 5, kFormatAt = 9;

// Bytes of a frame's start that can be lost while its header still reads whole from the bytes before it: the
// leading bytes of its header length, which are 0 in every length a header can have.
constexpr size_t kMaxLostAtStart = 3;

DWORD BigEndian32(const BYTE* p) { return (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | p[3]; }

bool KnownFrameType(DWORD type) {
  return type == KEMU_TYPE_VIDEO || type == KEMU_TYPE_AUDIO || type == KEMU_TYPE_META || type == KEMU_TYPE_FAIL;
}

// The fixed fields and the payload length, and from version 2 on the pair count.
DWORD MinimumHeaderLength(DWORD version) {
  return KEMU_FRAME_FIXED_SIZE + 4 + (version >= KEMU_VERSION_TRACK_PAIRS ? 4 : 0);
}

// Whether the bytes at p (available of them) can begin a frame header of this version: a header length in range
// and the type tag of a frame, or the format code of a fail record, which ends the stream whatever its tag reads.
// A tag that the data does not reach counts as fitting.
bool LooksLikeFrameStart(const BYTE* p, size_t available, DWORD version) {
  if (available < 4) return false;
  const DWORD length = BigEndian32(p);
  if (length < MinimumHeaderLength(version) || length > KEMU_MAX_FRAME_HEADER) return false;
  if (available < kTypeAt + 4) return true;
  if (KnownFrameType(BigEndian32(p + kTypeAt))) return true;
  return available >= kTagsEnd && BigEndian32(p + kFormatAt) == KEMU_TYPE_FAIL;
}

// Whether the bytes after a frame can begin the next one: a frame start, the end of the data, or a header
// length of 0 (the end of the frames, or zeros that the next call looks past).
bool FollowsAsFrameStart(const BYTE* p, size_t available, DWORD version) {
  if (available < 4 || BigEndian32(p) == 0) return true;
  return LooksLikeFrameStart(p, available, version);
}

}  // namespace

CKEMUFrameWalker::CKEMUFrameWalker(IKEMUStreamWindow& window, CKEMUFrameHeader& frame, DWORD videoCode)
    : m_window(window), m_frame(frame), m_videoCode(videoCode) {}

bool CKEMUFrameWalker::FormatFits(DWORD type, DWORD format) const {
  switch (type) {
    case KEMU_TYPE_VIDEO:
      if (format == m_videoCode) return true;
      for (const KEMUVideoCodec& codec : kKEMUVideoCodecs)
        if (codec.code == format) return true;
      return false;
    case KEMU_TYPE_AUDIO:
      for (const PcmSampleFormat& sampleFormat : kPcmSampleFormats)
        if (sampleFormat.code == format) return true;
      return false;
    case KEMU_TYPE_FAIL:
      return format == KEMU_TYPE_FAIL;
    default:
      return true;
  }
}

bool CKEMUFrameWalker::ReadAsFailRecord(const BYTE* pHeader, DWORD headerLength, CKEMUFrameHeader& frame) {
  if (BigEndian32(pHeader + kTypeAt - 4) != KEMU_TYPE_FAIL && BigEndian32(pHeader + kFormatAt - 4) != KEMU_TYPE_FAIL)
    return false;
  // Its header ends with the payload length, and its pair is there whatever the stream's version.
  std::vector<BYTE> header(pHeader, pHeader + headerLength);
  std::memcpy(header.data() + kTypeAt - 4, "fail", 4);
  const DWORD version = frame.m_streamVersion;
  frame.m_streamVersion = std::max(version, KEMU_VERSION_TRACK_PAIRS);
  DWORD payloadLength = 0;
  const bool record = SUCCEEDED(frame.Parse(header.data(), headerLength, &payloadLength)) &&
                      frame.HeaderLength() == headerLength && KEMUFailRecord::Find(frame, nullptr);
  frame.m_streamVersion = version;
  return record;
}

CKEMUFrameWalker::Check CKEMUFrameWalker::CheckFrame(size_t at, bool strict, CKEMUFrameHeader& frame,
                                                     Found* pFound) {
  const DWORD version = m_frame.m_streamVersion;
  size_t available = 0;
  const BYTE* p = m_window.PeekStream(at + kTagsEnd, &available);
  if (available <= at) return Check::End;
  if (available < at + 4) return Check::Short;
  const DWORD headerLength = BigEndian32(p + at);
  if (headerLength == 0) return Check::Zero;
  if (!LooksLikeFrameStart(p + at, available - at, version)) return Check::Bad;
  // A type tag that its format code contradicts is damage, unless either reads "fail": a fail record ends the
  // stream whatever its tag reads.
  if (available >= at + kTagsEnd) {
    const DWORD format = BigEndian32(p + at + kFormatAt);
    const DWORD type = BigEndian32(p + at + kTypeAt);
    if (type != KEMU_TYPE_FAIL && format != KEMU_TYPE_FAIL && !FormatFits(type, format)) return Check::Bad;
  }

  const size_t payloadStart = at + 4 + size_t{headerLength};
  p = m_window.PeekStream(payloadStart, &available);
  if (available < payloadStart) return Check::Short;
  frame.m_streamVersion = version;
  DWORD payloadLength = 0;
  const bool sound = SUCCEEDED(frame.Parse(p + at + 4, headerLength, &payloadLength)) &&
                     frame.HeaderLength() == headerLength && KnownFrameType(frame.m_type) &&
                     FormatFits(frame.m_type, frame.m_format) &&
                     payloadLength <= KEMU_MAX_FRAME_PAYLOAD;
  if (!sound) {
    if (!ReadAsFailRecord(p + at + 4, headerLength, frame)) return Check::Bad;
    *pFound = {headerLength, 0};
    return Check::Frame;
  }
  if (strict && frame.IsVideo() && m_haveSequence &&
      (frame.m_sequence <= m_lastSequence || frame.m_sequence - m_lastSequence > kMaxSequenceStep))
    return Check::Bad;
  pFound->headerLength = headerLength;
  pFound->payloadLength = payloadLength;
  // A fail record ends the stream: whatever follows it is not read.
  if (KEMUFailRecord::Find(frame, nullptr)) return Check::Frame;

  const size_t end = payloadStart + payloadLength;
  p = m_window.PeekStream(end + kTagsEnd, &available);
  if (available < end) return Check::Short;
  return FollowsAsFrameStart(p + end, available - end, version) ? Check::Frame : Check::BadAfter;
}

size_t CKEMUFrameWalker::FindFrameWithin(size_t from, size_t to) {
  for (size_t at = from; at < to; ++at) {
    size_t available = 0;
    const BYTE* p = m_window.PeekStream(at + kTagsEnd, &available);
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
  m_countSkippedAudio = true;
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

bool CKEMUFrameWalker::Resync(Damage damage) {
  const DWORD version = m_frame.m_streamVersion;
  const ULONGLONG start = m_window.StreamPosition();
  bool onlyZeros = damage == Damage::Zeros;
  // The first frame after the damage that the data cuts: the end, unless a whole frame follows it.
  bool cutFound = false;
  ULONGLONG cutAt = 0;
  for (bool first = true;; first = false) {
    size_t available = 0;
    const BYTE* p = m_window.PeekStream(kTagsEnd, &available);
    if (available < 9) {
      onlyZeros = onlyZeros && std::all_of(p, p + available, [](BYTE b) { return b == 0; });
      break;
    }
    // The position itself was judged already.
    if (!first && LooksLikeFrameStart(p, available, version)) {
      const ULONGLONG at = m_window.StreamPosition();
      Found found;
      const Check check = CheckFrame(0, true, m_candidate, &found);
      // A frame that damage follows is whole too (two damaged frames around it), unless its payload is empty or
      // a whole frame begins inside it: then its lengths are what is damaged.
      const size_t payloadStart = 4 + size_t{found.headerLength};
      if (check == Check::Frame ||
          (check == Check::BadAfter && found.payloadLength > 0 &&
           !FindFrameWithin(payloadStart, payloadStart + found.payloadLength))) {
        NoteDamage(start, at);
        return true;
      }
      if (check == Check::Short && !cutFound) {
        cutFound = true;
        cutAt = at;
      }
      p = m_window.PeekStream(1, &available);
    }
    onlyZeros = onlyZeros && p[0] == 0;
    m_window.ConsumeStream(1);
  }

  // No whole frame follows.
  if (onlyZeros) {
    // A recorder's padding after the last frame: the frames end here, as a header length of 0 says.
    m_ended = true;
    return false;
  }
  if (damage == Damage::Cut) {
    EndAt(KEMUReadEnd::Cut, start);
    return false;
  }
  if (cutFound) {
    // A frame that the end of the data cuts; the data after the damage was whole up to it.
    NoteDamage(start, cutAt);
    if (m_window.StreamMayGrow())
      m_ended = true;
    else
      EndAt(KEMUReadEnd::Cut, cutAt);
    return false;
  }
  EndAt(KEMUReadEnd::Unreadable, start);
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
      if (!m_haveSequence || m_frame.m_sequence - m_lastSequence > kMaxSequenceStep) {
        m_report.skippedVideoKnown = FALSE;
      } else if (m_frame.m_sequence > m_lastSequence) {
        m_lostBefore = (LONG)(m_frame.m_sequence - m_lastSequence - 1);
        m_report.skippedVideoFrames += m_lostBefore;
      }
      m_countSkipped = false;
    }
    if (!m_haveSequence) m_firstSequence = m_frame.m_sequence;
    m_haveSequence = true;
    m_lastSequence = m_frame.m_sequence;
  } else if (m_frame.IsAudio()) {
    ++m_report.audioFrames;
    // Damage before the first audio frame took the sound from the first video frame on.
    const bool known = m_haveAudioSequence || m_haveSequence;
    const DWORD expected = m_haveAudioSequence ? m_lastAudioSequence + 1 : m_firstSequence;
    if (m_countSkippedAudio && known && m_frame.m_sequence >= expected &&
        m_frame.m_sequence - expected < kMaxSequenceStep)
      m_lostAudioBefore = (LONG)(m_frame.m_sequence - expected);
    m_report.skippedAudioFrames += m_lostAudioBefore;
    m_countSkippedAudio = false;
    m_haveAudioSequence = true;
    m_lastAudioSequence = m_frame.m_sequence;
  }
}

bool CKEMUFrameWalker::Next(const BYTE** ppPayload) {
  *ppPayload = nullptr;
  m_lostBefore = 0;
  m_lostAudioBefore = 0;
  if (m_taken) {
    m_window.ConsumeStream(m_taken);
    m_taken = 0;
  }
  if (m_ended) return false;
  bool more = true;
  if (m_damageFollows) {
    m_damageFollows = false;
    more = Resync(Damage::Bad);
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
      case Check::Zero:
        more = Resync(Damage::Zeros);
        break;
      case Check::Short:
        if (m_window.StreamMayGrow()) {
          m_ended = true;
          more = false;
        } else {
          more = Resync(Damage::Cut);
        }
        break;
      case Check::Bad:
        more = Resync(Damage::Bad);
        break;
      case Check::BadAfter: {
        // An empty frame that damage follows is part of the damage: a header whose payload length was lost reads
        // as one, with its payload as the damage after it.
        if (found.payloadLength == 0) {
          more = Resync(Damage::Bad);
          break;
        }
        const size_t payloadStart = 4 + size_t{found.headerLength};
        const size_t end = payloadStart + found.payloadLength;
        // Bytes lost at the start of the next frame: its header reads whole where the last bytes of this frame
        // stand in for them, and both frames are taken.
        const size_t lastBytes = end - std::min<size_t>(kMaxLostAtStart, found.payloadLength);
        if (const size_t next = FindFrameWithin(lastBytes, end)) {
          Take(found, ppPayload);
          m_taken = next;
          const ULONGLONG at = m_window.StreamPosition() + next;
          NoteDamage(at, at);
          return true;
        }
        // Either the payload length is damaged, or bytes of the payload were lost, and a whole frame begins
        // inside what it claims; or the frame is whole and the damage follows it.
        if (const size_t inside = FindFrameWithin(payloadStart, lastBytes)) {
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
