#include "qt_atom_io.h"

#include <limits>

void CAtomWriter::U16(uint16_t v) {
  U8(static_cast<uint8_t>(v >> 8));
  U8(static_cast<uint8_t>(v));
}

void CAtomWriter::U32(uint32_t v) {
  U16(static_cast<uint16_t>(v >> 16));
  U16(static_cast<uint16_t>(v));
}

void CAtomWriter::U64(uint64_t v) {
  U32(static_cast<uint32_t>(v >> 32));
  U32(static_cast<uint32_t>(v));
}

std::span<const uint8_t> CAtomReader::Take(size_t count) {
  if (!m_ok || count > m_bytes.size() - m_at) {
    m_ok = false;
    return {};
  }
  const auto taken = m_bytes.subspan(m_at, count);
  m_at += count;
  return taken;
}

CAtomReader CAtomReader::Sub(size_t count) {
  const auto bytes = Take(count);
  CAtomReader sub(bytes);
  if (!m_ok) sub.Fail();
  return sub;
}

uint8_t CAtomReader::U8() {
  const auto p = Take(1);
  return p.empty() ? 0 : p[0];
}

uint16_t CAtomReader::U16() {
  const auto p = Take(2);
  return p.empty() ? 0 : static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t CAtomReader::U32() {
  const auto p = Take(4);
  return p.empty() ? 0 : ReadBigEndian32(p.data());
}

uint64_t CAtomReader::U64() {
  const uint64_t high = U32();
  return high << 32 | U32();
}

uint64_t AtomHeaderSize(uint64_t payloadSize) {
  return payloadSize + 8 > std::numeric_limits<uint32_t>::max() ? 16 : 8;
}

void WriteAtomHeader(CAtomWriter& out, OSType type, uint64_t payloadSize) {
  const uint64_t headerSize = AtomHeaderSize(payloadSize);
  if (headerSize == 16) {
    out.U32(1);
    out.U32(type);
    out.U64(payloadSize + 16);
  } else {
    out.U32(static_cast<uint32_t>(payloadSize + 8));
    out.U32(type);
  }
}

bool ReadAtomHeader(CAtomReader& in, AtomHeader* header) {
  const size_t left = in.Left();
  const uint64_t size32 = in.U32();
  header->type = in.U32();
  uint64_t size = size32;
  header->headerSize = 8;
  if (size32 == 1) {
    size = in.U64();
    header->headerSize = 16;
  } else if (size32 == 0) {
    size = left;
  }
  if (!in.Ok() || size < header->headerSize || size > left) {
    in.Fail();
    return false;
  }
  header->payloadSize = size - header->headerSize;
  return true;
}

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
