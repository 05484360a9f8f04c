// QuickTime's basic types and result codes, with the widths of QuickTime for Windows.
#pragma once

#include <cstdint>

typedef int16_t OSErr;
typedef uint32_t OSType;
typedef unsigned char Boolean;
typedef int32_t Size;
typedef char* Ptr;
typedef Ptr* Handle;
typedef int32_t Fixed;   // 16.16
typedef int32_t Fract;   // 2.30

struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};
static_assert(sizeof(Rect) == 8);

// Points transform as the row [x y 1] times the matrix: row 2 holds the translation.
struct MatrixRecord {
  Fixed matrix[3][3];
};
typedef MatrixRecord* MatrixRecordPtr;
static_assert(sizeof(MatrixRecord) == 36);

constexpr Fixed fixed1 = 0x00010000;
constexpr Fract fract1 = 0x40000000;

enum : OSErr {
  noErr = 0,
  unimpErr = -4,          // a value this layer does not implement
  paramErr = -50,
  memFullErr = -108,
  nilHandleErr = -109,
  codecErr = -8960,
  noCodecErr = -8961,     // no decompressor for the image description's codec type
  codecBadDataErr = -8969,
};
