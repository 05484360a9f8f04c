// Pictures with guard bytes around them, and random fixtures, for the image library tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace image_test {

// A byte buffer with guard bytes before and after; the guards must survive every call.
class CGuarded {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;

  explicit CGuarded(size_t bytes, uint8_t fill = 0xCD) : m_bytes(bytes), m_store(bytes + 2 * kGuard, kGuardByte) {
    std::memset(data(), fill, bytes);
  }
  uint8_t* data() { return m_store.data() + kGuard; }
  const uint8_t* data() const { return m_store.data() + kGuard; }
  size_t size() const { return m_bytes; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (m_store[i] != kGuardByte || m_store[kGuard + m_bytes + i] != kGuardByte) return false;
    }
    return true;
  }
  // Every byte of the payload still holds `fill`.
  bool Untouched(uint8_t fill = 0xCD) const {
    for (size_t i = 0; i < m_bytes; ++i) {
      if (data()[i] != fill) return false;
    }
    return true;
  }

 private:
  size_t m_bytes;
  std::vector<uint8_t> m_store;
};

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A smooth random picture (sums of a few waves), closer to camera images than noise.
inline std::vector<uint8_t> SmoothPicture(int width, int height, int step, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<uint8_t> v(static_cast<size_t>(step) * height, 0);
  double a[3][4];
  for (auto& c : a)
    for (auto& x : c) x = u(rng);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const double s = 127.5 + 60 * std::sin(x * 0.05 * (1 + a[c][0]) + a[c][1] * 6) +
                         60 * std::cos(y * 0.07 * (1 + a[c][2]) + a[c][3] * 6) + 7 * (u(rng) - 0.5);
        v[static_cast<size_t>(y) * step + 3 * x + c] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
      }
  return v;
}

}  // namespace image_test
