// The VANC of one video frame: lines of ancillary data packets, the payload of a metadata blob's 'vanc' entry.
//
// Serialised form, every number a 32-bit integer in one byte order: version, total size (these 12 header bytes
// included), line count N, then N lines; a line is two values carried unchanged, a packet count M and M packets;
// a packet is its size S and S data bytes. Nothing is padded. The little-endian ("native") form exists only as
// version 2; the big-endian ("swizzled") form is read as version 1 or 2 and written as version 1, the form that
// travels downstream.
#pragma once

#include <windows.h>

#include <vector>

class CVancPayload {
 public:
  explicit CVancPayload(int frameRateCode);
  virtual ~CVancPayload();
  CVancPayload(const CVancPayload&) = delete;
  CVancPayload& operator=(const CVancPayload&) = delete;

  // Same as SetPayloadBuffer.
  virtual HRESULT Load(const BYTE* pBuffer, DWORD cbBuffer);
  // Loads either byte order: big-endian when the buffer starts 00 00 00 01 or 00 00 00 02, else little-endian,
  // which must be version 2. E_INVALIDARG when the total size differs from cbBuffer or a line or packet does not
  // lie inside the buffer; E_OUTOFMEMORY or E_POINTER when memory runs out. A failed load keeps the lines.
  virtual HRESULT SetPayloadBuffer(const BYTE* pBuffer, DWORD cbBuffer);
  HRESULT SetPayloadBufferSwizzled(const BYTE* pBuffer, DWORD cbBuffer);

  // Big-endian form in a new buffer that the caller frees with delete[]: with the stored version, or with
  // version 1 for the Swizzled form.
  HRESULT GetPayloadBuffer(BYTE** ppBuffer, DWORD* pcbBuffer) const;
  HRESULT GetPayloadBufferSwizzled(BYTE** ppBuffer, DWORD* pcbBuffer) const;

  // The code of a rate in frames per second; 4 (29.97) for a rate it does not know.
  static int GetFrameRateCode(double frameRate);

  DWORD GetVersion() const { return m_dwVersion; }
  DWORD GetTotalSize() const { return m_dwTotalSize; }
  DWORD GetLineCount() const { return DWORD(m_lines.size()); }
  int GetFrameRate() const { return m_nFrameRateCode; }

 private:
  struct CPacket {
    std::vector<BYTE> data;
  };
  struct CLine {
    DWORD value1 = 0;
    DWORD value2 = 0;
    std::vector<CPacket> packets;
  };

  HRESULT ReadLines(const BYTE* pBuffer, DWORD cbBuffer, bool bigEndian);
  HRESULT Serialise(BYTE** ppBuffer, DWORD* pcbBuffer, DWORD version) const;

  DWORD m_dwVersion = 1;
  DWORD m_dwTotalSize = 12;
  std::vector<CLine> m_lines;
  int m_nFrameRateCode;   // kept with the payload, not serialised
};
