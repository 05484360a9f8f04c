// Integer 8x8 DCT, weighting and zigzag of the eight blocks of a macroblock, with their classification.
#include "coding.h"
#include "tables/transform_tables.h"

#include <algorithm>
#include <cstring>

namespace centcore {

namespace {

inline int16_t Saturate16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// round(2^20 / w) for every raster position.
WeightMultipliers BuildMultipliers(const uint16_t* weights) {
  WeightMultipliers w{};
  for (int i = 0; i < 64; i++) {
    w.m[i] = ((1 << 21) + weights[i]) / (2 * weights[i]);
    w.mMinus1[i] = static_cast<uint16_t>(w.m[i] - 1);
  }
  return w;
}

const WeightMultipliers kMultipliers[4] = {BuildMultipliers(kLumaWeights1080), BuildMultipliers(kChromaWeights1080),
                                           BuildMultipliers(kLumaWeights720), BuildMultipliers(kChromaWeights720)};

const WeightMultipliers& MultipliersFor(const EncoderContext* context, BlockKind kind) {
  return kMultipliers[(context->lines == 720 ? 2 : 0) + (kind == kLuma ? 0 : 1)];
}

using Preclassifier = int (*)(const EncoderContext*, const int16_t*, int);
constexpr Preclassifier kPreclassifiers[3] = {PreclassifyLuma, PreclassifyChroma1, PreclassifyChroma2};

}  // namespace

void ForwardDct8x8(int16_t* x) {
  int16_t t[8][8];  // t[k][r]: frequency k of row r
  for (int r = 0; r < 8; r++)
    for (int k = 0; k < 8; k++) {
      int32_t s = 0;
      for (int n = 0; n < 8; n++) s += kDctMatrix[k][n] * x[8 * r + n];
      t[k][r] = Saturate16(s < 0 ? -((-s + 256) >> 9) : (s + 256) >> 9);
    }
  for (int v = 0; v < 8; v++)
    for (int u = 0; u < 8; u++) {
      int32_t s = 0;
      for (int r = 0; r < 8; r++) s += kDctMatrix[v][r] * t[u][r];
      // Truncated towards zero, with no rounding term.
      x[8 * v + u] = Saturate16(s < 0 ? -(-s >> 15) : s >> 15);
    }
}

int WeightAndScan(const int16_t* in, const WeightMultipliers& weights, int16_t* scan) {
  int16_t raw[64];
  memcpy(raw, in, sizeof raw);
  int largest = 0;
  for (int s = 0; s < 64; s++) {
    const int i = kZigzagScan[s];
    const int64_t p = int64_t(raw[i]) * weights.m[i];
    const int64_t w = p < 0 ? -((-p + (1 << 19)) >> 20) : (p + (1 << 19)) >> 20;
    scan[s] = Saturate16(static_cast<int32_t>(w));
    if (s > 0) largest = std::max(largest, std::abs(static_cast<int>(scan[s])));
  }
  return largest;
}

void TransformMacroblock(const EncoderContext* context, MacroblockBuffer* mb) {
  const DspFunctions& dsp = *context->dsp;
  int score = 0;
  for (int b = 0; b < 8; b++) {
    BlockBuffer& block = mb->blocks[b];
    const BlockKind kind = KindOfBlock(b);
    const int preclass = kPreclassifiers[kind](context, block.coefficients, FieldMode(block));
    dsp.forwardDct(block.coefficients);
    const int blockClass = SelectBlockClass(context, block.coefficients, kind, preclass);
    SetLargestAc(block, dsp.weightAndScan(block.coefficients, MultipliersFor(context, kind), block.coefficients));

    const uint8_t* scores = kind == kLuma      ? context->lumaClassScore
                            : kind == kChroma1 ? context->chroma1ClassScore
                                               : context->chroma2ClassScore;
    score += scores[blockClass];
    SetClassNumber(block, blockClass);
  }
  SetMacroblockClass(*mb, MacroblockClassOfScore(score));
}

}  // namespace centcore
