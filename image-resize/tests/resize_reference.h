// Plain double-precision references for the resize tests, computed pixel by pixel without row buffers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "image_resize/image_library.h"

namespace image_test {

// Source pixels (in source coordinates) and their weights for one destination position along an axis.
using Taps = std::vector<std::pair<int, double>>;

// The cubic through the four source nodes nearest to a position that all lie inside the source.
inline Taps CubicTaps(double position, int regionOrigin, int sourceExtent) {
  const int k = static_cast<int>(std::floor(position + 1e-7));
  int first = regionOrigin + k - 1;
  if (first < 0) first = 0;
  if (first > sourceExtent - 4) first = sourceExtent - 4;
  const double t = regionOrigin + position - first;  // nodes at 0, 1, 2, 3
  Taps taps;
  for (int m = 0; m < 4; ++m) {
    double l = 1;
    for (int n = 0; n < 4; ++n)
      if (n != m) l *= (t - n) / (m - n);
    taps.push_back({first + m, l});
  }
  return taps;
}

// Linear between the two source pixels around the position; the last source pixel alone at its end.
inline Taps LinearTaps(double position, int regionOrigin, int sourceExtent) {
  const int k = static_cast<int>(std::floor(position + 1e-7));
  const int a = regionOrigin + k;
  if (a >= sourceExtent - 1) return {{sourceExtent - 1, 1.0}};
  const double f = std::max(0.0, position - k);
  return {{a, 1 - f}, {a + 1, f}};
}

// The three-lobe Lanczos window from its formula, over six pixels, edges repeated, weights normalised.
inline Taps LanczosTaps(double position, int regionOrigin, int sourceExtent) {
  const int k = static_cast<int>(std::floor(position + 1e-7));
  const double t = position - k;
  const double pi = 3.14159265358979323846;
  Taps taps;
  double sum = 0;
  for (int m = -2; m <= 3; ++m) {
    const double x = m - t;
    double w = 1;
    if (std::fabs(x) >= 3) w = 0;
    else if (x != 0) w = 3 * std::sin(pi * x) * std::sin(pi * x / 3) / (pi * pi * x * x);
    const int index = std::clamp(regionOrigin + k + m, 0, sourceExtent - 1);
    taps.push_back({index, w});
    sum += w;
  }
  for (auto& tap : taps) tap.second /= sum;
  return taps;
}

// Source position of destination pixel j: the first to the last region pixel spread over the scaled span.
inline double SpanPosition(int j, int regionExtent, double factor) {
  const double scaled = regionExtent * factor;
  return scaled > 1 ? j * (regionExtent - 1) / (scaled - 1) : 0.0;
}

using TapFunction = Taps (*)(double position, int regionOrigin, int sourceExtent);

// Separable resize of an 8-bit three-channel picture into width x height pixels, unrounded.
inline std::vector<double> SeparableReference(TapFunction along, const uint8_t* src, ImageSize srcSize, int srcStep,
                                              ImageRect roi, int width, int height, double xFactor, double yFactor) {
  std::vector<double> out(static_cast<size_t>(width) * height * 3);
  std::vector<Taps> cols(width);
  for (int j = 0; j < width; ++j) cols[j] = along(SpanPosition(j, roi.width, xFactor), roi.x, srcSize.width);
  for (int i = 0; i < height; ++i) {
    const Taps rows = along(SpanPosition(i, roi.height, yFactor), roi.y, srcSize.height);
    for (int j = 0; j < width; ++j)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (const auto& [y, wy] : rows)
          for (const auto& [x, wx] : cols[j]) v += wy * wx * src[static_cast<ptrdiff_t>(y) * srcStep + 3 * x + c];
        out[(static_cast<size_t>(i) * width + j) * 3 + c] = v;
      }
  }
  return out;
}

inline std::vector<double> CubicReference(const uint8_t* src, ImageSize srcSize, int srcStep, ImageRect roi,
                                          int width, int height, double xFactor, double yFactor) {
  return SeparableReference(CubicTaps, src, srcSize, srcStep, roi, width, height, xFactor, yFactor);
}

inline int RoundClamp(double v) {
  const double r = std::floor(v + 0.5);
  return r < 0 ? 0 : r > 255 ? 255 : static_cast<int>(r);
}

}  // namespace image_test
