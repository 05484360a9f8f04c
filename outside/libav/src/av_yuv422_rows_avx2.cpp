// Compiled with -mavx2: the generic kernels, vectorised eight pixels at a time by the compiler.
#include "av_yuv422_rows.h"

namespace av_yuv422 {

const Yuv422Kernels kYuv422Avx2 = {.name = "avx2",
                                   .eightBit = ConvertRow8,
                                   .tenBit = ConvertRow10,
                                   .yuyvThreeHalves = UpscaleYuyvThreeHalves,
                                   .yuyvFourThirds = UpscaleYuyvFourThirds};

}  // namespace av_yuv422
