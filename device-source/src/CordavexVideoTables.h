// The capture filter's video tables: frame sizes by stream type and rate, and the IMX sequence header.
#pragma once

#include <windows.h>

// Bytes per DV frame, 25 fps / 29.97 fps.
struct CordavexDvFrameSizes {
  DWORD pal;
  DWORD ntsc;
};
inline constexpr CordavexDvFrameSizes kCordavexDvFrameSize = {144000, 120000};
inline constexpr CordavexDvFrameSizes kCordavexDvhdFrameSize = {576000, 480000};

// The largest IMX frame, indexed by the stream's bit rate.
struct CordavexImxRate {
  DWORD bitRate;          // 0: any other rate (50 Mb/s)
  BYTE bitRateBytes[2];   // bytes 8 and 9 of the sequence header: the top 16 of the 18 bits in 400 bit/s units
  DWORD maxFramePal;
  DWORD maxFrameNtsc;
};
inline constexpr CordavexImxRate kCordavexImxRates[] = {
    {30000000, {0x49, 0x3E}, 150000, 125125},
    {40000000, {0x61, 0xA8}, 200000, 166833},
    {0, {0x7A, 0x12}, 250000, 208541},
};

// A sequence header with its sequence extension, 720 wide, 4:3; bytes 8 and 9 are replaced by the rate's.
constexpr DWORD kCordavexImxSequenceHeaderSize = 22;
inline constexpr BYTE kCordavexImxSequenceHeaderPal[kCordavexImxSequenceHeaderSize] = {
    0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x60, 0x23, 0x49, 0x3E, 0x23,
    0x30, 0x00, 0x00, 0x01, 0xB5, 0x18, 0x54, 0x00, 0x01, 0x00, 0x80};
inline constexpr BYTE kCordavexImxSequenceHeaderNtsc[kCordavexImxSequenceHeaderSize] = {
    0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x00, 0x24, 0x49, 0x3E, 0x23,
    0x30, 0x00, 0x00, 0x01, 0xB5, 0x18, 0x54, 0x00, 0x01, 0x00, 0x80};
