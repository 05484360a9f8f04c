/*
 * Declares the standard's run-amplitude pairs, each with its code and code length, from which the
 * full code table is built.
 */
#pragma once

#include <cstdint>

namespace centcore {

struct DvVlcPair {
  uint8_t run;
  uint8_t amplitude;
  uint16_t code;
  uint8_t length;
};

constexpr int kDvVlcPairCount = 82;
extern const DvVlcPair kDvVlcPairs[kDvVlcPairCount];

}  // namespace centcore
