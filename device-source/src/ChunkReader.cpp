#include "ChunkReader.h"

#include <cstring>

namespace {

// A payload length fits 32 bits.
constexpr size_t kMaxLengthDigits = 8;

DWORD HexDigit(BYTE c) {
  if (c >= '0' && c <= '9') return (DWORD)(c - '0');
  if (c >= 'a' && c <= 'f') return (DWORD)(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return (DWORD)(c - 'A' + 10);
  return 0;   // the device's readers have always taken any other character as 0
}

}  // namespace

ChunkParse CChunkReader::Next(BYTE** ppPayload, DWORD* pLength) {
  const BYTE* p = m_pBuffer;
  size_t at = 0;
  if (m_held >= 1 && p[0] == '\r') {
    if (m_held < 2) return ChunkParse::Incomplete;   // the LF may still come
    if (p[1] == '\n') at = 2;
  }
  DWORD length = 0;
  size_t digits = 0;
  for (;; ++at) {
    if (at >= m_held) return ChunkParse::Incomplete;
    if (p[at] == '\r') {
      if (at + 1 >= m_held) return ChunkParse::Incomplete;
      if (p[at + 1] == '\n') break;
    }
    if (++digits > kMaxLengthDigits) return ChunkParse::Corrupt;
    length = length << 4 | HexDigit(p[at]);
  }
  const size_t payload = at + 2;
  // A chunk of length 0 would be delivered as a receive time-out; none is ever sent.
  if (length == 0 || length > m_capacity - payload) return ChunkParse::Corrupt;
  if (m_held - payload < length) return ChunkParse::Incomplete;
  m_chunkEnd = payload + length;
  *ppPayload = m_pBuffer + payload;
  *pLength = length;
  return ChunkParse::Complete;
}

void CChunkReader::Consume(BYTE* pNextBuffer) {
  BYTE* target = pNextBuffer ? pNextBuffer : m_pBuffer;
  const size_t rest = m_held - m_chunkEnd;
  std::memmove(target, m_pBuffer + m_chunkEnd, rest);
  m_pBuffer = target;
  m_held = rest;
  m_chunkEnd = 0;
}

bool CChunkReader::AtChunkBoundary() const {
  if (m_held == 0) return true;
  if (m_pBuffer[0] != '\r') return false;
  return m_held == 1 || (m_held == 2 && m_pBuffer[1] == '\n');
}
