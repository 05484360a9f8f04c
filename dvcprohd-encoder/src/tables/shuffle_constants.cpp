/*
 * Defines the per-macroblock shuffle constants, indexed by m, and the ten 720-line row-group
 * starts.
 */
#include "shuffle_constants.h"

namespace centcore {

const uint8_t kShuffleRowOffset[5] = {2, 6, 8, 0, 4};
const uint8_t kShuffleColumn1080[5] = {36, 18, 54, 0, 72};
const uint8_t kShuffleColumn720[5] = {24, 12, 36, 0, 48};
const uint8_t kShuffleRowStart720[10] = {0, 4, 9, 13, 18, 22, 27, 31, 36, 40};

}  // namespace centcore
