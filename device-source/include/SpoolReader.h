// Reading a capture's spool file back: contiguous pieces of the stream out of whole blocks read in order,
// and the KEMU frames in them. The spool holds what the device sent: every length read from it is checked
// against what the reader holds and what its caller's buffer takes.
#pragma once

#include "KEMUFormat.h"

#include <windows.h>

#include <functional>

class CSpoolReader {
 public:
  // Reads the next block of the spool into its buffer (sector-aligned, blockSize bytes): the bytes read,
  // fewer than the block at the end of what is on disk.
  using FetchBlock = std::function<DWORD(BYTE* pBlock, DWORD blockSize)>;

  // Blocks of blockSize bytes (a multiple of the sector size) held in a window of blockCount blocks, and
  // requests of at most maxRequest bytes; the window must hold a request and the block read after it.
  CSpoolReader(DWORD blockSize, DWORD blockCount, DWORD maxRequest, FetchBlock fetch);
  ~CSpoolReader();
  CSpoolReader(const CSpoolReader&) = delete;
  CSpoolReader& operator=(const CSpoolReader&) = delete;

  bool IsValid() const { return m_pWindow != nullptr; }

  // The next n contiguous bytes of the stream, valid until the next call; null when they cannot be had (n
  // above the maximum, the spool ends, or an earlier short block lost the read position).
  const BYTE* Read(DWORD n);
  // The same without consuming them.
  const BYTE* Peek(DWORD n);
  // Passes over n bytes; false when they cannot be had.
  bool Skip(ULONGLONG n);

  // Where the spool begins with "KEMU": passes over it, the header length and the stream header.
  void SkipStreamHeader();

  // One KEMU frame: its header parsed into *pHeader with the stream's version, its payload copied into
  // pDest, cut to capacity bytes (the rest is passed over), *pCopied the bytes copied. Returns the frame's
  // type tag, or 0 with the header empty when there is no readable frame: a header length outside 5 to
  // CAPTURE_MAX_FRAME_HEADER, a type other than "vide", "audi" and "meta", a header that does not parse or a
  // frame whose bytes never came.
  DWORD ReadFrame(DWORD streamVersion, CKEMUFrameHeader* pHeader, BYTE* pDest, DWORD capacity, DWORD* pCopied);

 private:
  bool Fill(DWORD n);

  const DWORD m_blockSize;
  const DWORD m_blockCount;
  const DWORD m_ringSize;    // blockSize × blockCount
  const DWORD m_maxRequest;
  FetchBlock m_fetch;
  BYTE* m_pWindow = nullptr;   // the blocks, then maxRequest bytes where a request that wraps is made whole
  DWORD m_offset = 0;          // of the next byte in the blocks
  DWORD m_available = 0;       // bytes read and not yet handed out
  DWORD m_nextBlock = 0;
  bool m_lost = false;         // a short block: later blocks would not follow on
};
