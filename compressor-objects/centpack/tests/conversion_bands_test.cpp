// The conversion's helper threads: every band of a frame runs once, and Run returns only after all have.
#include "ConversionBands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

TEST(ConversionBands, EveryBandRunsOnceAFrameAndIsDoneWhenRunReturns) {
  for (int helpers : {0, 1, 3}) {
    CConversionBands bands(helpers);
    ASSERT_EQ(bands.Bands(), helpers == 0 ? 1 : 4 * (helpers + 1));
    std::vector<std::atomic<int>> runs(static_cast<size_t>(bands.Bands()));
    for (int frame = 1; frame <= 300; ++frame) {
      bands.Run([&](int band) { runs[static_cast<size_t>(band)].fetch_add(1, std::memory_order_relaxed); });
      for (int band = 0; band < bands.Bands(); ++band)
        ASSERT_EQ(runs[static_cast<size_t>(band)].load(), frame) << "band " << band << ", " << helpers << " helpers";
    }
  }
}

}  // namespace
