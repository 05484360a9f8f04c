// The resize core's kernel table: entry = interpolation group + pixel form + element type.
#include "resize_kernels.h"

namespace image_resize {

ResizeKernel KernelAt(int entry) {
  if (entry < kKernelLinear) return kNearestKernels[entry];        // 0 three of `channels`, 3 one, 6 four
  if (entry < kKernelCubic) return kLinearKernels[entry - kKernelLinear];    // 9 interleaved, 12 one
  if (entry < kKernelLanczos) return kCubicKernels[entry - kKernelCubic];    // 15 interleaved, 18 one
  return kLanczosKernels[entry - kKernelLanczos];                           // 21 interleaved, 24 one
}

}  // namespace image_resize
