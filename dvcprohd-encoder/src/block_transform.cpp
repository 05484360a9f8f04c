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

using Preclassifier = int (*)(const EncoderContext*, const int16_t*, int);
constexpr Preclassifier kPreclassifiers[3] = {PreclassifyLuma, PreclassifyChroma1, PreclassifyChroma2};

// Y x round(2^20 / w) / 2^20, rounded half away from zero. Without a branch: the sign of a DC is no more
// predictable than a coin.
inline int16_t Weighted(int16_t y, int32_t multiplier) {
  const int64_t p = int64_t(y) * multiplier;
  const int64_t sign = p >> 63;  // 0 or -1
  const int64_t w = ((((p ^ sign) - sign) + (1 << 19)) >> 20 ^ sign) - sign;
  return Saturate16(static_cast<int32_t>(w));
}

bool IsFlat(const int16_t* samples) {
  const __m128i first = _mm_set1_epi16(samples[0]);
  __m128i differ = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int r = 0; r < 8; r++)
    differ = _mm_or_si128(differ, _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(samples + 8 * r)), first));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
}

// Every basis row of the DCT but the first sums to zero, so a block of equal samples s transforms, exactly and on
// every processor table, to a DC of 64 s (8 x 4096 s / 2^9 per row, 8 x 4096 x 64 s / 2^15 down the column)
// and no AC at all: its class needs no measures and its weighting touches the DC only. Flat picture areas,
// borders and graphics are common enough to skip the DCT for them. Returns the class.
int TransformFlatBlock(const EncoderContext* context, BlockBuffer& block, BlockKind kind) {
  const int16_t sample = block.coefficients[0];
  const int blockClass = ClassOfFlatBlock(context, sample, kind, FieldMode(block));
  SetDcOnly(block.coefficients, Weighted(static_cast<int16_t>(64 * sample), MultipliersFor(context, kind).m[0]));
  SetLargestAc(block, 0);
  return blockClass;
}

}  // namespace

const WeightMultipliers& MultipliersFor(const EncoderContext* context, BlockKind kind) {
  return kMultipliers[(context->lines == 720 ? 2 : 0) + (kind == kLuma ? 0 : 1)];
}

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
    scan[s] = Weighted(raw[i], weights.m[i]);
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
    int blockClass;
    if (IsFlat(block.coefficients)) {
      blockClass = TransformFlatBlock(context, block, kind);
    } else {
      const int preclass = kPreclassifiers[kind](context, block.coefficients, FieldMode(block));
      dsp.forwardDct(block.coefficients);
      blockClass = SelectBlockClass(context, block.coefficients, kind, preclass);
      SetLargestAc(block, dsp.weightAndScan(block.coefficients, MultipliersFor(context, kind), block.coefficients));
    }

    const uint8_t* scores = kind == kLuma      ? context->lumaClassScore
                            : kind == kChroma1 ? context->chroma1ClassScore
                                               : context->chroma2ClassScore;
    score += scores[blockClass];
    SetClassNumber(block, blockClass);
  }
  SetMacroblockClass(*mb, MacroblockClassOfScore(score));
}

}  // namespace centcore
