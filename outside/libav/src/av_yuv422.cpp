#include "av_yuv422.h"

#include <cmath>

namespace av_yuv422 {

namespace {

// libswscale's bicubic kernel, B = 0 and C = 0.6.
double Cubic(double distance) {
  const double x = std::fabs(distance);
  if (x < 1) return 1.4 * x * x * x - 2.4 * x * x + 1;
  if (x < 2) return -0.6 * x * x * x + 3 * x * x - 4.8 * x + 2.4;
  return 0;
}

}  // namespace

int Yuv422KernelVariants(const Yuv422Kernels** variants, int capacity) {
  int count = 0;
  if (count < capacity) variants[count++] = &kYuv422Generic;
  if (__builtin_cpu_supports("avx2") && count < capacity) variants[count++] = &kYuv422Avx2;
  return count;
}

bool MakeYuv422Upscale(int32_t outPerGroup, int32_t inPerGroup, Yuv422Upscale* upscale) {
  if (!((outPerGroup == 3 && inPerGroup == 2) || (outPerGroup == 4 && inPerGroup == 3))) return false;
  *upscale = {};
  upscale->outPerGroup = outPerGroup;
  upscale->inPerGroup = inPerGroup;
  for (int32_t p = 0; p < outPerGroup; ++p) {
    const double centre = (p + 0.5) * inPerGroup / outPerGroup - 0.5;
    const int32_t first = UpscaleFirstTap(outPerGroup, inPerGroup, p);
    upscale->first[p] = first;
    int32_t sum = 0, largest = 0;
    for (int32_t t = 0; t < 4; ++t) {
      upscale->taps[p][t] = static_cast<int16_t>(std::lround(Cubic(centre - (first + t)) * 16384));
      sum += upscale->taps[p][t];
      if (upscale->taps[p][t] > upscale->taps[p][largest]) largest = t;
    }
    upscale->taps[p][largest] = static_cast<int16_t>(upscale->taps[p][largest] + 16384 - sum);
  }
  return true;
}

}  // namespace av_yuv422
