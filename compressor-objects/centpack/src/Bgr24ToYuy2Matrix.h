// The fixed-point matrix of the BGR24 to YUY2 conversion, shared by its processor variants so that they give the
// same bytes.
#pragma once

#include <windows.h>

namespace bgr24_yuy2 {
// Internal linkage: the generic and the AVX2 file each keep their own copy, compiled for their processor.
namespace {

// BT.709 in studio range, scaled by 65536: luma to 16..235, colour difference to 16..240 around 128. The colour
// difference of a pixel pair is taken from the pair's sums, so those coefficients act at half weight (shift
// 17). Each row of colour-difference coefficients sums to 0, so that grey has no colour.
constexpr int kYR = 11966, kYG = 40254, kYB = 4064;
constexpr int kCbR = 6596, kCbG = 22189, kCbB = 28785;
constexpr int kCrR = 28785, kCrG = 26146, kCrB = 2639;
// 16.5 in 16.16: the luma offset with rounding.
constexpr int kLumaOffset = 0x108000;
// Subtracted before the shift; with the 8-bit store it leaves the offset of 128 (for a pair, and for a pixel), and
// the half that rounds to nearest: 128 - 1/2 in units of the shift. (0xFFC000 and 0x7FE000 added only 1/8, which
// left every colour difference 3/8 of a level low on average.)
constexpr int kPairChromaBias = 0xFF0000;
constexpr int kPixelChromaBias = 0x7F8000;

inline BYTE Luma(int b, int g, int r) { return static_cast<BYTE>((kYR * r + kYG * g + kYB * b + kLumaOffset) >> 16); }

// Pixels from `first` on of one row, the reference every variant's vector part must match.
inline void ConvertRowFrom(const BYTE* s, BYTE* d, int first, int width) {
  int x = first;
  s += 3 * x;
  d += 2 * x;
  for (; x + 1 < width; x += 2, s += 6, d += 4) {
    const int b0 = s[0], g0 = s[1], r0 = s[2], b1 = s[3], g1 = s[4], r1 = s[5];
    const int b = b0 + b1, g = g0 + g1, r = r0 + r1;
    d[0] = Luma(b0, g0, r0);
    d[1] = static_cast<BYTE>((b * kCbB - g * kCbG - r * kCbR - kPairChromaBias) >> 17);
    d[2] = Luma(b1, g1, r1);
    d[3] = static_cast<BYTE>((r * kCrR - g * kCrG - b * kCrB - kPairChromaBias) >> 17);
  }
  if (x < width) {
    d[0] = Luma(s[0], s[1], s[2]);
    d[1] = static_cast<BYTE>((s[0] * kCbB - s[1] * kCbG - s[2] * kCbR - kPixelChromaBias) >> 16);
  }
}

}  // namespace
}  // namespace bgr24_yuy2
