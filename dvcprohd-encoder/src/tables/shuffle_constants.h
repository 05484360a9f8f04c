#pragma once

#include <cstdint>

namespace centcore {

// Video shuffling of the DIF channels: constants by macroblock m (0..4) of a segment, or by row group i.
extern const uint8_t kShuffleRowOffset[5];      // added to the row group
extern const uint8_t kShuffleColumn1080[5];     // first macroblock column
extern const uint8_t kShuffleColumn720[5];
extern const uint8_t kShuffleRowStart720[10];   // first macroblock row of row group i

}  // namespace centcore
