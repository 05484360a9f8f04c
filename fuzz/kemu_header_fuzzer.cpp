// libFuzzer target for the KEMU stream header and frame header parsers. The input is walked as a whole
// stream, then parsed once more as a lone stream header and as a lone frame header of each version.
// Every frame header that parses must write back as the very bytes it was read from.
#include "CaptureErrors.h"
#include "KEMUFormat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

DWORD ReadWord(const uint8_t* p) {
  return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3];
}

void CheckWritesBack(const CKEMUFrameHeader& frame, const uint8_t* pHeader, DWORD cbHeader) {
  const DWORD length = frame.HeaderLength();
  if (length == 0 || length > cbHeader) std::abort();
  std::vector<BYTE> written(length + 4);
  if (frame.Write(written.data(), DWORD(written.size())) != length + 4) std::abort();
  if (ReadWord(written.data()) != length) std::abort();
  if (std::memcmp(written.data() + 4, pHeader, length) != 0) std::abort();
}

void ParseFrame(CKEMUFrameHeader& frame, const uint8_t* p, DWORD cb) {
  DWORD payloadLength = 0;
  if (FAILED(frame.Parse(p, cb, &payloadLength))) {
    if (payloadLength != 0 || !frame.m_pairs.empty()) std::abort();
    return;
  }
  if (payloadLength != frame.m_payloadLength) std::abort();
  CheckWritesBack(frame, p, cb);
  HRESULT code;
  if (KEMUFailRecord::Find(frame, &code)) CaptureErrorText(code);
}

void WalkStream(const uint8_t* data, size_t size) {
  if (size < 8 || ReadWord(data) != KEMU_MAGIC) return;
  const DWORD headerLength = ReadWord(data + 4);
  if (headerLength > size - 8) return;
  // An exact copy, so that a read past the stream header lands outside the allocation.
  std::vector<BYTE> streamHeader(data + 8, data + 8 + headerLength);
  CKEMUHeader header;
  if (FAILED(header.ParseStreamHeader(streamHeader.data(), headerLength))) return;
  size_t at = 8 + size_t(headerLength);
  while (size - at >= 4) {
    const DWORD length = ReadWord(data + at);
    if (length == 0 || length > size - at - 4) return;
    std::vector<BYTE> frameHeader(data + at + 4, data + at + 4 + length);
    ParseFrame(header.m_frameHeader, frameHeader.data(), length);
    if (header.m_frameHeader.m_payloadLength > size - at - 4 - length) return;
    at += 4 + size_t(length) + header.m_frameHeader.m_payloadLength;
    if (KEMUFailRecord::Find(header.m_frameHeader, nullptr)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  WalkStream(data, size);

  CKEMUHeader header;
  header.ParseStreamHeader(data, DWORD(size));
  for (DWORD version = 1; version <= 3; ++version) {
    CKEMUFrameHeader frame;
    frame.m_streamVersion = version;
    ParseFrame(frame, data, DWORD(size));
  }
  return 0;
}
