// Bit rate of an MPEG-2 video sequence header.
#pragma once

#include <windows.h>

// pHeader points at the sequence header's start code 00 00 01 B3 and cbHeader says how many bytes follow it
// there. Gives bit_rate_value × 400 bit/s; a sequence extension's bit_rate_extension is not added.
// E_FAIL, with *pBitRate untouched, for another start code or fewer than the 11 bytes that hold the field.
HRESULT GetMpeg2BitRate(const BYTE* pHeader, DWORD cbHeader, DWORD* pBitRate);
