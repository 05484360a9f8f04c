// The off-screen picture behind a GWorld, shared with the decompression sequences that draw into it.
#pragma once

#include "quicktime/qt_offscreen.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct PixMap {
  OpaqueGrafPort* world;
};

struct OpaqueGrafPort {
  int32_t width;
  int32_t height;
  int32_t rowBytes;
  win32::VirtualBytes pixels;   // rowBytes x height, zeroed
  PixMap pixMap;
  PixMap* pixMapMaster;   // what a PixMapHandle points to
};
