// Stage 3: one video segment into its five video DIF blocks.
#include "encoder.h"

#include <cstring>

namespace centcore {

void EncodeSegment(void* arg) {
  const auto* job = static_cast<SegmentJob*>(arg);
  uint8_t* out = job->context->output + job->outputOffset;
  for (int m = 0; m < 5; m++) {
    uint8_t* block = out + 80 * m;
    memset(block, 0, 80);
    block[0] = 0x9F;
    block[1] = DifIdByte1(job->channel, job->segmentNumber / 27);
    block[2] = static_cast<uint8_t>(5 * (job->segmentNumber % 27) + m);
  }
}

}  // namespace centcore
