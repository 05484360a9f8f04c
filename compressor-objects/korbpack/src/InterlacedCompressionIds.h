// The DNxHD compression IDs of interlaced rasters (1080i), indexed by nothing: looked up by ID. Their encoders
// get the interlaced parameter values whatever the interlace-mode property says.
#pragma once

#include <windows.h>

#include <algorithm>
#include <iterator>

inline constexpr LONG kInterlacedCompressionIds[] = {1241, 1242, 1243, 1244};

inline bool IsInterlacedCompressionId(LONG id) {
  return std::find(std::begin(kInterlacedCompressionIds), std::end(kInterlacedCompressionIds), id) !=
         std::end(kInterlacedCompressionIds);
}
