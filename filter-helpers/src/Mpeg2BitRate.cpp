/*
 * Reads the 18-bit bit_rate_value of an MPEG-2 sequence header and scales it to bit/s.
 */
#include "Mpeg2BitRate.h"

namespace {

constexpr BYTE kSequenceHeaderCode[4] = {0x00, 0x00, 0x01, 0xB3};
constexpr DWORD kBitRateEnd = 11;   // the 18-bit field ends in byte 10
constexpr DWORD kBitRateUnit = 400;

}  // namespace

HRESULT GetMpeg2BitRate(const BYTE* pHeader, DWORD cbHeader, DWORD* pBitRate) {
  if (!pHeader || !pBitRate) return E_POINTER;
  if (cbHeader < kBitRateEnd) return E_FAIL;
  for (int i = 0; i < 4; ++i) {
    if (pHeader[i] != kSequenceHeaderCode[i]) return E_FAIL;
  }
  // Bytes 8-10 hold the field: 0x01 0x86 0xA0 give 1562, so 624800 bit/s.
  const DWORD value = DWORD(pHeader[8]) << 10 | DWORD(pHeader[9]) << 2 | pHeader[10] >> 6;
  *pBitRate = value * kBitRateUnit;
  return S_OK;
}
