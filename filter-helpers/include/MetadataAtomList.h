// Metadata blobs: the per-frame block of keyed entries that travels on the Blank pins.
//
// A blob is an 8-byte header (the tag 'atom' and the total length, header included) followed by entries of
// {key, size including the 8-byte entry header, payload}. Every word is 32-bit little-endian; entries are packed
// without alignment, so their fields are read byte by byte.
#pragma once

#include <windows.h>

// Four-character constants stored as little-endian words, as a multi-character constant 'time' would be.
constexpr DWORD kMetadataBlobTag = 0x61746F6D;   // 'atom'
constexpr DWORD kAtomTime = 0x74696D65;          // 'time': 8 timecode digits, one per byte
constexpr DWORD kAtomCaptions = 0x63632020;      // 'cc  ': the frame's 4 caption bytes
constexpr DWORD kAtomVanc = 0x76616E63;          // 'vanc': a serialised CVancPayload

constexpr DWORD kMetadataBlobHeaderSize = 8;
constexpr DWORD kMetadataAtomHeaderSize = 8;

// One entry inside a blob; only ever used through a pointer into the blob's bytes.
struct MetadataAtom {
  BYTE key[4];
  BYTE size[4];

  DWORD Key() const;
  DWORD Size() const;   // payload size + 8
  DWORD PayloadSize() const { return Size() - kMetadataAtomHeaderSize; }
  BYTE* Payload() { return reinterpret_cast<BYTE*>(this) + kMetadataAtomHeaderSize; }
  const BYTE* Payload() const { return reinterpret_cast<const BYTE*>(this) + kMetadataAtomHeaderSize; }
};
static_assert(sizeof(MetadataAtom) == 8 && alignof(MetadataAtom) == 1);

// Writes and walks one blob in a buffer that the caller owns and keeps alive while the list is in use.
class MetadataAtomList {
 public:
  MetadataAtomList() = default;
  virtual ~MetadataAtomList() = default;

  // Reading: cbSize is the number of bytes the buffer holds.
  HRESULT Attach(BYTE* pBuffer, DWORD cbSize);
  MetadataAtom* First();
  // Returns entries while they lie whole inside the blob; an entry whose size word is below 8 or reaches past
  // the total length ends the walk, as does the end of the blob.
  MetadataAtom* Next();
  // The first entry with the key, searched from the start of the blob (moves the cursor).
  MetadataAtom* Find(DWORD key);

  // Writing: cbCapacity is the size of the buffer.
  HRESULT InitWrite(BYTE* pBuffer, DWORD cbCapacity);
  // Appends an entry with room for cbPayload bytes and returns it; the caller fills the payload.
  MetadataAtom* AddAtom(DWORD key, DWORD cbPayload);

 private:
  DWORD TotalLength() const;
  void SetTotalLength(DWORD cbTotal);

  BYTE* m_pHeader = nullptr;
  BYTE* m_pBase = nullptr;
  DWORD m_cbSize = 0;   // bytes held on reading, capacity on writing
  DWORD m_cursor = 0;   // offset of the next entry that Next returns
};
