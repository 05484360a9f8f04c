#pragma once

#include <cstdint>

namespace centcore {

// Quantiser steps by quantisation number qno 0..30: |q| = (|c| x multiplier + bias + rounding) >> shift.
// The step equals the step of the transmitted QNO doubled once per unit of class shift.
struct QuantizerStep {
  uint32_t multiplier;
  uint8_t shift;
  uint8_t bias;
  uint8_t qno;         // 4-bit QNO written to the DIF block
  uint8_t classShift;  // added to the class number of every block
};
extern const QuantizerStep kQuantizerSteps[31];

// A block quantised with a qno below the limit of its class rounds with 0.375 of a step, else with 0.25.
extern const uint8_t kFineRoundingLimit[4];

// A step as the vector code applies it with a 16-bit multiply-add: (|c| x multiplier + add[fine]) >> shift, the
// multiplier 65536 taken as 16384 with a shift 2 less; add[1] rounds with 0.375 of a step, add[0] with 0.25.
struct PackedQuantizerStep {
  int32_t multiplier;
  int shift;
  uint32_t add[2];
};
PackedQuantizerStep PackedStepOf(int qno);

}  // namespace centcore
