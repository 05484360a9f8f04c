// The four DVCPRO HD types Centpack codes, indexed by DV type: the raster, the outside DV codec's format code
// and the size of one DV frame.
#pragma once

#include <windows.h>

struct DvTypeInfo {
  LONG width;
  LONG height;
  DWORD formatCode;
  LONG frameBytes;
};

inline constexpr DvTypeInfo kDvTypes[4] = {
    {1280, 720, 2320, 240000},   // 0: 720p/59.94
    {1280, 720, 2432, 288000},   // 1: 720p/50
    {1920, 1080, 2336, 480000},  // 2: 1080i/59.94
    {1920, 1080, 2368, 576000},  // 3: 1080i/50
};

// A rate of exactly 25 or 50 frames per second is a 50 Hz type; every other rate a 59.94 Hz one.
inline LONG DvTypeFor(double frameRate, LONG lines720) {
  const bool fiftyHertz = frameRate == 25.0 || frameRate == 50.0;
  return lines720 ? (fiftyHertz ? 1 : 0) : (fiftyHertz ? 3 : 2);
}
