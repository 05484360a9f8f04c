// Which processor variants this machine can run.
#include "variants.h"

namespace image_resize {

// Variant 0 is reported everywhere, the others only on x86 processors with the listed instruction
// sets; on a false result ActiveVariant runs variant 0.
bool VariantSupported(int32_t index) {
#if defined(__x86_64__) || defined(__i386__)
  switch (index) {
    case 0: return true;
    case 1: return __builtin_cpu_supports("sse") && __builtin_cpu_supports("mmx");
    case 2: return __builtin_cpu_supports("sse2");
    case 3: return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("sse3");
    default: return false;
  }
#else
  return index == 0;
#endif
}

}  // namespace image_resize
