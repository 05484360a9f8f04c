#include "SpoolReader.h"

#include "CaptureLimits.h"

#include <algorithm>
#include <cstring>

namespace {

DWORD BigEndian32(const BYTE* p) { return (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | p[3]; }

}  // namespace

CSpoolReader::CSpoolReader(DWORD blockSize, DWORD blockCount, DWORD maxRequest, FetchBlock fetch)
    : m_blockSize(blockSize),
      m_blockCount(blockCount),
      m_ringSize(blockSize * blockCount),
      m_maxRequest(maxRequest),
      m_fetch(std::move(fetch)) {
  const ULONGLONG ring = (ULONGLONG)blockSize * blockCount;
  if (blockSize == 0 || blockSize % win32::kSectorSize != 0 || ring > 0x40000000 ||
      ring < (ULONGLONG)maxRequest + blockSize)
    return;
  m_pWindow = static_cast<BYTE*>(win32::AllocSectorAligned((SIZE_T)ring + maxRequest));
}

CSpoolReader::~CSpoolReader() { win32::FreeSectorAligned(m_pWindow); }

bool CSpoolReader::Fill(DWORD n) {
  if (!m_pWindow || n > m_maxRequest) return false;
  while (m_available < n) {
    if (m_lost) return false;
    BYTE* block = m_pWindow + (m_nextBlock % m_blockCount) * m_blockSize;
    const DWORD got = std::min(m_fetch ? m_fetch(block, m_blockSize) : 0, m_blockSize);
    if (got == 0) return false;   // nothing more yet; the next call reads the same block again
    // The window never overwrites bytes not yet handed out: they are fewer than a request, and the window
    // holds a request and a block.
    m_available += got;
    ++m_nextBlock;
    if (got < m_blockSize) m_lost = true;
  }
  return true;
}

const BYTE* CSpoolReader::Peek(DWORD n) {
  if (!Fill(n)) return nullptr;
  if ((ULONGLONG)m_offset + n > m_ringSize) {
    // The request runs past the last block into the first: copy its tail behind the last block.
    std::memcpy(m_pWindow + m_ringSize, m_pWindow, m_offset + n - m_ringSize);
  }
  return m_pWindow + m_offset;
}

const BYTE* CSpoolReader::Read(DWORD n) {
  const BYTE* p = Peek(n);
  if (!p) return nullptr;
  m_available -= n;
  m_offset = (DWORD)(((ULONGLONG)m_offset + n) % m_ringSize);
  return p;
}

bool CSpoolReader::Skip(ULONGLONG n) {
  while (n > 0) {
    const DWORD step = (DWORD)std::min<ULONGLONG>(n, m_maxRequest);
    if (!Read(step)) return false;
    n -= step;
  }
  return true;
}

void CSpoolReader::SkipStreamHeader() {
  const BYTE* magic = Peek(4);
  if (!magic || BigEndian32(magic) != KEMU_MAGIC) return;
  Read(4);
  if (const BYTE* length = Read(4)) Skip(BigEndian32(length));
}

DWORD CSpoolReader::ReadFrame(DWORD streamVersion, CKEMUFrameHeader* pHeader, BYTE* pDest, DWORD capacity,
                              DWORD* pCopied) {
  *pCopied = 0;
  *pHeader = CKEMUFrameHeader();
  pHeader->m_streamVersion = streamVersion;
  const BYTE* p = Read(4);
  if (!p) return 0;
  const DWORD headerLength = BigEndian32(p);
  // Zeros after the last frame are the normal end of the spool.
  if (headerLength < 5 || headerLength > CAPTURE_MAX_FRAME_HEADER) return 0;
  const BYTE* header = Read(headerLength);
  if (!header) {
    OutputDebugStringA("GetMediaFrame error - no KEMU media frame header");
    return 0;
  }
  const DWORD type = BigEndian32(header + 1);
  if (type != KEMU_TYPE_VIDEO && type != KEMU_TYPE_AUDIO && type != KEMU_TYPE_META) return 0;
  DWORD payload = 0;
  if (FAILED(pHeader->Parse(header, headerLength, &payload))) return 0;

  const DWORD copy = pDest ? std::min(payload, capacity) : 0;
  for (DWORD done = 0; done < copy;) {
    const DWORD step = std::min(copy - done, m_maxRequest);
    const BYTE* data = Read(step);
    if (!data) break;
    std::memcpy(pDest + done, data, step);
    done += step;
    *pCopied = done;
  }
  // A frame whose bytes never came is no frame.
  if (*pCopied != copy || !Skip(payload - copy)) {
    *pCopied = 0;
    *pHeader = CKEMUFrameHeader();
    pHeader->m_streamVersion = streamVersion;
    return 0;
  }
  return type;
}
