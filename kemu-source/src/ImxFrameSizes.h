// IMX (D-10) frames as the video pin delivers them: a frame that arrives wrapped in a KLV packet is cut to
// the fixed size of its code, counted from the end of the 20-byte KLV prefix.
#pragma once

#include "KEMUFormat.h"

struct ImxFrameSize {
  DWORD code;    // the frame's format code
  DWORD bytes;
};

inline constexpr ImxFrameSize kImxFrameSizes[] = {
    {KEMUFourCC("mx3n"), 125125}, {KEMUFourCC("mx4n"), 166833}, {KEMUFourCC("mx5n"), 208541},
    {KEMUFourCC("mx3p"), 150000}, {KEMUFourCC("mx4p"), 200000}, {KEMUFourCC("mx5p"), 250000},
};

// The first four bytes of a SMPTE KLV key, and the length of the prefix that is skipped.
inline constexpr BYTE kImxKlvKey[4] = {0x06, 0x0E, 0x2B, 0x34};
inline constexpr DWORD kImxKlvPrefix = 20;
