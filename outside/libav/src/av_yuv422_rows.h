// The row kernels of the 4:2:2 to RGB conversion, as plain loops: the generic build and the AVX2 build compile
// this same code, so the two give the same bytes and differ in speed only. Where the AVX2 build writes a kernel out,
// these loops stay its reference and finish its rows.
#pragma once

#include "av_yuv422.h"

#include <cstdint>
#include <cstring>

namespace av_yuv422 {
// Internal linkage: each variant's file keeps its own copy, compiled for its processor.
namespace {

// A pixel's chroma lies a quarter of the chroma step from the nearest chroma sample (libswscale sites 4:2:2
// chroma midway between the pair's luma). Its weights, libswscale's bicubic kernel (B = 0, C = 0.6) at the
// four distances, in 1/1024.
constexpr int32_t kAt025 = 893, kAt075 = 246, kAt125 = -86, kAt175 = -29;

// The row's chroma with two samples repeated at each end, as libswscale repeats the edge: pairs + 4 entries.
template <class Sample, class Padded>
inline void PadChromaRow(const Sample* chroma, int32_t pairs, Padded* padded) {
  padded[0] = padded[1] = chroma[0];
  for (int32_t k = 0; k < pairs; ++k) padded[k + 2] = chroma[k];
  padded[pairs + 2] = padded[pairs + 3] = chroma[pairs - 1];
}

// Out in 1/64 of an 8-bit code, less the zero point.
template <int Bits>
struct ChromaScale {
  static constexpr int32_t kShift = 10 + (Bits - 8) - 6;
  static constexpr int32_t kBias = (128 << (Bits - 8)) * 1024 - (1 << (kShift - 1));
};

// Both pixels of the pairs from firstPair on, from the padded row.
template <int Bits, class Padded>
inline void FilterChromaPairs(const Padded* padded, int32_t firstPair, int32_t pairs, int16_t* full) {
  using Scale = ChromaScale<Bits>;
  const Padded* p = padded + 2;
  for (int32_t k = firstPair; k < pairs; ++k) {
    const int32_t left = kAt025 * p[k] + kAt075 * p[k - 1] + kAt125 * p[k + 1] + kAt175 * p[k - 2];
    const int32_t right = kAt025 * p[k] + kAt075 * p[k + 1] + kAt125 * p[k - 1] + kAt175 * p[k + 2];
    full[2 * k] = static_cast<int16_t>((left - Scale::kBias) >> Scale::kShift);
    full[2 * k + 1] = static_cast<int16_t>((right - Scale::kBias) >> Scale::kShift);
  }
}

template <class Sample, int Bits>
inline void UpsampleChromaRow(const Sample* chroma, int32_t pairs, int32_t* padded, int16_t* full) {
  PadChromaRow(chroma, pairs, padded);
  FilterChromaPairs<Bits>(padded, 0, pairs, full);
}

// In place of std::clamp, whose instantiation would have external linkage and could be shared with units built
// for another processor.
inline uint8_t ClampToByte(int32_t value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

inline uint8_t ToByte(int32_t fixed) { return ClampToByte((fixed + 32768) >> 16); }

// One row of pixels from luma and full-width chroma (in 1/64 less the zero point).
template <class Sample, int Bits, AvPackedRgb Layout>
inline void MatrixRow(const Sample* luma, const int16_t* u, const int16_t* v, uint8_t* out, int32_t width,
                      const Yuv422Matrix& m) {
  constexpr int32_t kBlack = 16 << (Bits - 8);
  const int32_t ky = m.luma, krv = m.redV, kgu = m.greenU, kgv = m.greenV, kbu = m.blueU;
  for (int32_t x = 0; x < width; ++x) {
    const int32_t y = (static_cast<int32_t>(luma[x]) - kBlack) * ky;
    const uint8_t r = ToByte(y + krv * v[x]);
    const uint8_t g = ToByte(y - kgu * u[x] - kgv * v[x]);
    const uint8_t b = ToByte(y + kbu * u[x]);
    if constexpr (Layout == AvPackedRgb::Bgra) {
      reinterpret_cast<uint32_t*>(out)[x] = b | uint32_t{g} << 8 | uint32_t{r} << 16 | 0xFF000000u;
    } else if constexpr (Layout == AvPackedRgb::Rgb24) {
      out[3 * x] = r;
      out[3 * x + 1] = g;
      out[3 * x + 2] = b;
    } else {
      out[3 * x] = b;
      out[3 * x + 1] = g;
      out[3 * x + 2] = r;
    }
  }
}

template <class Sample, int Bits>
inline void ConvertRow(const Yuv422Row& row, const Yuv422Matrix& m, AvPackedRgb layout, Yuv422Scratch& s) {
  const auto* luma = static_cast<const Sample*>(row.luma);
  UpsampleChromaRow<Sample, Bits>(static_cast<const Sample*>(row.blue), row.width / 2, s.padded, s.u);
  UpsampleChromaRow<Sample, Bits>(static_cast<const Sample*>(row.red), row.width / 2, s.padded, s.v);
  switch (layout) {
    case AvPackedRgb::Bgra:
      MatrixRow<Sample, Bits, AvPackedRgb::Bgra>(luma, s.u, s.v, row.out, row.width, m);
      break;
    case AvPackedRgb::Rgb24:
      MatrixRow<Sample, Bits, AvPackedRgb::Rgb24>(luma, s.u, s.v, row.out, row.width, m);
      break;
    case AvPackedRgb::Bgr24:
      MatrixRow<Sample, Bits, AvPackedRgb::Bgr24>(luma, s.u, s.v, row.out, row.width, m);
      break;
  }
}

// One phase of an upscale: out[P k + p] for every group k. The first tap's offset is known at compile time, so
// the loads are plain strided ones.
template <int32_t P, int32_t Q, int32_t p>
inline void UpscalePhase(const uint8_t* s, int32_t firstGroup, int32_t groups, uint8_t* out, const Yuv422Upscale& u) {
  constexpr int32_t kFirst = UpscaleFirstTap(P, Q, p);
  const int32_t w0 = u.taps[p][0], w1 = u.taps[p][1], w2 = u.taps[p][2], w3 = u.taps[p][3];
  for (int32_t k = firstGroup; k < groups; ++k) {
    const uint8_t* t = s + Q * k + kFirst;
    const int32_t sum = w0 * t[0] + w1 * t[1] + w2 * t[2] + w3 * t[3];
    out[P * k + p] = ClampToByte((sum + 8192) >> 14);
  }
}

// The row with its ends repeated, as the taps read it; returns where its first sample went.
inline const uint8_t* PadUpscaleSource(const uint8_t* in, int32_t width, uint8_t* padded) {
  std::memset(padded, in[0], kUpscalePadding);
  std::memcpy(padded + kUpscalePadding, in, static_cast<size_t>(width));
  std::memset(padded + kUpscalePadding + width, in[width - 1], kUpscalePadding + kUpscaleLoadSlack);
  return padded + kUpscalePadding;
}

// The groups from firstGroup on, one phase after another.
template <int32_t P, int32_t Q>
inline void UpscaleGroups(const uint8_t* s, int32_t firstGroup, int32_t groups, uint8_t* out, const Yuv422Upscale& u) {
  UpscalePhase<P, Q, 0>(s, firstGroup, groups, out, u);
  UpscalePhase<P, Q, 1>(s, firstGroup, groups, out, u);
  UpscalePhase<P, Q, 2>(s, firstGroup, groups, out, u);
  if constexpr (P == 4) UpscalePhase<P, Q, 3>(s, firstGroup, groups, out, u);
}

template <int32_t P, int32_t Q>
inline void UpscalePlaneRow(const uint8_t* in, int32_t width, uint8_t* out, const Yuv422Upscale& u, uint8_t* padded) {
  UpscaleGroups<P, Q>(PadUpscaleSource(in, width, padded), 0, width / Q, out, u);
}

// Pairs from firstPair on of the three widened planes into Y0 Cb Y1 Cr.
inline void InterleaveYuyv(const uint8_t* luma, const uint8_t* blue, const uint8_t* red, uint8_t* out,
                           int32_t firstPair, int32_t pairs) {
  for (int32_t j = firstPair; j < pairs; ++j) {
    out[4 * j] = luma[2 * j];
    out[4 * j + 1] = blue[j];
    out[4 * j + 2] = luma[2 * j + 1];
    out[4 * j + 3] = red[j];
  }
}

using UpscalePlaneRowFn = void (*)(const uint8_t* in, int32_t width, uint8_t* out, const Yuv422Upscale& u,
                                   uint8_t* padded);
using InterleaveYuyvFn = void (*)(const uint8_t* luma, const uint8_t* blue, const uint8_t* red, uint8_t* out,
                                  int32_t firstPair, int32_t pairs);

template <UpscalePlaneRowFn PlaneRow, InterleaveYuyvFn Interleave>
inline void UpscaleYuyvRow(const Yuv422YuyvRow& row, const Yuv422Upscale& u, Yuv422Scratch& s) {
  uint8_t* luma = s.scaled;
  uint8_t* blue = luma + row.outWidth;
  uint8_t* red = blue + row.outWidth / 2;
  PlaneRow(row.luma, row.width, luma, u, s.source);
  PlaneRow(row.blue, row.width / 2, blue, u, s.source);
  PlaneRow(row.red, row.width / 2, red, u, s.source);
  Interleave(luma, blue, red, row.out, 0, row.outWidth / 2);
}

inline void UpscaleYuyvThreeHalves(const Yuv422YuyvRow& row, const Yuv422Upscale& u, Yuv422Scratch& s) {
  UpscaleYuyvRow<UpscalePlaneRow<3, 2>, InterleaveYuyv>(row, u, s);
}
inline void UpscaleYuyvFourThirds(const Yuv422YuyvRow& row, const Yuv422Upscale& u, Yuv422Scratch& s) {
  UpscaleYuyvRow<UpscalePlaneRow<4, 3>, InterleaveYuyv>(row, u, s);
}

inline void ConvertRow8(const Yuv422Row& row, const Yuv422Matrix& m, AvPackedRgb layout, Yuv422Scratch& s) {
  ConvertRow<uint8_t, 8>(row, m, layout, s);
}
inline void ConvertRow10(const Yuv422Row& row, const Yuv422Matrix& m, AvPackedRgb layout, Yuv422Scratch& s) {
  ConvertRow<uint16_t, 10>(row, m, layout, s);
}

// The table of the kernels as this file is compiled.
constexpr Yuv422Kernels KernelsCompiledHere(const char* name) {
  return {.name = name,
          .eightBit = ConvertRow8,
          .tenBit = ConvertRow10,
          .yuyvThreeHalves = UpscaleYuyvThreeHalves,
          .yuyvFourThirds = UpscaleYuyvFourThirds};
}

}  // namespace
}  // namespace av_yuv422
