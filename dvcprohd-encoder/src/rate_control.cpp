// Per-segment rate control: the finest quantisation at which the AC codes of the five macroblocks fit their
// five DIF blocks.
#include "coding.h"
#include "tables/quantizer_table.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace centcore {

PackedQuantizerStep PackedStepOf(int qno) {
  const QuantizerStep& s = kQuantizerSteps[qno];
  const bool full = s.multiplier == 65536;
  PackedQuantizerStep p{int32_t(full ? 16384 : s.multiplier), full ? s.shift - 2 : s.shift, {}};
  for (int fine = 0; fine < 2; fine++) {
    const uint32_t add = s.bias + ((fine ? 0x6000u : 0x4000u) << (s.shift - 16));
    p.add[fine] = full ? add >> 2 : add;
  }
  return p;
}

int QuantizeBlock(int16_t* c, int qno, int blockClass, int* groupCount) {
  if (qno > 0) {
    const QuantizerStep& step = kQuantizerSteps[qno];
    const uint32_t rounding = (qno < kFineRoundingLimit[blockClass] ? 0x6000u : 0x4000u) << (step.shift - 16);
    for (int i = 1; i < 64; i++) {
      const uint32_t a = static_cast<uint32_t>(abs(c[i]));
      const uint32_t q = std::min<uint32_t>((a * step.multiplier + step.bias + rounding) >> step.shift, 32767);
      c[i] = static_cast<int16_t>(c[i] < 0 ? -int32_t(q) : int32_t(q));
    }
  }
  int groups = 0;
  int largest = 0;
  for (int i = 1; i < 64; i++) {
    if (c[i] != 0) groups = i / 8 + 1;
    largest = std::max(largest, abs(c[i]));
  }
  *groupCount = groups;
  const int rangeShift = RangeShiftOfLargest(largest);
  if (rangeShift)
    for (int i = 1; i < 64; i++) c[i] = static_cast<int16_t>(c[i] < 0 ? -(-c[i] >> rangeShift) : c[i] >> rangeShift);
  return rangeShift;
}

uint64_t NonzeroMask(const int16_t* c) {
  uint64_t mask = 0;
  for (int i = 1; i < 64; i++) mask |= uint64_t(c[i] != 0) << i;
  return mask;
}

int CountBlockBits(const int16_t* coefficients, int qno, int blockClass) {
  int16_t c[64];
  memcpy(c, coefficients, sizeof c);
  int groups;
  QuantizeBlock(c, qno, blockClass, &groups);
  int bits = 4;  // end of block
  int run = 0;
  for (int i = 1; i < 8 * groups; i++) {
    if (c[i] == 0) {
      run++;
      continue;
    }
    bits += VlcLength(run, abs(c[i]));
    run = 0;
  }
  return bits;
}

namespace {

// True when every AC coefficient of magnitude at most `largest` quantises to 0 with this qno and rounding.
bool QuantisesToZeroByStep(int largest, int qno, int blockClass) {
  if (qno == 0) return largest == 0;
  const QuantizerStep& step = kQuantizerSteps[qno];
  const uint32_t rounding = (qno < kFineRoundingLimit[blockClass] ? 0x6000u : 0x4000u) << (step.shift - 16);
  return ((uint32_t(largest) * step.multiplier + step.bias + rounding) >> step.shift) == 0;
}

// The smallest magnitude that quantises to a nonzero value, by qno and block class (the quantised value grows
// with the magnitude): the search asks this for every block at every step.
struct ZeroLimits {
  uint16_t below[31][4];
};

ZeroLimits BuildZeroLimits() {
  ZeroLimits z{};
  for (int qno = 0; qno < 31; qno++)
    for (int blockClass = 0; blockClass < 4; blockClass++) {
      int a = 0;
      while (QuantisesToZeroByStep(a, qno, blockClass)) a++;
      z.below[qno][blockClass] = static_cast<uint16_t>(a);
    }
  return z;
}

const ZeroLimits kZeroLimits = BuildZeroLimits();

inline bool QuantisesToZero(int largest, int qno, int blockClass) {
  return largest < kZeroLimits.below[qno][blockClass];
}

// A macroblock's count at one qno: all of it, or, when counting stopped as soon as it passed a limit, a lower bound
// above that limit; the search only needs the counts that fit.
struct Count {
  int bits = -1;  // -1: not counted
  bool whole = false;
};

Count CountMacroblockBitsUpTo(const EncoderContext* context, const MacroblockBuffer& mb, int qno, int limit) {
  int bits = 0;
  for (int b = 0; b < kBlocksPerMacroblock; b++) {
    const BlockBuffer& block = mb.blocks[b];
    const int blockClass = ClassNumber(block);
    // A block that quantises to nothing costs its end of block only.
    bits += QuantisesToZero(LargestAc(block), qno, blockClass) ? 4
                                                                : context->dsp->countBlockBits(block.coefficients, qno, blockClass);
    if (bits > limit) return {bits, b == kBlocksPerMacroblock - 1};
  }
  return {bits, true};
}

}  // namespace

int CountMacroblockBits(const EncoderContext* context, const MacroblockBuffer& mb, int qno) {
  return CountMacroblockBitsUpTo(context, mb, qno, INT_MAX).bits;
}

namespace {

struct StepEntry {
  int qno;
  Count count;
};

int QnoAt(const EncoderContext* context, const MacroblockBuffer& mb, int step) {
  return std::clamp(step - context->qnoOffset[MacroblockClass(mb)], 0, 30);
}

// The count of `mb` at `qno` up to `limit`, taken from the previous step's entry when that counted the same qno
// and tells enough (which happens while the qno is held at 0 or 30).
Count CountReusing(const EncoderContext* context, const MacroblockBuffer& mb, int qno, const StepEntry& previous,
                   int limit) {
  if (previous.count.bits >= 0 && previous.qno == qno && (previous.count.whole || previous.count.bits > limit))
    return previous.count;
  return CountMacroblockBitsUpTo(context, mb, qno, limit);
}

}  // namespace

void FitSegmentRate(const EncoderContext* context, MacroblockBuffer* const* mbs) {
  StepEntry previous[5], current[5];
  for (int m = 0; m < 5; m++) previous[m] = current[m] = {30, {}};
  int qno[5] = {30, 30, 30, 30, 30};

  int found = -1;
  for (int t = 0; t <= 30 && found < 0; t++) {
    int total = 0;
    bool abandoned = false;
    for (int m = 0; m < 5; m++) current[m] = {30, {}};
    for (int m = 0; m < 5 && !abandoned; m++) {
      const int q = QnoAt(context, *mbs[m], t);
      current[m] = {q, CountReusing(context, *mbs[m], q, previous[m], kSegmentAcBits - total)};
      total += current[m].count.bits;
      abandoned = total > kSegmentAcBits;
    }
    if (!abandoned) {
      found = t;
      for (int m = 0; m < 5; m++) qno[m] = current[m].qno;
      if (t >= 1) {
        // One step finer where it still fits, earlier macroblocks first.
        for (int m = 0; m < 5; m++) {
          const int q = QnoAt(context, *mbs[m], t - 1);
          const int room = kSegmentAcBits - total + current[m].count.bits;
          const int bits = CountReusing(context, *mbs[m], q, previous[m], room).bits;
          if (bits <= room) {
            total += bits - current[m].count.bits;
            qno[m] = q;
          }
        }
      }
    }
    memcpy(previous, current, sizeof previous);
  }

  for (int m = 0; m < 5; m++) {
    MacroblockBuffer& mb = *mbs[m];
    const QuantizerStep& step = kQuantizerSteps[qno[m]];
    SetMacroblockQno(mb, step.qno);
    for (BlockBuffer& block : mb.blocks) {
      int groups = 0, rangeShift = 0;
      const int largest = LargestAc(block);
      if (QuantisesToZero(largest, qno[m], ClassNumber(block))) {
        if (largest > 0) SetDcOnly(block.coefficients, block.coefficients[0]);  // else there is no AC to clear
      } else
        rangeShift = context->dsp->quantizeBlock(block.coefficients, qno[m], ClassNumber(block), &groups);
      SetGroupCount(block, groups);
      SetClassNumber(block, step.classShift + rangeShift);
    }
  }
}

}  // namespace centcore
