// The DNxHD compression IDs the library codes.
#pragma once

#include <cstdint>

struct DNxHDCompressionIdInfo {
  int32_t id;
  int32_t codedWidth;     // width of the coded raster
  int32_t width;          // width of the pictures handed over (the full raster)
  int32_t height;
  bool interlaced;
  int32_t bitDepth;
  int32_t frameBytes;     // every frame of the ID has this size
  int32_t bitRateMbps;    // the bit rate at which libavcodec's encoder picks this ID for its raster and depth
};

const DNxHDCompressionIdInfo* FindDNxHDCompressionId(int32_t id);
