#include "av_yuv422_rows.h"

namespace av_yuv422 {

const Yuv422Kernels kYuv422Generic = KernelsCompiledHere("generic");

}  // namespace av_yuv422
