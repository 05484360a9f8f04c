// Compiled with -mavx2: the generic kernels, vectorised eight pixels at a time by the compiler.
#include "av_yuv422_rows.h"

namespace av_yuv422 {

const Yuv422Kernels kYuv422Avx2 = KernelsCompiledHere("avx2");

}  // namespace av_yuv422
