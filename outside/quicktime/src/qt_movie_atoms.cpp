#include "qt_movie_atoms.h"

#include <algorithm>
#include <new>

namespace {

void WriteMatrix(CAtomWriter& out, const MatrixRecord& m) {
  for (const auto& row : m.matrix)
    for (const Fixed value : row) out.U32(static_cast<uint32_t>(value));
}

void WriteVersionFlags(CAtomWriter& out, uint8_t version, uint32_t flags) { out.U32(uint32_t{version} << 24 | (flags & 0xFFFFFF)); }

// The times of a movie or media header: 32-bit fields in version 0, 64-bit ones (but the scale) in version 1.
void WriteTimes(CAtomWriter& out, bool version1, uint32_t creation, uint32_t modification, uint32_t timeScale,
                uint64_t duration) {
  if (version1) {
    out.U64(creation);
    out.U64(modification);
    out.U32(timeScale);
    out.U64(duration);
  } else {
    out.U32(creation);
    out.U32(modification);
    out.U32(timeScale);
    out.U32(static_cast<uint32_t>(duration));
  }
}

void WritePascalString(CAtomWriter& out, const std::string& text) {
  const size_t length = std::min<size_t>(text.size(), 255);
  out.U8(static_cast<uint8_t>(length));
  out.Bytes({reinterpret_cast<const uint8_t*>(text.data()), length});
}

}  // namespace

uint64_t CAtom::Size() const {
  const uint64_t payload = PayloadSize();
  return AtomHeaderSize(payload) + payload;
}

void CAtom::Write(CAtomWriter& out) const {
  WriteAtomHeader(out, Type(), PayloadSize());
  WritePayload(out);
}

bool CAtom::Serialize(std::vector<uint8_t>* bytes) const {
  const uint64_t size = Size();
  if (size > bytes->max_size()) return false;
  bytes->clear();
  try {
    bytes->reserve(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  CAtomWriter out(*bytes);
  Write(out);
  return bytes->size() == size;
}

CContainerAtom& CContainerAtom::Add(AtomPtr child) {
  if (child) m_children.push_back(std::move(child));
  return *this;
}

uint64_t CContainerAtom::PayloadSize() const {
  uint64_t size = 0;
  for (const AtomPtr& child : m_children) size += child->Size();
  return size;
}

void CContainerAtom::WritePayload(CAtomWriter& out) const {
  for (const AtomPtr& child : m_children) child->Write(out);
}

uint64_t CMovieHeaderAtom::PayloadSize() const { return Long() ? 112 : 100; }

void CMovieHeaderAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, Long() ? 1 : 0, 0);
  WriteTimes(out, Long(), m_fields.creationTime, m_fields.modificationTime, m_fields.timeScale, m_fields.duration);
  out.U32(static_cast<uint32_t>(m_fields.preferredRate));
  out.U16(static_cast<uint16_t>(m_fields.preferredVolume));
  out.Zeros(10);
  WriteMatrix(out, m_fields.matrix);
  out.Zeros(24);   // preview, poster, selection and current times
  out.U32(m_fields.nextTrackID);
}

uint64_t CTrackHeaderAtom::PayloadSize() const { return Long() ? 96 : 84; }

void CTrackHeaderAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, Long() ? 1 : 0, m_fields.flags);
  if (Long()) {
    out.U64(m_fields.creationTime);
    out.U64(m_fields.modificationTime);
    out.U32(m_fields.trackID);
    out.U32(0);
    out.U64(m_fields.duration);
  } else {
    out.U32(m_fields.creationTime);
    out.U32(m_fields.modificationTime);
    out.U32(m_fields.trackID);
    out.U32(0);
    out.U32(static_cast<uint32_t>(m_fields.duration));
  }
  out.Zeros(8);
  out.U16(static_cast<uint16_t>(m_fields.layer));
  out.U16(static_cast<uint16_t>(m_fields.alternateGroup));
  out.U16(static_cast<uint16_t>(m_fields.volume));
  out.U16(0);
  WriteMatrix(out, m_fields.matrix);
  out.U32(static_cast<uint32_t>(m_fields.width));
  out.U32(static_cast<uint32_t>(m_fields.height));
}

CEditListAtom::CEditListAtom(std::vector<EditEntry> edits)
    : CAtom(FourCC("elst")), m_edits(std::move(edits)), m_long(std::any_of(m_edits.begin(), m_edits.end(), [](const EditEntry& e) {
        return e.trackDuration > UINT32_MAX || e.mediaTime > INT32_MAX || e.mediaTime < INT32_MIN;
      })) {}

void CEditListAtom::WritePayload(CAtomWriter& out) const {
  const bool wide = m_long;
  WriteVersionFlags(out, wide ? 1 : 0, 0);
  out.U32(static_cast<uint32_t>(m_edits.size()));
  for (const EditEntry& edit : m_edits) {
    if (wide) {
      out.U64(edit.trackDuration);
      out.U64(static_cast<uint64_t>(edit.mediaTime));
    } else {
      out.U32(static_cast<uint32_t>(edit.trackDuration));
      out.U32(static_cast<uint32_t>(static_cast<int32_t>(edit.mediaTime)));
    }
    out.U32(static_cast<uint32_t>(edit.rate));
  }
}

void CLoadSettingsAtom::WritePayload(CAtomWriter& out) const {
  for (const int32_t value : m_values) out.U32(static_cast<uint32_t>(value));
}

void CTrackReferenceTypeAtom::WritePayload(CAtomWriter& out) const {
  for (const uint32_t id : m_ids) out.U32(id);
}

uint64_t CMediaHeaderAtom::PayloadSize() const { return Long() ? 36 : 24; }

void CMediaHeaderAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, Long() ? 1 : 0, 0);
  WriteTimes(out, Long(), m_fields.creationTime, m_fields.modificationTime, m_fields.timeScale, m_fields.duration);
  out.U16(m_fields.language);
  out.U16(m_fields.quality);
}

void CHandlerAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, 0, 0);
  out.U32(m_componentType);
  out.U32(m_subType);
  out.Zeros(12);   // manufacturer, flags, flags mask
  WritePascalString(out, m_name);
}

void CVideoMediaHeaderAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, 0, 1);
  out.U16(0x40);   // graphics mode: dither copy
  out.Zeros(6);    // opcolor
}

void CSoundMediaHeaderAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, 0, 0);
  out.Zeros(4);   // balance, reserved
}

void CBaseMediaInfoAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, 0, 0);
  out.U16(0x40);
  for (int i = 0; i < 3; ++i) out.U16(0x8000);
  out.Zeros(4);   // balance, reserved
}

void CTimecodeMediaInfoAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, 0, 0);
  out.U16(static_cast<uint16_t>(m_fields.font));
  out.U16(static_cast<uint16_t>(m_fields.face));
  out.U16(static_cast<uint16_t>(m_fields.size));
  out.U16(0);
  for (const RGBColor& c : {m_fields.foreColor, m_fields.backColor}) {
    out.U16(c.red);
    out.U16(c.green);
    out.U16(c.blue);
  }
  WritePascalString(out, m_fields.fontName);
}

uint64_t CDataReferenceAtom::PayloadSize() const {
  uint64_t size = 8;
  for (const DataRefEntry& entry : m_entries) size += 12 + uint64_t{entry.data.size()};
  return size;
}

void CDataReferenceAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, 0, 0);
  out.U32(static_cast<uint32_t>(m_entries.size()));
  for (const DataRefEntry& entry : m_entries) {
    out.U32(static_cast<uint32_t>(12 + entry.data.size()));
    out.U32(entry.type);
    out.U32(entry.versionFlags);
    out.Bytes(entry.data);
  }
}

uint64_t CSampleDescriptionAtom::PayloadSize() const {
  uint64_t size = 8;
  for (const auto& entry : m_entries) size += entry.size();
  return size;
}

void CSampleDescriptionAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, 0, 0);
  out.U32(static_cast<uint32_t>(m_entries.size()));
  for (const auto& entry : m_entries) out.Bytes(entry);
}

void CCountValueTableAtom::Append(uint32_t count, int64_t value) {
  if (count == 0) return;
  if (!m_entries.empty() && m_entries.back().value == value && m_entries.back().count <= UINT32_MAX - count)
    m_entries.back().count += count;
  else
    m_entries.push_back(Entry{count, value});
}

void CCountValueTableAtom::WritePayload(CAtomWriter& out) const {
  const bool negative = std::any_of(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.value < 0; });
  WriteVersionFlags(out, negative ? 1 : 0, 0);
  out.U32(static_cast<uint32_t>(m_entries.size()));
  for (const Entry& entry : m_entries) {
    out.U32(entry.count);
    out.U32(static_cast<uint32_t>(entry.value));
  }
}

void CSampleNumberListAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, 0, 0);
  out.U32(static_cast<uint32_t>(m_numbers.size()));
  for (const uint32_t number : m_numbers) out.U32(number);
}

void CSampleToChunkAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, 0, 0);
  out.U32(static_cast<uint32_t>(m_entries.size()));
  for (const Entry& entry : m_entries) {
    out.U32(entry.firstChunk);
    out.U32(entry.samplesPerChunk);
    out.U32(entry.description);
  }
}

void CSampleSizeAtom::WritePayload(CAtomWriter& out) const {
  WriteVersionFlags(out, 0, 0);
  out.U32(m_constantSize);
  out.U32(m_count);
  for (const uint32_t size : m_sizes) out.U32(size);
}

CChunkOffsetAtom::CChunkOffsetAtom(std::vector<uint64_t> offsets)
    : CAtom(FourCC("stco")),
      m_offsets(std::move(offsets)),
      m_long(std::any_of(m_offsets.begin(), m_offsets.end(), [](uint64_t offset) { return offset > UINT32_MAX; })) {}

void CChunkOffsetAtom::WritePayload(CAtomWriter& out) const {
  const bool wide = m_long;
  WriteVersionFlags(out, 0, 0);
  out.U32(static_cast<uint32_t>(m_offsets.size()));
  for (const uint64_t offset : m_offsets) {
    if (wide)
      out.U64(offset);
    else
      out.U32(static_cast<uint32_t>(offset));
  }
}

std::vector<uint8_t> MediaDataHeader(uint64_t payloadSize) {
  std::vector<uint8_t> header;
  CAtomWriter out(header);
  WriteAtomHeader(out, FourCC("mdat"), payloadSize);
  return header;
}
