// Plain double-precision references for the resize tests, computed pixel by pixel without row buffers.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "image_resize/image_library.h"

namespace image_test {

// The cubic through the four source nodes nearest to a position that all lie inside the source.
struct CubicTaps {
  int first;     // first of the four nodes, in source coordinates
  double w[4];
};

inline CubicTaps CubicAlong(double position, int regionOrigin, int sourceExtent) {
  const int k = static_cast<int>(std::floor(position + 1e-7));
  int first = regionOrigin + k - 1;
  if (first < 0) first = 0;
  if (first > sourceExtent - 4) first = sourceExtent - 4;
  const double t = regionOrigin + position - first;  // nodes at 0, 1, 2, 3
  CubicTaps taps{first, {}};
  for (int m = 0; m < 4; ++m) {
    double l = 1;
    for (int n = 0; n < 4; ++n)
      if (n != m) l *= (t - n) / (m - n);
    taps.w[m] = l;
  }
  return taps;
}

// Source position of destination pixel j: the first to the last region pixel spread over the scaled span.
inline double SpanPosition(int j, int regionExtent, double factor) {
  const double scaled = regionExtent * factor;
  return scaled > 1 ? j * (regionExtent - 1) / (scaled - 1) : 0.0;
}

// Cubic resize of an 8-bit three-channel picture into width x height pixels, rounded and clamped.
inline std::vector<double> CubicReference(const uint8_t* src, ImageSize srcSize, int srcStep, ImageRect roi,
                                          int width, int height, double xFactor, double yFactor) {
  std::vector<double> out(static_cast<size_t>(width) * height * 3);
  std::vector<CubicTaps> cols(width);
  for (int j = 0; j < width; ++j) cols[j] = CubicAlong(SpanPosition(j, roi.width, xFactor), roi.x, srcSize.width);
  for (int i = 0; i < height; ++i) {
    const CubicTaps r = CubicAlong(SpanPosition(i, roi.height, yFactor), roi.y, srcSize.height);
    for (int j = 0; j < width; ++j)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (int m = 0; m < 4; ++m)
          for (int n = 0; n < 4; ++n)
            v += r.w[m] * cols[j].w[n] * src[static_cast<ptrdiff_t>(r.first + m) * srcStep + 3 * (cols[j].first + n) + c];
        out[(static_cast<size_t>(i) * width + j) * 3 + c] = v;
      }
  }
  return out;
}

inline int RoundClamp(double v) {
  const double r = std::floor(v + 0.5);
  return r < 0 ? 0 : r > 255 ? 255 : static_cast<int>(r);
}

}  // namespace image_test
