#include "testsupport/Psnr.h"

#include <cmath>

namespace zarn::test {

double Psnr(const uint8_t* a, const uint8_t* b, size_t size, size_t pixelBytes, size_t usedBytes) {
  if (size == 0) return 0;
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < size; ++i) {
    if (i % pixelBytes >= usedBytes) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
    ++count;
  }
  return sum == 0 ? 100 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t pixelBytes, size_t usedBytes) {
  if (a.size() != b.size()) return 0;
  return Psnr(a.data(), b.data(), a.size(), pixelBytes, usedBytes);
}

}  // namespace zarn::test
