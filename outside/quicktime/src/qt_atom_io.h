// Big-endian bytes of atoms: a writer that appends to a buffer, a reader that checks every read against the
// bytes left (a failed read leaves it failed for good, so a parser can read a group of fields and check
// once), and the atom header, whose 32- or 64-bit size form is chosen here and nowhere else.
#pragma once

#include "quicktime/qt_types.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class CAtomWriter {
 public:
  explicit CAtomWriter(std::vector<uint8_t>& out) : m_out(out) {}

  void U8(uint8_t v) { m_out.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void Bytes(std::span<const uint8_t> bytes) { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }
  void Zeros(size_t count) { m_out.insert(m_out.end(), count, 0); }
  size_t Written() const { return m_out.size(); }

 private:
  std::vector<uint8_t>& m_out;
};

class CAtomReader {
 public:
  CAtomReader() = default;
  explicit CAtomReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

  bool Ok() const { return m_ok; }
  void Fail() { m_ok = false; }
  size_t Left() const { return m_ok ? m_bytes.size() - m_at : 0; }
  bool AtEnd() const { return m_ok && m_at == m_bytes.size(); }

  std::span<const uint8_t> Take(size_t count);
  // A reader over the next count bytes, which this one skips.
  CAtomReader Sub(size_t count);
  void Skip(size_t count) { Take(count); }
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  int16_t S16() { return static_cast<int16_t>(U16()); }
  int32_t S32() { return static_cast<int32_t>(U32()); }

 private:
  std::span<const uint8_t> m_bytes;
  size_t m_at = 0;
  bool m_ok = true;
};

// Header bytes of an atom with payloadSize bytes: 8, or 16 when the whole atom needs a 64-bit size.
uint64_t AtomHeaderSize(uint64_t payloadSize);
void WriteAtomHeader(CAtomWriter& out, OSType type, uint64_t payloadSize);

struct AtomHeader {
  OSType type = 0;
  uint64_t headerSize = 0;
  uint64_t payloadSize = 0;
};
// Reads a header and checks that the atom fits the bytes left; a size of 0 runs to the end. The payload is
// not consumed.
bool ReadAtomHeader(CAtomReader& in, AtomHeader* header);

constexpr OSType FourCC(const char (&text)[5]) {
  return (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) | (OSType(uint8_t(text[2])) << 8) |
         OSType(uint8_t(text[3]));
}

uint32_t ReadBigEndian32(const uint8_t* p);
void PutBigEndian32(uint8_t* p, uint32_t v);
