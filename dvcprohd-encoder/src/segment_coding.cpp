// Stage 3: one video segment into its five video DIF blocks.
#include "coding.h"

namespace centcore {

void EncodeSegment(void* arg) {
  const auto* job = static_cast<SegmentJob*>(arg);
  const EncoderContext* context = job->context;
  // DIF block images with room for the packer's 64-bit stores past the last byte.
  alignas(16) uint8_t images[5][kDifBlockSize + 8];
  uint16_t bitCounts[5][8];
  MacroblockBuffer* mbs[5];
  for (int m = 0; m < 5; m++) {
    mbs[m] = &job->segment->macroblocks[m];
    mbs[m]->bitBuffer = images[m];
    mbs[m]->bitCounts = bitCounts[m];
  }
  for (int m = 0; m < 5; m++) {
    DecideFieldMode(context, mbs[m], job->flagIndexBase + 2 * m + job->channel % 2);
    TransformMacroblock(context, mbs[m]);
  }
  FitSegmentRate(context, mbs);
  PackSegment(context, job->channel / 2, job->channel % 2, mbs, job->segmentNumber, job->outputOffset);
}

}  // namespace centcore
