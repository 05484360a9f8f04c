/*
 * Parses and rebuilds a payload made of lines, each holding two 32-bit values and a list of byte
 * packets, after a 12-byte header of version, total size and line count. Input is read big-endian
 * when its first bytes are 00 00 00 01 or 00 00 00 02, and little-endian otherwise; output is
 * always written big-endian. ReadLines builds into a local vector and replaces m_lines and
 * m_dwTotalSize only on full success, so a rejected buffer keeps the previous contents. Serialise
 * demands that the lines add up exactly to the stored total.
 */
#include "VancPayload.h"

#include "SourceTrace.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr DWORD kHeaderSize = 12;      // version, total size, line count
constexpr DWORD kLineHeaderSize = 12;  // two values, packet count
constexpr DWORD kPacketHeaderSize = 4; // size
constexpr DWORD kSwizzledVersion = 1;
constexpr DWORD kNativeVersion = 2;

// Frame-rate codes by the rate × 100, truncated.
struct FrameRateCode {
  int ratePercent;
  int code;
};
constexpr FrameRateCode kFrameRateCodes[] = {
    {2397, 1}, {2400, 2}, {2500, 3}, {2997, 4}, {3000, 5}, {5000, 6}, {5994, 7}, {6000, 8},
};
// Returned for any rate that is not in the table; 29.0, for example, gives 2900 and finds no
// match.
constexpr int kDefaultFrameRateCode = 4;

// Reads 32-bit numbers of one byte order and never past the end of the buffer.
class CPayloadReader {
 public:
  CPayloadReader(const BYTE* p, DWORD cb, bool bigEndian) : m_p(p), m_cbLeft(cb), m_bigEndian(bigEndian) {}

  // Fails without moving when fewer than four bytes remain. A big-endian read of 00 00 00 02 gives
  // 2, which a little-endian read would give as 0x02000000.
  bool Read32(DWORD* pValue) {
    if (m_cbLeft < 4) return false;
    *pValue = m_bigEndian ? DWORD(m_p[0]) << 24 | DWORD(m_p[1]) << 16 | DWORD(m_p[2]) << 8 | m_p[3]
                          : DWORD(m_p[3]) << 24 | DWORD(m_p[2]) << 16 | DWORD(m_p[1]) << 8 | m_p[0];
    Skip(4);
    return true;
  }

  // Returns the current position and moves past cb bytes, or returns null without moving when
  // fewer remain; a cb of 0 returns the current position.
  const BYTE* Take(DWORD cb) {
    if (cb > m_cbLeft) return nullptr;
    const BYTE* p = m_p;
    Skip(cb);
    return p;
  }

  DWORD Left() const { return m_cbLeft; }

 private:
  void Skip(DWORD cb) {
    m_p += cb;
    m_cbLeft -= cb;
  }

  const BYTE* m_p;
  DWORD m_cbLeft;
  bool m_bigEndian;
};

// Always writes big-endian, whatever order the input was read in.
void WriteBE32(BYTE*& p, DWORD value) {
  p[0] = BYTE(value >> 24), p[1] = BYTE(value >> 16), p[2] = BYTE(value >> 8), p[3] = BYTE(value);
  p += 4;
}

}  // namespace

// Only stores the code; the payload stays empty until Load.
CVancPayload::CVancPayload(int frameRateCode) : m_nFrameRateCode(frameRateCode) {}

CVancPayload::~CVancPayload() = default;

HRESULT CVancPayload::Load(const BYTE* pBuffer, DWORD cbBuffer) { return SetPayloadBuffer(pBuffer, cbBuffer); }

HRESULT CVancPayload::SetPayloadBuffer(const BYTE* pBuffer, DWORD cbBuffer) {
  if (!pBuffer) return E_POINTER;
  if (cbBuffer < kHeaderSize) return E_INVALIDARG;
  // The big-endian test comes first; any other buffer is read little-endian and must then hold
  // version 2, as in 02 00 00 00.
  if (pBuffer[0] == 0 && pBuffer[1] == 0 && pBuffer[2] == 0 &&
      (pBuffer[3] == kSwizzledVersion || pBuffer[3] == kNativeVersion)) {
    return SetPayloadBufferSwizzled(pBuffer, cbBuffer);
  }
  CPayloadReader reader(pBuffer, cbBuffer, false);
  reader.Read32(&m_dwVersion);
  if (m_dwVersion != kNativeVersion) return E_INVALIDARG;
  return ReadLines(pBuffer, cbBuffer, false);
}

// Reads big-endian and accepts any version, only tracing a mismatch, but always records the
// payload as version 1.
HRESULT CVancPayload::SetPayloadBufferSwizzled(const BYTE* pBuffer, DWORD cbBuffer) {
  if (!pBuffer) return E_POINTER;
  if (cbBuffer < kHeaderSize) return E_INVALIDARG;
  CPayloadReader reader(pBuffer, cbBuffer, true);
  DWORD version = 0;
  reader.Read32(&version);
  if (version != kSwizzledVersion) {
    SourceTrace("CVancPayload::SetPayloadBufferSwizzled() : updating payload version %d to %d\n", int(version),
          int(kSwizzledVersion));
  }
  m_dwVersion = kSwizzledVersion;
  return ReadLines(pBuffer, cbBuffer, true);
}

HRESULT CVancPayload::ReadLines(const BYTE* pBuffer, DWORD cbBuffer, bool bigEndian) {
  CPayloadReader reader(pBuffer, cbBuffer, bigEndian);
  DWORD version = 0, cbTotal = 0, lineCount = 0;
  // Reads the header again from the start; the total must equal the buffer length exactly.
  reader.Read32(&version);
  reader.Read32(&cbTotal);
  reader.Read32(&lineCount);
  if (cbTotal != cbBuffer) return E_INVALIDARG;
  // Counts are checked against the bytes left before anything is allocated for them.
  if (lineCount > reader.Left() / kLineHeaderSize) return E_INVALIDARG;

  std::vector<CLine> lines;
  try {
    lines.resize(lineCount);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  try {
    for (CLine& line : lines) {
      DWORD packetCount = 0;
      if (!reader.Read32(&line.value1) || !reader.Read32(&line.value2) || !reader.Read32(&packetCount)) {
        return E_INVALIDARG;
      }
      // Each packet needs at least four bytes, so with 20 bytes left at most 5 packets can fit.
      if (packetCount > reader.Left() / kPacketHeaderSize) return E_INVALIDARG;
      line.packets.resize(packetCount);
      for (CPacket& packet : line.packets) {
        DWORD cbPacket = 0;
        if (!reader.Read32(&cbPacket)) return E_INVALIDARG;
        // Catches a packet whose stated size runs past the end of the buffer.
        const BYTE* pData = reader.Take(cbPacket);
        if (!pData) return E_INVALIDARG;
        packet.data.assign(pData, pData + cbPacket);
      }
    }
  } catch (const std::bad_alloc&) {
    return E_POINTER;
  }
  m_dwTotalSize = cbTotal;
  m_lines = std::move(lines);
  return S_OK;
}

HRESULT CVancPayload::GetPayloadBuffer(BYTE** ppBuffer, DWORD* pcbBuffer) const {
  // Uses the version recorded at load time; GetPayloadBufferSwizzled always writes version 1.
  return Serialise(ppBuffer, pcbBuffer, m_dwVersion);
}

HRESULT CVancPayload::GetPayloadBufferSwizzled(BYTE** ppBuffer, DWORD* pcbBuffer) const {
  return Serialise(ppBuffer, pcbBuffer, kSwizzledVersion);
}

HRESULT CVancPayload::Serialise(BYTE** ppBuffer, DWORD* pcbBuffer, DWORD version) const {
  if (!ppBuffer || !pcbBuffer) return E_POINTER;
  // The lines must fill the stored total exactly; counted first so that nothing is written past the buffer.
  uint64_t cbNeeded = kHeaderSize;
  for (const CLine& line : m_lines) {
    cbNeeded += kLineHeaderSize;
    for (const CPacket& packet : line.packets) cbNeeded += kPacketHeaderSize + packet.data.size();
  }
  // One line holding one 3-byte packet needs 12 + 12 + 4 + 3 = 31 bytes, so the stored total must
  // be 31.
  if (cbNeeded != m_dwTotalSize) return E_INVALIDARG;

  // Allocated with new[]; the caller owns the buffer and frees it with delete[].
  BYTE* pBuffer = new (std::nothrow) BYTE[m_dwTotalSize];
  if (!pBuffer) return E_OUTOFMEMORY;
  BYTE* p = pBuffer;
  WriteBE32(p, version);
  WriteBE32(p, m_dwTotalSize);
  WriteBE32(p, DWORD(m_lines.size()));
  for (const CLine& line : m_lines) {
    WriteBE32(p, line.value1);
    WriteBE32(p, line.value2);
    WriteBE32(p, DWORD(line.packets.size()));
    for (const CPacket& packet : line.packets) {
      WriteBE32(p, DWORD(packet.data.size()));
      if (!packet.data.empty()) std::memcpy(p, packet.data.data(), packet.data.size());
      p += packet.data.size();
    }
  }
  *ppBuffer = pBuffer;
  *pcbBuffer = m_dwTotalSize;
  return S_OK;
}

int CVancPayload::GetFrameRateCode(double frameRate) {
  // The rate times 100 is truncated, so 25.0 gives 2500 and code 3, and 23.976 gives 2397 and code
  // 1. The range check keeps the int conversion defined, and negative, too-large or NaN rates fall
  // through to the default.
  const double percent = frameRate * 100.0;
  if (percent >= 0.0 && percent < 1e6) {
    for (const FrameRateCode& entry : kFrameRateCodes) {
      if (entry.ratePercent == int(percent)) return entry.code;
    }
  }
  SourceTrace("CVancPayload::GetFrameRateCode() : Unkown frame rate %f\n", frameRate);
  return kDefaultFrameRateCode;
}
