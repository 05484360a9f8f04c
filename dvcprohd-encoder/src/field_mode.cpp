// Frame or field line order for one macroblock of an interlaced picture.
#include "coding.h"

#include <cstdlib>
#include <cstring>

namespace centcore {

namespace {

// Vertical pairs of blocks: upper, lower.
constexpr int kPairs[4][2] = {{0, 2}, {1, 3}, {4, 5}, {6, 7}};

void RegroupByField(int16_t* upper, int16_t* lower) {
  int16_t lines[16][8];
  // The copy is needed because upper is overwritten while later rows are still read from it.
  memcpy(lines[0], upper, 64 * sizeof(int16_t));
  memcpy(lines[8], lower, 64 * sizeof(int16_t));
  for (int r = 0; r < 8; r++) {
    memcpy(upper + 8 * r, lines[2 * r], 8 * sizeof(int16_t));
    memcpy(lower + 8 * r, lines[2 * r + 1], 8 * sizeof(int16_t));
  }
}

}  // namespace

// Differences between neighbouring lines (opposite fields) less differences between lines two apart (same field).
int MeasureFieldActivity(const int16_t* upper, const int16_t* lower) {
  int sum = 0;
  for (int col = 0; col < 8; col++) {
    int a[8], b[8];
    for (int i = 0; i < 8; i++) {
      a[i] = upper[8 * i + col] >> 2;
      b[i] = lower[8 * i + col] >> 2;
    }
    // For each column, p sums the differences between adjacent lines and q sums the differences
    // between lines two apart within the same field, so p - q grows when the two fields differ.
    const int p = abs((a[0] - a[1]) + (a[2] - a[3]) + (a[4] - a[5]) + (a[6] - a[7])) +
                  abs((b[0] - b[1]) + (b[2] - b[3]) + (b[4] - b[5]) + (b[6] - b[7]));
    const int q = abs((a[0] - a[2]) + (a[4] - a[6]) + (b[0] - b[2]) + (b[4] - b[6])) +
                  abs((a[1] - a[3]) + (a[5] - a[7]) + (b[1] - b[3]) + (b[5] - b[7]));
    sum += p - q;
  }
  return sum;
}

// Every block is set to frame mode first, so each early return leaves the macroblock in frame
// mode. Pictures with 720 lines and macroblocks marked in the table are never switched.
void DecideFieldMode(const EncoderContext* context, MacroblockBuffer* mb, int noFieldModeIndex) {
  for (BlockBuffer& b : mb->blocks) SetFieldMode(b, 0);
  if (context->lines == 720) return;
  if (NoFieldModeTable(context->codedWidth)[noFieldModeIndex]) return;
  const auto measure = context->dsp->fieldActivity;
  const int activity = measure(mb->blocks[0].coefficients, mb->blocks[2].coefficients) +
                       measure(mb->blocks[1].coefficients, mb->blocks[3].coefficients);
  // Activity is measured only on the pairs 0/2 and 1/3, yet crossing the threshold regroups all
  // four pairs.
  if (activity <= kFieldModeThreshold) return;
  for (const auto& pair : kPairs) RegroupByField(mb->blocks[pair[0]].coefficients, mb->blocks[pair[1]].coefficients);
  for (BlockBuffer& b : mb->blocks) SetFieldMode(b, 1);
}

}  // namespace centcore
