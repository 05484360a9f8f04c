/*
 * Reads and writes the big-endian records of a KEMU stream: the stream header with its tracks, and
 * frame headers, each with optional lists of name/value byte pairs. All reading goes through a
 * bounds-checked reader that fails for good once it runs short. Both parsers build their result in
 * a local object and copy it into the target only when every read succeeded. Writing uses an
 * unchecked writer, so Write checks the buffer against HeaderLength before any byte is written.
 * The stream version decides whether pair lists are read or written. KEMUFailRecord builds and
 * recognises frames that carry a "fail" pair.
 */
#include "KEMUFormat.h"

#include "CaptureErrors.h"

#include <bit>
#include <cstring>
#include <utility>

namespace {

// Big-endian reads from outside data: every read is checked against the bytes left, and a failed read
// leaves the reader failed for good, so a parser can read a whole group and check once.
class CBigEndianReader {
 public:
  // A null buffer counts as empty, so the first non-empty read fails.
  CBigEndianReader(const BYTE* p, DWORD cb) : m_p(p), m_left(p ? cb : 0) {}

  bool Ok() const { return m_ok; }
  DWORD Left() const { return m_left; }

  // Returns a pointer into the caller's buffer rather than a copy. A take of 0 bytes succeeds and
  // returns the current position.
  const BYTE* Take(DWORD cb) {
    if (!m_ok || cb > m_left) {
      m_ok = false;
      return nullptr;
    }
    const BYTE* p = m_p;
    m_p += cb;
    m_left -= cb;
    return p;
  }

  // A failed read yields 0, so fields parsed after a failure hold 0 until the caller checks Ok.
  BYTE U8() {
    const BYTE* p = Take(1);
    return p ? p[0] : 0;
  }
  DWORD U32() {
    const BYTE* p = Take(4);
    return p ? (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | p[3] : 0;
  }
  // The high word is read in its own statement, so it always comes from the first four bytes.
  ULONGLONG U64() {
    ULONGLONG high = U32();
    return high << 32 | U32();
  }
  // Reinterprets the 32 bits as an IEEE float; no conversion of the value takes place.
  float F32() { return std::bit_cast<float>(U32()); }
  double F64() { return std::bit_cast<double>(U64()); }

 private:
  const BYTE* m_p;
  DWORD m_left;
  bool m_ok = true;
};

// Makes no bounds checks: the caller must size the buffer from HeaderLength first, as Write does.
class CBigEndianWriter {
 public:
  explicit CBigEndianWriter(BYTE* p) : m_p(p) {}

  void U8(BYTE v) { *m_p++ = v; }
  void U32(DWORD v) {
    m_p[0] = (BYTE)(v >> 24);
    m_p[1] = (BYTE)(v >> 16);
    m_p[2] = (BYTE)(v >> 8);
    m_p[3] = (BYTE)v;
    m_p += 4;
  }
  void U64(ULONGLONG v) {
    U32((DWORD)(v >> 32));
    U32((DWORD)v);
  }
  void Bytes(const BYTE* p, DWORD cb) {
    if (cb) std::memcpy(m_p, p, cb);
    m_p += cb;
  }

 private:
  BYTE* m_p;
};

// An empty field yields a null pointer, so Name or Value can be null when their length is 0.
std::shared_ptr<const BYTE[]> CopyBytes(const void* p, DWORD cb) {
  if (cb == 0) return nullptr;
  std::shared_ptr<BYTE[]> copy(new BYTE[cb]);
  std::memcpy(copy.get(), p, cb);
  return copy;
}

// Pairs are appended, so after a failure the list still holds the pairs read before it; both
// callers drop their local object when Ok is false.
bool ReadPairList(CBigEndianReader& in, CKEMUMetaPairList& list) {
  DWORD count = in.U32();
  // Each pair takes at least its two length words, so a lying count fails within a few reads.
  for (DWORD i = 0; i < count && in.Ok(); ++i) {
    DWORD nameLength = in.U32();
    const BYTE* pName = in.Take(nameLength);
    DWORD valueLength = in.U32();
    const BYTE* pValue = in.Take(valueLength);
    if (!in.Ok()) break;
    list.emplace_back(pName, nameLength, pValue, valueLength);
  }
  return in.Ok();
}

// 4 bytes for the count, plus two length words and the bytes of each pair. Example: one pair with
// a 4-byte name and a 4-byte value gives 4 + 8 + 4 + 4 = 20. The 64-bit sum cannot wrap.
ULONGLONG PairListSize(const CKEMUMetaPairList& list) {
  ULONGLONG size = 4;
  for (const CKEMUMetaPair& pair : list) size += 8ull + pair.m_nameLength + pair.m_valueLength;
  return size;
}

void WritePairList(CBigEndianWriter& out, const CKEMUMetaPairList& list) {
  out.U32((DWORD)list.size());
  for (const CKEMUMetaPair& pair : list) {
    out.U32(pair.m_nameLength);
    out.Bytes(pair.Name(), pair.m_nameLength);
    out.U32(pair.m_valueLength);
    out.Bytes(pair.Value(), pair.m_valueLength);
  }
}

// An empty prefix always matches without calling memcmp, which lets a null data pointer pass
// through.
bool BeginsWith(const BYTE* p, DWORD cb, const void* pPrefix, DWORD length) {
  return cb >= length && (length == 0 || std::memcmp(p, pPrefix, length) == 0);
}

// Mirrors the layout Write produces, not counting the leading length word; the 8 bytes are the two
// words that only video and audio frames carry.
ULONGLONG FrameHeaderLength(const CKEMUFrameHeader& h) {
  ULONGLONG length = KEMU_FRAME_FIXED_SIZE + 4;   // fixed fields and the payload length
  if (h.m_streamVersion >= KEMU_VERSION_TRACK_PAIRS) length += PairListSize(h.m_pairs);
  if (h.IsVideo() || h.IsAudio()) length += 8;
  return length;
}

}  // namespace

// The pair owns copies of both byte ranges through shared pointers, so copies of the pair share
// the same bytes.
CKEMUMetaPair::CKEMUMetaPair(const void* pName, DWORD nameLength, const void* pValue, DWORD valueLength)
    : m_nameLength(nameLength),
      m_valueLength(valueLength),
      m_pName(CopyBytes(pName, nameLength)),
      m_pValue(CopyBytes(pValue, valueLength)) {}

bool CKEMUMetaPair::NameBeginsWith(const void* pPrefix, DWORD length) const {
  return BeginsWith(Name(), m_nameLength, pPrefix, length);
}

bool CKEMUMetaPair::ValueBeginsWith(const void* pPrefix, DWORD length) const {
  return BeginsWith(Value(), m_valueLength, pPrefix, length);
}

void CKEMUMetaPair::CopyList(CKEMUMetaPairList& target, const CKEMUMetaPairList& source) {
  // Copying from a list into itself would read what it appends.
  if (&target == &source) {
    CKEMUMetaPairList copy(source);
    target.insert(target.end(), copy.begin(), copy.end());
    return;
  }
  target.insert(target.end(), source.begin(), source.end());
}

void CKEMUMetaPair::FreeList(CKEMUMetaPairList& list) {
  list.clear();
}

// pHeader starts after the length word that Write puts first. Bytes left over after the last field
// are not rejected; callers compare HeaderLength with the length they read. On failure the header
// is reset while its stream version is kept, and the payload length is reported as 0.
HRESULT CKEMUFrameHeader::Parse(const BYTE* pHeader, DWORD cbHeader, DWORD* pPayloadLength) {
  if (!pPayloadLength) return E_POINTER;
  *pPayloadLength = 0;

  CKEMUFrameHeader parsed;
  parsed.m_streamVersion = m_streamVersion;
  CBigEndianReader in(pHeader, cbHeader);
  parsed.m_flag = in.U8();
  parsed.m_type = in.U32();
  parsed.m_format = in.U32();
  parsed.m_sequence = in.U32();
  for (ULONGLONG& value : parsed.m_values) value = in.U64();
  if (in.Ok() && m_streamVersion >= KEMU_VERSION_TRACK_PAIRS) ReadPairList(in, parsed.m_pairs);
  parsed.m_payloadLength = in.U32();
  if (parsed.IsVideo()) {
    parsed.m_videoWord = in.U32();
    parsed.m_timecode = in.U32();
  } else if (parsed.IsAudio()) {
    parsed.m_audioWords[0] = in.U32();
    parsed.m_audioWords[1] = in.U32();
  }

  if (!in.Ok()) {
    *this = CKEMUFrameHeader();
    m_streamVersion = parsed.m_streamVersion;
    return KEMU_E_TRUNCATED;
  }
  *this = std::move(parsed);
  *pPayloadLength = m_payloadLength;
  return S_OK;
}

// The limit keeps length + 4, the total that Write returns, within a DWORD: 0xFFFFFFFB + 4 =
// 0xFFFFFFFF. Anything larger returns 0, which Write treats as unwritable.
DWORD CKEMUFrameHeader::HeaderLength() const {
  ULONGLONG length = FrameHeaderLength(*this);
  return length > 0xFFFFFFFBull ? 0 : (DWORD)length;
}

DWORD CKEMUFrameHeader::Write(BYTE* pBuffer, DWORD cbBuffer) const {
  DWORD length = HeaderLength();
  // Testing cbBuffer < 4 first keeps cbBuffer - 4 from wrapping. Example: with cbBuffer 100, a
  // length of 97 is refused, since 97 + 4 > 100.
  if (!pBuffer || length == 0 || cbBuffer < 4 || length > cbBuffer - 4) return 0;

  CBigEndianWriter out(pBuffer);
  out.U32(length);
  out.U8(m_flag);
  out.U32(m_type);
  out.U32(m_format);
  out.U32(m_sequence);
  for (ULONGLONG value : m_values) out.U64(value);
  if (m_streamVersion >= KEMU_VERSION_TRACK_PAIRS) WritePairList(out, m_pairs);
  out.U32(m_payloadLength);
  if (IsVideo()) {
    out.U32(m_videoWord);
    out.U32(m_timecode);
  } else if (IsAudio()) {
    out.U32(m_audioWords[0]);
    out.U32(m_audioWords[1]);
  }
  // The total number of bytes written, the length word included.
  return length + 4;
}

// Layout: version, a one-byte track count, each track's type-specific fields with its pair list
// from KEMU_VERSION_TRACK_PAIRS on, then the global pairs from KEMU_VERSION_GLOBAL_PAIRS on. On
// success the frame header takes the stream's version, so later frame parses follow the same
// layout, and pcbUsed receives the bytes consumed.
HRESULT CKEMUHeader::ParseStreamHeader(const BYTE* pHeader, DWORD cbHeader, DWORD* pcbUsed) {
  CBigEndianReader in(pHeader, cbHeader);
  DWORD version = in.U32();
  BYTE trackCount = in.U8();
  std::vector<CKEMUTrack> tracks;
  for (BYTE i = 0; i < trackCount && in.Ok(); ++i) {
    CKEMUTrack track;
    track.m_type = in.U32();
    track.m_fourCC = in.U32();
    if (track.IsVideo()) {
      track.m_width = in.U32();
      track.m_height = in.U32();
      track.m_aspectNumerator = in.F32();
      track.m_aspectDenominator = in.F32();
      track.m_frameRate = in.F64();
      track.m_videoLastWord = in.U32();
    } else if (track.IsAudio()) {
      track.m_channels = in.U32();
      track.m_audioSecondWord = in.U32();
      track.m_bytesPerSample = in.U32();
      track.m_sampleRate = in.F64();
    }
    if (in.Ok() && version >= KEMU_VERSION_TRACK_PAIRS) ReadPairList(in, track.m_pairs);
    tracks.push_back(std::move(track));
  }
  CKEMUMetaPairList pairs;
  if (in.Ok() && version >= KEMU_VERSION_GLOBAL_PAIRS) ReadPairList(in, pairs);
  if (!in.Ok()) return KEMU_E_TRUNCATED;

  m_version = version;
  m_tracks = std::move(tracks);
  m_pairs = std::move(pairs);
  m_frameHeader.m_streamVersion = version;
  if (pcbUsed) *pcbUsed = cbHeader - (DWORD)in.Left();
  return S_OK;
}

// The reason is stored in the pair's value as four big-endian bytes; every other field keeps its
// default.
void KEMUFailRecord::Build(CKEMUFrameHeader& header, DWORD reason) {
  static const BYTE kName[4] = {'f', 'a', 'i', 'l'};
  const BYTE value[4] = {(BYTE)(reason >> 24), (BYTE)(reason >> 16), (BYTE)(reason >> 8), (BYTE)reason};
  header = CKEMUFrameHeader();
  header.m_type = KEMU_TYPE_FAIL;
  header.m_format = KEMU_TYPE_FAIL;
  header.m_pairs.emplace_back(kName, 4, value, 4);
  header.m_streamVersion = 2;   // so that the pair is written
}

// Only the first four bytes of the value are compared; any other value gives S_OK.
HRESULT KEMUFailRecord::PairCode(const CKEMUMetaPair& pair) {
  if (pair.ValueBeginsWith("cnct", 4)) return E_CAPTURE_DISCONNECTED;
  if (pair.ValueBeginsWith("disk", 4)) return E_CAPTURE_DISK_TOO_SLOW;
  return S_OK;
}

// Only a frame with no payload qualifies. Every "fail" pair is checked, and a later recognised
// code replaces an earlier one. The result is true even when no code is recognised.
bool KEMUFailRecord::Find(const CKEMUFrameHeader& frame, HRESULT* pCode) {
  if (pCode) *pCode = S_OK;
  if (frame.m_payloadLength != 0) return false;
  bool found = false;
  for (const CKEMUMetaPair& pair : frame.m_pairs) {
    if (!pair.NameBeginsWith("fail", 4)) continue;
    found = true;
    HRESULT code = PairCode(pair);
    if (pCode && code != S_OK) *pCode = code;
  }
  return found;
}
