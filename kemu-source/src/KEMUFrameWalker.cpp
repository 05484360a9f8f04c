#include "KEMUFrameWalker.h"

#include "KEMUVideoCodecs.h"
#include "MetadataAtomList.h"
#include "PcmSampleFormats.h"
#include "TimecodeConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The header length, the flag byte, the type tag and the format code: what tells a frame start from other bytes.
constexpr size_t kTagsEnd = 13;
constexpr size_t kTypeAt = 5, kFormatAt = 9;

// Bytes of a frame's start that can be lost while its header still reads whole from the bytes before it: the
// leading bytes of its header length, which are 0 in every length a header can have.
constexpr size_t kMaxLostAtStart = 3;

// Bytes a walk through damage scans between two looks at whether the reader is going away.
constexpr size_t kScanChunk = 64 * 1024;

// A run of zeros this long ends the frames behind a frame found after damage, as a recorder's padding does.
constexpr size_t kZeroEnd = 4096;

DWORD BigEndian32(const BYTE* p) { return (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | p[3]; }

bool KnownFrameType(DWORD type) {
  return type == KEMU_TYPE_VIDEO || type == KEMU_TYPE_AUDIO || type == KEMU_TYPE_META || type == KEMU_TYPE_FAIL;
}

// The fixed fields and the payload length, and from version 2 on the pair count.
DWORD MinimumHeaderLength(DWORD version) {
  return KEMU_FRAME_FIXED_SIZE + 4 + (version >= KEMU_VERSION_TRACK_PAIRS ? 4 : 0);
}

// The fewest bytes a video or audio frame takes without its payload: length word, header and its two words.
DWORD LeastFrameHeader(DWORD version) { return 4 + MinimumHeaderLength(version) + 8; }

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

// The offset of the first byte that is not 0 in [from, to), else to; eight bytes at a time.
size_t FirstNonZero(const BYTE* p, size_t from, size_t to) {
  for (; from + 8 <= to; from += 8) {
    uint64_t word;
    std::memcpy(&word, p + from, 8);
    if (word) break;
  }
  while (from < to && p[from] == 0) ++from;
  return from;
}

// The first offset in [at, limit) where bytes stand that can begin a frame header, else limit; at least 9 bytes
// are available at every offset before limit. A header length begins with a 0 byte but is not 0, so a run of
// zeros (a recorder's padding) is passed at memory speed up to its last three bytes.
size_t NextFrameStart(const BYTE* p, size_t at, size_t limit, size_t available, DWORD version) {
  while (at < limit) {
    if (p[at] == 0) {
      const size_t nonZero = FirstNonZero(p, at, std::min(available, limit + 3));
      if (nonZero >= at + 4) {
        at = nonZero - 3;
        continue;
      }
    }
    if (LooksLikeFrameStart(p + at, available - at, version)) return at;
    ++at;
  }
  return limit;
}

// The nominal rate of timecodes at a frame rate: the rate rounded up (30 at 29.97).
ULONG NominalRate(double frameRate) {
  return frameRate > 0 && frameRate < 1000 ? (ULONG)std::ceil(frameRate - 1e-6) : 0;
}

// The frame count of a timecode word at the nominal rate and its drop-frame flag; false when the word is no
// timecode a frame of that rate can carry (0, fields out of range, a label drop-frame counting skips).
bool TimecodeFrames(DWORD word, ULONG nominal, ULONG* pFrames, LONG* pDrop) {
  if (word == 0 || nominal == 0) return false;
  TimecodeRecord record;
  record.nominalRate = nominal;
  record.dropFrame = (word >> 7) & 1;
  record.hours = word >> 24;
  record.minutes = (word >> 16) & 0xFF;
  record.seconds = (word >> 8) & 0xFF;
  record.frames = word & 0x7F;
  if (record.hours >= 24 || record.minutes >= 60 || record.seconds >= 60 || record.frames >= nominal) return false;
  if (record.dropFrame &&
      (nominal != 30 || (record.minutes % 10 != 0 && record.seconds == 0 && record.frames < 2)))
    return false;
  TimecodeConverter::FieldsToFrames(&record);
  *pFrames = record.frameCount;
  *pDrop = record.dropFrame;
  return true;
}

// The timecode word of a frame as its picture gets it: a frame that carries a metadata blob (under the pair names
// the reader hands on, the last one counting) has the blob's 'time' entry in place of its timecode word.
DWORD FrameTimecode(const CKEMUFrameHeader& frame) {
  const CKEMUMetaPair* pBlob = nullptr;
  bool metadata = false;
  for (const CKEMUMetaPair& pair : frame.m_pairs) {
    if (!(pair.m_nameLength == 9 && pair.NameBeginsWith("meta_atom", 9)) && !pair.NameBeginsWith("atom", 4) &&
        !pair.NameBeginsWith("mota", 4))
      continue;
    metadata = true;
    pBlob = &pair;
  }
  if (!metadata) return frame.m_timecode;
  std::vector<BYTE> blob(pBlob->Value(), pBlob->Value() + pBlob->m_valueLength);
  MetadataAtomList list;
  if (blob.empty() || FAILED(list.Attach(blob.data(), (DWORD)blob.size()))) return 0;
  const MetadataAtom* pTime = list.Find(kAtomTime);
  if (!pTime || pTime->PayloadSize() < 8) return 0;
  const BYTE* d = pTime->Payload();
  const DWORD frames = (d[0] & 0x0F) + 10u * (d[1] & 3), seconds = (d[2] & 0x0F) + 10u * (d[3] & 7);
  const DWORD minutes = (d[4] & 0x0F) + 10u * (d[5] & 7), hours = (d[6] & 0x0F) + 10u * (d[7] & 3);
  return hours << 24 | minutes << 16 | seconds << 8 | ((d[1] >> 2) & 1u) << 7 | frames;
}

DWORD TimecodeWord(ULONG frames, ULONG nominal, LONG drop) {
  TimecodeRecord record;
  record.nominalRate = nominal;
  record.dropFrame = drop;
  record.frameCount = frames;
  TimecodeConverter::FramesToFields(&record);
  return record.hours << 24 | record.minutes << 16 | record.seconds << 8 | (drop ? 0x80u : 0u) | record.frames;
}

}  // namespace

KEMUWalkerTracks KEMUWalkerTracks::Of(const CKEMUHeader& header) {
  KEMUWalkerTracks tracks;
  bool video = false, audio = false;
  for (const CKEMUTrack& track : header.m_tracks) {
    if (track.IsVideo() && !video) {
      video = true;
      tracks.videoCode = track.m_fourCC;
      tracks.frameRate = track.m_frameRate;
    } else if (track.IsAudio() && !audio) {
      audio = true;
      for (const PcmSampleFormat& format : kPcmSampleFormats)
        if (format.code == track.m_fourCC) tracks.audioFormat = track.m_fourCC;
      tracks.channels = track.m_channels;
      tracks.bytesPerSample = track.m_bytesPerSample;
      tracks.sampleRate = track.m_sampleRate;
    }
  }
  return tracks;
}

CKEMUFrameWalker::CKEMUFrameWalker(IKEMUStreamWindow& window, CKEMUFrameHeader& frame,
                                   const KEMUWalkerTracks& tracks)
    : m_window(window), m_frame(frame), m_tracks(tracks), m_audioFormat(tracks.audioFormat),
      m_cadence(tracks.sampleRate, tracks.frameRate) {}

bool CKEMUFrameWalker::FormatFits(DWORD type, DWORD format) const {
  switch (type) {
    case KEMU_TYPE_VIDEO:
      if (format == m_tracks.videoCode) return true;
      for (const KEMUVideoCodec& codec : kKEMUVideoCodecs)
        if (codec.code == format) return true;
      return false;
    case KEMU_TYPE_AUDIO:
      // Once the stream has shown its sample format, another one is damage: its bytes would play as noise or
      // not at all. The first one must fit the track's sample size.
      if (m_audioFormat) return format == m_audioFormat;
      for (const PcmSampleFormat& sampleFormat : kPcmSampleFormats)
        if (sampleFormat.code == format)
          return m_tracks.bytesPerSample == 0 || sampleFormat.inputBytes <= m_tracks.bytesPerSample;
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

CKEMUFrameWalker::Check CKEMUFrameWalker::CheckHeader(size_t at, CKEMUFrameHeader& frame, Found* pFound) {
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
                     FormatFits(frame.m_type, frame.m_format) && payloadLength <= KEMU_MAX_FRAME_PAYLOAD;
  if (!sound) {
    if (!ReadAsFailRecord(p + at + 4, headerLength, frame)) return Check::Bad;
    payloadLength = 0;
  }
  pFound->headerLength = headerLength;
  pFound->payloadLength = payloadLength;
  return Check::Frame;
}

CKEMUFrameWalker::Check CKEMUFrameWalker::CheckFrame(size_t at, bool strict, CKEMUFrameHeader& frame,
                                                     Found* pFound) {
  const Check header = CheckHeader(at, frame, pFound);
  if (header != Check::Frame) return header;
  // A fail record ends the stream: whatever follows it is not read.
  if (KEMUFailRecord::Find(frame, nullptr)) return Check::Frame;
  // A copy of an earlier frame's header (a stale block, or one inside a payload) is no place to read on from.
  if (strict && frame.IsVideo() && m_video.have && frame.m_sequence <= m_video.slot) return Check::Bad;

  const DWORD version = m_frame.m_streamVersion;
  const size_t end = at + 4 + size_t{pFound->headerLength} + pFound->payloadLength;
  size_t available = 0;
  const BYTE* p = m_window.PeekStream(end + kTagsEnd, &available);
  if (available < end) return Check::Short;
  if (!FollowsAsFrameStart(p + end, available - end, version)) return Check::BadAfter;
  if (!strict || available - end < 4) return Check::Frame;
  // After damage a frame is taken only where a whole frame or the end of the data follows it: a header that stands
  // in a payload by chance, or as a copy, has the rest of that payload behind it. Zeros end the frames only as a
  // recorder's padding does, a run of them up to the end of the data or of some kilobytes: the few inside a header
  // (its 64-bit values) are no end.
  if (BigEndian32(p + end) == 0) {
    p = m_window.PeekStream(end + kZeroEnd, &available);
    const size_t zerosTo = std::min(available, end + kZeroEnd);
    return FirstNonZero(p, end, zerosTo) == zerosTo ? Check::Frame : Check::BadAfter;
  }
  Found next;
  const Check follower = CheckHeader(end, m_follower, &next);
  return follower == Check::Frame || follower == Check::Short ? Check::Frame : Check::BadAfter;
}

size_t CKEMUFrameWalker::FindFrameWithin(size_t from, size_t to) {
  const DWORD version = m_frame.m_streamVersion;
  size_t available = 0;
  const BYTE* p = m_window.PeekStream(to + kTagsEnd, &available);
  size_t at = from;
  while (at < to) {
    if (m_window.StreamStopped()) return 0;
    const size_t limit = std::min({to, at + kScanChunk, available >= 8 ? available - 8 : 0});
    if (at >= limit) return 0;
    for (;;) {
      at = NextFrameStart(p, at, limit, available, version);
      if (at >= limit) break;
      Found found;
      if (CheckFrame(at, true, m_candidate, &found) == Check::Frame) return at;
      // The window may have moved.
      p = m_window.PeekStream(to + kTagsEnd, &available);
      ++at;
    }
  }
  return 0;
}

void CKEMUFrameWalker::NoteDamage(ULONGLONG from, ULONGLONG to) {
  if (m_report.damagedPlaces == 0) m_report.firstDamage = from;
  ++m_report.damagedPlaces;
  m_report.skippedBytes += to - from;
  for (Places* pPlaces : {&m_video, &m_audio}) {
    pPlaces->damageSince = true;
    pPlaces->skippedSince += to - from;
  }
  m_damageSinceLast = true;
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
  // Offsets from the position; the position itself was judged already. What has been scanned is let go chunk by
  // chunk, so that the window stays small however long the damage runs.
  size_t at = 1;
  for (;;) {
    if (m_window.StreamStopped()) {
      m_ended = true;
      return false;
    }
    size_t available = 0;
    const BYTE* p = m_window.PeekStream(at + kScanChunk + kTagsEnd, &available);
    if (available < at + 9) {
      // Too few bytes are left to begin a frame.
      if (onlyZeros) onlyZeros = FirstNonZero(p, std::min(at, available), available) == available;
      break;
    }
    const size_t limit = std::min(available - 8, at + kScanChunk);
    if (onlyZeros) {
      // Within a chunk of zeros a frame can begin only in its last three bytes.
      onlyZeros = FirstNonZero(p, at, limit) == limit;
      if (onlyZeros) at = std::max(at, limit - std::min<size_t>(limit, 3));
    }
    for (;;) {
      at = NextFrameStart(p, at, limit, available, version);
      if (at >= limit) break;
      const ULONGLONG position = m_window.StreamPosition() + at;
      Found found;
      const Check check = CheckFrame(at, true, m_candidate, &found);
      if (check == Check::Frame) {
        m_window.ConsumeStream(at);
        NoteDamage(start, position);
        return true;
      }
      if (check == Check::Short && !cutFound) {
        cutFound = true;
        cutAt = position;
      }
      p = m_window.PeekStream(at + kScanChunk + kTagsEnd, &available);
      ++at;
    }
    m_window.ConsumeStream(at);
    at = 0;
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

bool CKEMUFrameWalker::FollowerSequence(size_t at, DWORD* pType, DWORD* pSequence) {
  Found found;
  if (CheckHeader(at, m_follower, &found) != Check::Frame || KEMUFailRecord::Find(m_follower, nullptr)) return false;
  if (!m_follower.IsVideo() && !m_follower.IsAudio()) return false;
  *pType = m_follower.m_type;
  *pSequence = m_follower.m_sequence;
  return true;
}

ULONGLONG CKEMUFrameWalker::Place(ULONGLONG claimed, const Places& places, const Votes& votes, DWORD minHeader,
                                  ULONGLONG* pMaxLost) const {
  // Frames lost at a damaged place lay in the bytes skipped there: no more of them than fit, each taking at least
  // its header and the smallest payload its type has had, the last one perhaps short of some bytes the damage took.
  const ULONGLONG least = minHeader + (places.leastPayload == 0xFFFFFFFF ? 0ull : places.leastPayload);
  const ULONGLONG maxLost = places.damageSince ? (places.skippedSince + least - 1) / least : 0;
  *pMaxLost = maxLost;
  const auto lostBefore = [&](ULONGLONG slot) { return slot - places.slot - 1; };
  // Without damage frames may have been dropped before they were written: the numbers then jump, and no frame is
  // lost in the file.
  const auto possible = [&](ULONGLONG slot) {
    if (!places.have) return true;
    if (slot <= places.slot) return false;
    return !places.damageSince || lostBefore(slot) <= maxLost;
  };
  bool contradicted = false;
  for (int i = 0; i < votes.count; ++i)
    contradicted = contradicted || (possible(votes.value[i]) && votes.value[i] != claimed);
  if (possible(claimed) && !contradicted) return claimed;
  // The frame's own number is damaged, or one of its neighbours' is: the place most of them give, of two the one
  // that loses fewer frames.
  ULONGLONG best = 0;
  int bestCount = 0;
  for (int i = 0; i <= votes.count; ++i) {
    const ULONGLONG value = i < votes.count ? votes.value[i] : claimed;
    if (!possible(value)) continue;
    int count = value == claimed;
    for (int j = 0; j < votes.count; ++j) count += votes.value[j] == value;
    if (count > bestCount || (count == bestCount && value < best)) {
      best = value;
      bestCount = count;
    }
  }
  if (bestCount > 0) return best;
  if (!places.have) return claimed;
  // Nothing tells its place: right after the last frame, behind as many lost ones as its number and the bytes allow.
  const ULONGLONG lost = places.damageSince && claimed > places.slot ? std::min(lostBefore(claimed), maxLost) : 0;
  return places.slot + 1 + lost;
}

void CKEMUFrameWalker::TakeVideo(size_t end) {
  ++m_report.videoFrames;
  Places& places = m_video;
  const ULONGLONG claimed = m_frame.m_sequence;
  ULONGLONG slot = claimed;
  ULONGLONG maxLost = 0;
  const bool trusted = AudioNumbersTrusted();
  if (places.damageSince || !places.have || claimed != places.slot + 1) {
    Votes votes;
    DWORD type = 0, sequence = 0;
    if (FollowerSequence(end, &type, &sequence)) {
      // Its audio frame follows it; or the next video frame, whose audio frame was lost or which has none.
      if (type == KEMU_TYPE_AUDIO && trusted)
        votes.Add(sequence);
      else if (type == KEMU_TYPE_VIDEO && sequence > 0)
        votes.Add(sequence - 1ull);
    }
    // The timecode counts the frames since the last one.
    const ULONG nominal = NominalRate(m_tracks.frameRate);
    ULONG before = 0, now = 0;
    LONG dropBefore = 0, dropNow = 0;
    if (places.have && TimecodeFrames(m_lastTimecode, nominal, &before, &dropBefore) &&
        TimecodeFrames(FrameTimecode(m_frame), nominal, &now, &dropNow) && dropBefore == dropNow && now > before)
      votes.Add(places.slot + (now - before));
    // The audio frame right before it holds the sound of the video frame before it.
    if (m_lastType == KEMU_TYPE_AUDIO && !m_damageSinceLast && m_audio.have && trusted)
      votes.Add(m_audio.slot + 1);
    slot = Place(claimed, places, votes, LeastFrameHeader(m_frame.m_streamVersion), &maxLost);
  }

  if (places.damageSince) {
    if (places.have) {
      m_lostBefore = (LONG)std::min<ULONGLONG>(slot - places.slot - 1, 0x7FFFFFFF);
    } else if (m_audio.have && trusted && m_firstAudioSlot < slot) {
      // Before the first whole video frame, the audio frames that came show the video frames that came with them.
      m_lostBefore = (LONG)std::min<ULONGLONG>({slot - m_firstAudioSlot, maxLost, 0x7FFFFFFF});
      m_lostTimecodeNext = FrameTimecode(m_frame);
    } else {
      // Nothing before it tells how many video frames the damage took.
      m_report.skippedVideoKnown = FALSE;
    }
    m_report.skippedVideoFrames += m_lostBefore;
  }
  if (!places.have) m_firstVideoSlot = slot - (ULONGLONG)m_lostBefore;
  places.Took(slot, m_frame.m_payloadLength);
  m_lastTimecode = FrameTimecode(m_frame);
}

void CKEMUFrameWalker::TakeAudio(size_t end) {
  ++m_report.audioFrames;
  Places& places = m_audio;
  const ULONGLONG claimed = m_frame.m_sequence;
  ULONGLONG slot = claimed;
  ULONGLONG maxLost = 0;
  const bool trusted = AudioNumbersTrusted();
  // An audio frame follows the video frame whose number it carries.
  const bool afterVideo = m_lastType == KEMU_TYPE_VIDEO && !m_damageSinceLast && m_video.have;
  if (places.damageSince || !places.have || claimed != places.slot + 1) {
    Votes votes;
    if (afterVideo && trusted) votes.Add(m_video.slot);
    DWORD type = 0, sequence = 0;
    if (FollowerSequence(end, &type, &sequence) && sequence > 0 && (type == KEMU_TYPE_AUDIO || trusted))
      votes.Add(sequence - 1ull);
    slot = Place(claimed, places, votes, LeastFrameHeader(m_frame.m_streamVersion), &maxLost);
  }
  if (afterVideo) ++(claimed == m_video.slot ? m_pairsAgree : m_pairsDisagree);

  // Bytes of one sample of every channel; 0 when the track does not tell.
  const ULONGLONG frameBytes = (ULONGLONG)m_tracks.channels * m_tracks.bytesPerSample;
  const DWORD samples = frameBytes ? (DWORD)(m_frame.m_payloadLength / frameBytes) : 0;
  if (places.damageSince) {
    // Damage before the first audio frame took the sound from the first video frame on.
    const bool known = places.have || (m_video.have && trusted);
    const ULONGLONG first = places.have ? places.slot + 1 : m_firstVideoSlot;
    if (known && slot > first) {
      const ULONGLONG lost = std::min<ULONGLONG>(places.have ? slot - first : std::min(slot - first, maxLost),
                                                 0x7FFFFFFF);
      m_cadence.LostFrameSamples((DWORD)(slot - lost), (DWORD)slot, samples, &m_lostSamples);
      for (DWORD lostSamples : m_lostSamples) {
        const ULONGLONG bytes = lostSamples * frameBytes;
        m_lostAudioBytes.push_back(frameBytes && bytes <= KEMU_MAX_FRAME_PAYLOAD ? (DWORD)bytes
                                                                                : m_frame.m_payloadLength);
      }
      m_report.skippedAudioFrames += (LONG)m_lostAudioBytes.size();
    }
  }
  if (!places.have) m_firstAudioSlot = slot;
  if (frameBytes) m_cadence.Add((DWORD)slot, samples);
  // The stream's sample format is that of its first audio frame, unless its track named one.
  if (!m_audioFormat) m_audioFormat = m_frame.m_format;
  places.Took(slot, m_frame.m_payloadLength);
}

void CKEMUFrameWalker::Take(const Found& found, const BYTE** ppPayload) {
  const size_t payloadStart = 4 + size_t{found.headerLength};
  const size_t end = payloadStart + found.payloadLength;
  if (m_frame.IsVideo())
    TakeVideo(end);
  else if (m_frame.IsAudio())
    TakeAudio(end);
  m_lastType = m_frame.m_type;
  m_damageSinceLast = false;
  // After the looks at what follows, which may have moved the window.
  size_t available = 0;
  *ppPayload = m_window.PeekStream(end, &available) + payloadStart;
  m_taken = end;
}

DWORD CKEMUFrameWalker::LostVideoTimecode(LONG i) const {
  const ULONG nominal = NominalRate(m_tracks.frameRate);
  ULONG frames = 0;
  LONG drop = 0;
  const ULONG back = (ULONG)(m_lostBefore - i);
  if (i < 0 || i >= m_lostBefore || !TimecodeFrames(m_lostTimecodeNext, nominal, &frames, &drop) || frames < back)
    return 0;
  return TimecodeWord(frames - back, nominal, drop);
}

bool CKEMUFrameWalker::Next(const BYTE** ppPayload) {
  *ppPayload = nullptr;
  m_lostBefore = 0;
  m_lostTimecodeNext = 0;
  m_lostAudioBytes.clear();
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
        if (m_window.StreamStopped()) {
          m_ended = true;
          more = false;
          break;
        }
        Take(found, ppPayload);
        m_damageFollows = true;
        return true;
      }
    }
  }
  // Video frames skipped where no sequence number came after them cannot be counted.
  if (m_video.damageSince) m_report.skippedVideoKnown = FALSE;
  return false;
}
