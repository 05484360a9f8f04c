// Classification and quantiser-offset constants, one set for the 1080-line and one for the 720-line formats.
#include "../encoder.h"

#include <cstring>

namespace centcore {

namespace {

// Per-format values that SetCodingConstants copies into the context; the chroma class tables are
// shared by both formats and kept apart.
struct CodingConstants {
  int32_t qnoOffset[4];  // by macroblock class
  // Four luma thresholds, two for the first chroma component and one for the second.
  int32_t lumaPreclassThreshold[4];
  int32_t chroma1PreclassThreshold[2];
  int32_t chroma2PreclassThreshold;
  uint8_t lumaClassTable[3][4][5];  // [DC level][pre-class][activity]
  uint8_t lumaClassScore[4];        // by block class
  uint8_t chroma1ClassScore[4];
  uint8_t chroma2ClassScore[4];
};

// Against the 720-line set, this set differs in the quantiser offsets, the middle luma thresholds
// (64 against 48), the luma class table and the luma and first-chroma class scores.
constexpr CodingConstants k1080Lines = {
    {4, 2, 0, -2},
    {80, 64, -64, -80},
    {47, 19},
    47,
    {{{0, 1, 2, 1, 1}, {0, 1, 2, 2, 2}, {1, 2, 3, 3, 3}, {3, 3, 3, 3, 3}},
     {{0, 1, 2, 2, 2}, {0, 1, 2, 2, 2}, {1, 2, 3, 3, 3}, {3, 3, 3, 3, 3}},
     {{0, 1, 2, 2, 2}, {0, 1, 2, 3, 2}, {1, 2, 3, 3, 3}, {3, 3, 3, 3, 3}}},
    {6, 4, 2, 0},
    {9, 3, 0, 0},
    {2, 1, 0, 0},
};

constexpr CodingConstants k720Lines = {
    {3, 2, 0, -3},
    {80, 48, -48, -80},
    {47, 19},
    47,
    {{{0, 1, 2, 2, 2}, {0, 1, 2, 2, 3}, {1, 2, 3, 3, 3}, {3, 3, 3, 3, 3}},
     {{0, 1, 2, 2, 2}, {0, 1, 2, 2, 3}, {1, 2, 3, 3, 3}, {3, 3, 3, 3, 3}},
     {{0, 1, 2, 2, 2}, {0, 1, 2, 2, 3}, {1, 2, 3, 3, 3}, {3, 3, 3, 3, 3}}},
    {9, 7, 4, 0},
    {4, 2, 0, 0},
    {2, 1, 0, 0},
};

// [pre-class][activity], all formats.
constexpr uint8_t kChroma1ClassTable[4][5] = {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {3, 3, 3, 3, 3}, {0, 0, 0, 0, 0}};
// The second chroma component's rows are the first's moved up by one pre-class.
constexpr uint8_t kChroma2ClassTable[4][5] = {{1, 1, 1, 1, 1}, {3, 3, 3, 3, 3}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};

}  // namespace

// Any line count other than 1080 gets the 720-line set; each copy takes the size of its source
// array, so the context fields must be at least that large.
void SetCodingConstants(EncoderContext* context) {
  const CodingConstants& k = context->lines == 1080 ? k1080Lines : k720Lines;
  memcpy(context->qnoOffset, k.qnoOffset, sizeof k.qnoOffset);
  memcpy(context->lumaPreclassThreshold, k.lumaPreclassThreshold, sizeof k.lumaPreclassThreshold);
  memcpy(context->chroma1PreclassThreshold, k.chroma1PreclassThreshold, sizeof k.chroma1PreclassThreshold);
  context->chroma2PreclassThreshold = k.chroma2PreclassThreshold;
  memcpy(context->lumaClassTable, k.lumaClassTable, sizeof k.lumaClassTable);
  memcpy(context->chroma1ClassTable, kChroma1ClassTable, sizeof kChroma1ClassTable);
  memcpy(context->chroma2ClassTable, kChroma2ClassTable, sizeof kChroma2ClassTable);
  memcpy(context->lumaClassScore, k.lumaClassScore, sizeof k.lumaClassScore);
  memcpy(context->chroma1ClassScore, k.chroma1ClassScore, sizeof k.chroma1ClassScore);
  memcpy(context->chroma2ClassScore, k.chroma2ClassScore, sizeof k.chroma2ClassScore);
}

}  // namespace centcore
