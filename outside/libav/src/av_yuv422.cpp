#include "av_yuv422_rgb.h"

namespace av_yuv422 {

int Yuv422KernelVariants(const Yuv422Kernels** variants, int capacity) {
  int count = 0;
  if (count < capacity) variants[count++] = &kYuv422Generic;
  if (__builtin_cpu_supports("avx2") && count < capacity) variants[count++] = &kYuv422Avx2;
  return count;
}

}  // namespace av_yuv422
