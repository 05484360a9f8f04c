#include "av_yuv422_rows.h"

namespace av_yuv422 {

const Yuv422Kernels kYuv422Generic = {.name = "generic",
                                      .eightBit = ConvertRow8,
                                      .tenBit = ConvertRow10,
                                      .yuyvThreeHalves = UpscaleYuyvThreeHalves,
                                      .yuyvFourThirds = UpscaleYuyvFourThirds};

}  // namespace av_yuv422
