// The chunked stream of the data connection, cut into chunks inside the receiver's buffer. A chunk is its
// payload length in hexadecimal digits (upper or lower case), CR LF and the payload; a CR LF may stand
// between a payload and the next length line. The stream comes from the device: a length line holds at
// most eight digits and a payload never runs past the buffer.
#pragma once

#include <windows.h>

#include <cstddef>

enum class ChunkParse {
  Incomplete,   // more bytes are needed
  Complete,     // a whole chunk is held
  Corrupt,      // a length line that is no length, a length of 0, or a chunk larger than the buffer
};

class CChunkReader {
 public:
  CChunkReader(BYTE* pBuffer, size_t capacity) : m_pBuffer(pBuffer), m_capacity(capacity) {}

  BYTE* Buffer() const { return m_pBuffer; }
  size_t Held() const { return m_held; }

  // Where the next receive goes and how much room is left there.
  BYTE* FreeSpace() const { return m_pBuffer + m_held; }
  size_t Room() const { return m_capacity - m_held; }
  void Received(size_t count) { m_held += count; }

  // The chunk at the start of the held bytes; with Complete, its payload in place.
  ChunkParse Next(BYTE** ppPayload, DWORD* pLength);

  // Drops the chunk Next found and moves the bytes after it to the start of pNextBuffer (a buffer of the
  // same capacity that the chunk's consumer handed back), or of the current buffer when that is null.
  void Consume(BYTE* pNextBuffer);

  // True when nothing is held but what may end a chunk (a CR LF or its CR): a connection that ends here
  // lost nothing.
  bool AtChunkBoundary() const;

 private:
  BYTE* m_pBuffer;
  size_t m_capacity;
  size_t m_held = 0;
  size_t m_chunkEnd = 0;   // the end of the chunk Next found, 0 when none
};
