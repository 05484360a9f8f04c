/*
 * Reads and writes metadata blobs in caller buffers through byte-wise little-endian words, so
 * neither alignment nor host byte order is assumed. Attach or InitWrite binds a buffer and puts
 * the cursor after the header. First, Next and Find walk entries from that cursor, while AddAtom
 * appends at the blob's total length and raises it. The total length lives in the buffer, not in
 * the object, so reading and writing share it and each step reads it again.
 */
#include "MetadataAtomList.h"

namespace {

DWORD ReadLE32(const BYTE* p) {
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

void WriteLE32(BYTE* p, DWORD value) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(value >> (8 * i));
}

}  // namespace

DWORD MetadataAtom::Key() const { return ReadLE32(key); }
DWORD MetadataAtom::Size() const { return ReadLE32(size); }

HRESULT MetadataAtomList::Attach(BYTE* pBuffer, DWORD cbSize) {
  if (!pBuffer) return E_POINTER;
  // Too short to hold the tag and the total length.
  if (cbSize < kMetadataBlobHeaderSize) return E_INVALIDARG;
  const DWORD cbTotal = ReadLE32(pBuffer + 4);
  // A total below the header's own size cannot be a blob; AddAtom would write over the header.
  if (ReadLE32(pBuffer) != kMetadataBlobTag || cbTotal > cbSize || cbTotal < kMetadataBlobHeaderSize) return E_FAIL;
  m_pHeader = pBuffer;
  // Header and entries share one base, so entry offsets count from the header's start.
  m_pBase = pBuffer;
  m_cbSize = cbSize;
  m_cursor = kMetadataBlobHeaderSize;
  return S_OK;
}

MetadataAtom* MetadataAtomList::First() {
  m_cursor = kMetadataBlobHeaderSize;
  return Next();
}

MetadataAtom* MetadataAtomList::Next() {
  if (!m_pHeader) return nullptr;
  // The buffer stays the caller's: check the total length against the buffer again on every step.
  DWORD cbTotal = TotalLength();
  if (cbTotal > m_cbSize) cbTotal = m_cbSize;
  if (m_cursor >= cbTotal) return nullptr;
  const DWORD cbLeft = cbTotal - m_cursor;
  auto* pAtom = reinterpret_cast<MetadataAtom*>(m_pBase + m_cursor);
  // Example: a total of 20 with one entry of size 12 at offset 8 returns that entry and moves the
  // cursor to 20. A size of 4 or 16 there ends the walk.
  if (cbLeft < kMetadataAtomHeaderSize || pAtom->Size() < kMetadataAtomHeaderSize || pAtom->Size() > cbLeft) {
    m_cursor = cbTotal;   // a malformed entry ends the walk for good
    return nullptr;
  }
  m_cursor += pAtom->Size();
  return pAtom;
}

// A match leaves the cursor after it, so Next goes on with the following entry; no match leaves
// the cursor at the end.
MetadataAtom* MetadataAtomList::Find(DWORD key) {
  for (MetadataAtom* pAtom = First(); pAtom; pAtom = Next()) {
    if (pAtom->Key() == key) return pAtom;
  }
  return nullptr;
}

HRESULT MetadataAtomList::InitWrite(BYTE* pBuffer, DWORD cbCapacity) {
  if (!pBuffer) return E_POINTER;
  if (cbCapacity < kMetadataBlobHeaderSize) return E_INVALIDARG;
  WriteLE32(pBuffer, kMetadataBlobTag);
  // A new blob holds only its header.
  WriteLE32(pBuffer + 4, kMetadataBlobHeaderSize);
  m_pHeader = pBuffer;
  m_pBase = pBuffer;
  m_cbSize = cbCapacity;
  m_cursor = kMetadataBlobHeaderSize;
  return S_OK;
}

MetadataAtom* MetadataAtomList::AddAtom(DWORD key, DWORD cbPayload) {
  // Empty payloads are refused. AddAtom also appends to an attached blob, using the held size as
  // capacity.
  if (!m_pHeader || cbPayload == 0) return nullptr;
  const DWORD cbTotal = TotalLength();
  if (cbTotal < kMetadataBlobHeaderSize || cbTotal > m_cbSize) return nullptr;
  // Written as subtractions so that a huge payload size cannot wrap around.
  if (cbPayload > m_cbSize - cbTotal || m_cbSize - cbTotal - cbPayload < kMetadataAtomHeaderSize) return nullptr;
  // Example: a capacity of 32 with a total of 8 takes a 16-byte payload, making the total 32. A
  // 17-byte payload would leave 7 bytes for the 8-byte entry header and is refused.
  auto* pAtom = reinterpret_cast<MetadataAtom*>(m_pBase + cbTotal);
  WriteLE32(pAtom->key, key);
  WriteLE32(pAtom->size, cbPayload + kMetadataAtomHeaderSize);
  // The payload keeps whatever bytes the buffer held, and the cursor is not moved.
  SetTotalLength(cbTotal + cbPayload + kMetadataAtomHeaderSize);
  return pAtom;
}

DWORD MetadataAtomList::TotalLength() const { return ReadLE32(m_pHeader + 4); }

void MetadataAtomList::SetTotalLength(DWORD cbTotal) { WriteLE32(m_pHeader + 4, cbTotal); }
