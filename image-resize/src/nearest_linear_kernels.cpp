// Nearest-neighbour copy and linear interpolation between two source pixels per axis.
#include <type_traits>

#include "pixel_form.h"
#include "row_ring.h"

namespace image_resize {
namespace {

template <typename T, PixelForm F>
struct CNearestKernel {
  // Each destination pixel copies the first V elements of its source pixel. With kThree and more
  // than three channels, the remaining destination elements are not written.
  static void Run(const KernelArgs& a) {
    constexpr int V = kValuesPerPixel<F>;
    const T* origin = static_cast<const T*>(a.origin);
    const ptrdiff_t stride = PixelStride<F>(a);
    T* dst = static_cast<T*>(a.dst);
    // The row and column tables already hold element offsets from the region origin, so only dst
    // needs to step here, by dstStep elements per row.
    for (int32_t i = 0; i < a.height; ++i, dst += a.dstStep) {
      const T* row = origin + a.rowTable[i];
      for (int32_t j = 0; j < a.width; ++j) {
        const T* p = row + a.colTable[j];
        for (int c = 0; c < V; ++c) dst[j * stride + c] = p[c];
      }
    }
  }
};

template <PixelForm F>
void NearestEntry8u(const KernelArgs& a) { CNearestKernel<uint8_t, F>::Run(a); }
template <PixelForm F>
void NearestEntry16u(const KernelArgs& a) { CNearestKernel<uint16_t, F>::Run(a); }
template <PixelForm F>
void NearestEntry32f(const KernelArgs& a) { CNearestKernel<float, F>::Run(a); }

// Integer data works with 14-bit weights: the row buffers hold values x 64 (8-bit) or x 1 (16-bit) in 16 bits.
template <typename T>
struct CLinearArithmetic {
  using Buffer = uint16_t;
  // 8-bit data keeps 6 fractional bits after the horizontal shift (weights of 2^14 >> 8 leave
  // x64), so the vertical pass removes 14 + 6 = 20 bits. 16-bit data shifts 14 both times and
  // keeps the plain value, at most 65535.
  static constexpr int kHorizontalShift = std::is_same_v<T, uint8_t> ? 8 : 14;
  static constexpr int kVerticalShift = std::is_same_v<T, uint8_t> ? 20 : 14;

  // The pair holds the left and right weights, summing to 16384. For 8-bit 100 and 200 with (8192,
  // 8192): 2457600 + 128 >> 8 = 9600, which is 150 x 64.
  static Buffer Horizontal(T left, T right, const int16_t* pair) {
    const uint32_t sum = uint32_t(left) * uint32_t(pair[0]) + uint32_t(right) * uint32_t(pair[1]);
    return static_cast<Buffer>((sum + (1u << (kHorizontalShift - 1))) >> kHorizontalShift);
  }
  // The weight is the lower row's share, and the upper row gets 16384 - weight. For 9600, 9600
  // with weight 4096: 157286400 + 2^19 >> 20 = 150.
  static T Vertical(Buffer upper, Buffer lower, int16_t weight) {
    const uint32_t w = uint32_t(weight);
    const uint32_t sum = uint32_t(upper) * (16384u - w) + uint32_t(lower) * w;
    return static_cast<T>((sum + (1u << (kVerticalShift - 1))) >> kVerticalShift);
  }
  static const int16_t* ColumnWeight(const void* table, int32_t j) { return static_cast<const int16_t*>(table) + 2 * j; }
  static int16_t RowWeight(const void* table, int32_t i) { return static_cast<const int16_t*>(table)[i]; }
};

template <>
struct CLinearArithmetic<float> {
  using Buffer = float;
  // The single column weight is the right pixel's share.
  static float Horizontal(float left, float right, const float* f) { return left + (right - left) * *f; }
  static float Vertical(float upper, float lower, float a) { return a * lower + (1.0f - a) * upper; }
  static const float* ColumnWeight(const void* table, int32_t j) { return static_cast<const float*>(table) + j; }
  static float RowWeight(const void* table, int32_t i) { return static_cast<const float*>(table)[i]; }
};

template <typename T, PixelForm F>
struct CLinearKernel {
  static void Run(const KernelArgs& a) {
    using Math = CLinearArithmetic<T>;
    using Buffer = typename Math::Buffer;
    constexpr int V = kValuesPerPixel<F>;
    const T* origin = static_cast<const T*>(a.origin);
    const ptrdiff_t stride = PixelStride<F>(a);
    const int32_t width = a.width;

    // Fills one buffer with V values per pixel, packed regardless of stride. The right neighbour
    // lies one stride further on, and colTable never names the last source column, so it stays
    // inside the row.
    auto interpolate = [&](void* buffer, ptrdiff_t row) {
      Buffer* out = static_cast<Buffer*>(buffer);
      const T* src = origin + row;
      for (int32_t j = 0; j < width; ++j) {
        const T* p = src + a.colTable[j];
        const auto* w = Math::ColumnWeight(a.colWeights, j);
        for (int c = 0; c < V; ++c) out[V * j + c] = Math::Horizontal(p[c], p[c + stride], w);
      }
    };

    // With two buffers, consecutive destination rows that share source rows, as in upscaling,
    // reuse rows already interpolated instead of recomputing them.
    CRowRing<2> ring(a.rowBuffers);
    T* dst = static_cast<T*>(a.dst);
    for (int32_t i = 0; i < a.height; ++i, dst += a.dstStep) {
      const ptrdiff_t r = a.rowTable[i];
      // The lower row is one source step below. rowTable never names the last source row, so r +
      // srcStep is still inside the source.
      const ptrdiff_t rows[2] = {r, r + a.srcStep};
      void* held[2];
      ring.Load(rows, interpolate, held);
      const Buffer* upper = static_cast<const Buffer*>(held[0]);
      const Buffer* lower = static_cast<const Buffer*>(held[1]);
      const auto weight = Math::RowWeight(a.rowWeights, i);
      for (int32_t j = 0; j < width; ++j) {
        for (int c = 0; c < V; ++c) {
          const int e = V * j + c;
          dst[j * stride + c] = Math::Vertical(upper[e], lower[e], weight);
        }
      }
    }
  }
};

}  // namespace

// Order must match the kKernel constants: interleaved at 0, one element at 3, four elements at 6,
// each as 8u, 16u, 32f. Interleaved nearest always runs kThree, so layout 4 gets its own entries.
const ResizeKernel kNearestKernels[9] = {
    NearestEntry8u<PixelForm::kThree>, NearestEntry16u<PixelForm::kThree>, NearestEntry32f<PixelForm::kThree>,
    NearestEntry8u<PixelForm::kOne>,   NearestEntry16u<PixelForm::kOne>,   NearestEntry32f<PixelForm::kOne>,
    NearestEntry8u<PixelForm::kFour>,  NearestEntry16u<PixelForm::kFour>,  NearestEntry32f<PixelForm::kFour>};

// Fills slots 9 to 14. The interleaved entries choose kFour or kThree from the layout at call
// time.
const ResizeKernel kLinearKernels[6] = ZARN_KERNEL_GROUP(CLinearKernel);

}  // namespace image_resize
