// Block classes (quantiser rounding, macroblock score) and the macroblock class (offset from the rate step).
#include "coding.h"
#include "tables/transform_tables.h"

#include <algorithm>
#include <cstdlib>

namespace centcore {

void SampleRange(const int16_t* samples, int* lowest, int* highest) {
  *lowest = *std::min_element(samples, samples + 64);
  *highest = *std::max_element(samples, samples + 64);
}

int CountAbove(const int16_t* samples, int threshold) {
  return static_cast<int>(std::count_if(samples, samples + 64, [&](int16_t s) { return s > threshold; }));
}

void MeasureBlockStats(const int16_t* y, int countThreshold, BlockStats* stats) {
  int sum = 0, max = 0, outside = 0, inside = 0;
  for (int i = 1; i < 64; i++) {
    const int a = abs(y[i]) >> 7;
    sum += a;
    max = std::max(max, a);
    if (kTextureMask[i])
      inside += a >= countThreshold;
    else
      outside += a;
  }
  *stats = {sum, max, outside, inside};
}

namespace {

int LumaPreclass(const EncoderContext* context, int lo, int hi, int fieldMode) {
  const int32_t* t = context->lumaPreclassThreshold;
  hi >>= 2;
  lo >>= 2;
  int preclass = 3;
  if (hi > t[3] && lo < t[0]) preclass = hi > t[2] && lo < t[1] ? 1 : 2;
  return preclass - fieldMode;
}

// Thresholds are in 8-bit sample steps above 128; samples carry a factor of 4. `countAbove` (threshold) counts
// the block's samples above it.
template <typename CountAbove>
int Chroma1Preclass(const EncoderContext* context, CountAbove countAbove) {
  if (countAbove(4 * context->chroma1PreclassThreshold[0] + 3) >= 8) return 0;
  return countAbove(4 * context->chroma1PreclassThreshold[1] + 3) >= 16 ? 1 : 2;
}

template <typename CountAbove>
int Chroma2Preclass(const EncoderContext* context, CountAbove countAbove) {
  return countAbove(4 * context->chroma2PreclassThreshold + 3) < 8 ? 1 : 0;
}

}  // namespace

int PreclassifyLuma(const EncoderContext* context, const int16_t* samples, int fieldMode) {
  int lo, hi;
  context->dsp->sampleRange(samples, &lo, &hi);
  return LumaPreclass(context, lo, hi, fieldMode);
}

int PreclassifyChroma1(const EncoderContext* context, const int16_t* samples, int) {
  return Chroma1Preclass(context, [&](int threshold) { return context->dsp->countAbove(samples, threshold); });
}

int PreclassifyChroma2(const EncoderContext* context, const int16_t* samples, int) {
  return Chroma2Preclass(context, [&](int threshold) { return context->dsp->countAbove(samples, threshold); });
}

int PreclassifyFlat(const EncoderContext* context, int16_t sample, BlockKind kind, int fieldMode) {
  const auto countAbove = [&](int threshold) { return sample > threshold ? 64 : 0; };
  return kind == kLuma      ? LumaPreclass(context, sample, sample, fieldMode)
         : kind == kChroma1 ? Chroma1Preclass(context, countAbove)
                            : Chroma2Preclass(context, countAbove);
}

int SelectBlockClass(const EncoderContext* context, const int16_t* y, BlockKind kind, int preclass) {
  BlockStats stats;
  context->dsp->blockStats(y, kind == kLuma ? 2 : 1, &stats);
  return ClassOfStats(context, y[0], stats, kind, preclass);
}

namespace {

// The class of the tables, before the adjustment of the busy blocks.
int TableClass(const EncoderContext* context, int dc, BlockKind kind, int preclass, int activity) {
  // DC / 128 and that halved, each rounded half away from zero: 0 from 32 up, 2 from -32 down. Counted with
  // comparisons rather than branches, which the signs and sizes of the blocks would keep mispredicting.
  const int halved = ((dc < 0 ? -dc : dc) + 64) >> 8;
  const int dcLevel = halved < 32 ? 1 : dc < 0 ? 2 : 0;
  return kind == kLuma      ? context->lumaClassTable[dcLevel][preclass][activity]
         : kind == kChroma1 ? context->chroma1ClassTable[preclass][activity]
                            : context->chroma2ClassTable[preclass][activity];
}

}  // namespace

int ClassOfStats(const EncoderContext* context, int dc, const BlockStats& stats, BlockKind kind, int preclass) {
  const int sum = stats.sum;
  const int activity = (sum >= 8) + (sum >= 32) + (sum >= 64) + (sum >= 256);
  int blockClass = TableClass(context, dc, kind, preclass, activity);
  if (activity < 3) return blockClass;
  // Energy along the first row and column or the diagonal, or one strong peak: finer; spread texture: coarser.
  if (stats.outside > (sum >> 1) + (sum >> 3) + (sum >> 4) || stats.max > 96)
    blockClass--;
  else if (stats.inside >= 16)
    blockClass++;
  return std::clamp(blockClass, 0, 3);
}

// No AC at all: activity 0, nothing to adjust.
int ClassOfFlatBlock(const EncoderContext* context, int16_t sample, BlockKind kind, int fieldMode) {
  return TableClass(context, 64 * sample, kind, PreclassifyFlat(context, sample, kind, fieldMode), 0);
}

int MacroblockClassOfScore(int score) { return score > 24 ? 0 : score > 16 ? 1 : score > 8 ? 2 : 3; }

}  // namespace centcore
