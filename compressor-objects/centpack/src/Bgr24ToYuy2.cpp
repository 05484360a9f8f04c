#include "Bgr24ToYuy2.h"

#include "Bgr24ToYuy2Matrix.h"

#include <cstddef>

namespace {

void ConvertRowsGeneric(const BYTE* source, int sourceStep, BYTE* destination, int destinationStep, int width,
                        int height) {
  for (int y = 0; y < height; ++y)
    bgr24_yuy2::ConvertRowFrom(source + static_cast<ptrdiff_t>(y) * sourceStep,
                               destination + static_cast<ptrdiff_t>(y) * destinationStep, 0, width);
}

const Bgr24ToYuy2Variant kGeneric = {.name = "generic", .convert = ConvertRowsGeneric};

const Bgr24ToYuy2Variant& BestVariant() {
  static const Bgr24ToYuy2Variant* best = [] {
    const Bgr24ToYuy2Variant* variants[2] = {};
    return variants[Bgr24ToYuy2Variants(variants, 2) - 1];
  }();
  return *best;
}

}  // namespace

int Bgr24ToYuy2Variants(const Bgr24ToYuy2Variant** variants, int capacity) {
  int count = 0;
  if (count < capacity) variants[count++] = &kGeneric;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("ssse3") && count < capacity)
    variants[count++] = &kBgr24ToYuy2Avx2;
  return count;
}

int ConvertBgr24ToYuy2(const BYTE* source, int sourceStep, BYTE* destination, int destinationStep, int width,
                       int height) {
  if (!source || !destination) return -8;
  if (width < 2 || height < 1) return -6;
  BestVariant().convert(source, sourceStep, destination, destinationStep, width, height);
  return 0;
}
