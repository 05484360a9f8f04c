// Cubic and Lanczos interpolation: a weighted sum over several source pixels per axis, done as a horizontal
// pass per source row into float row buffers and a vertical pass per destination row.
#include <type_traits>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "lanczos.h"
#include "pixel_form.h"
#include "row_ring.h"

namespace image_resize {
namespace {

// Cubic: the column and row tables already name pixels whose four taps k - 1 ... k + 2 lie inside the source.
struct CubicTaps {
  static constexpr int kCount = 4;
  static constexpr int kFirst = -1;
  static constexpr bool kClampToSource = false;
};

// Lanczos: taps k - 2 ... k + 3, those outside the source replaced by its edge pixel.
struct LanczosTaps {
  static constexpr int kCount = kLanczosTaps;
  static constexpr int kFirst = -2;
  static constexpr bool kClampToSource = true;
};

// The row buffers hold unrounded floats; integer results are rounded and clamped once, in the vertical pass.
template <typename Taps>
struct CSeparable {
  template <typename T, PixelForm F>
  struct CKernel {
    static void Run(const KernelArgs& a) {
      constexpr int N = Taps::kCount;
      constexpr int V = kValuesPerPixel<F>;
      const T* origin = static_cast<const T*>(a.origin);
      const ptrdiff_t stride = PixelStride<F>(a);
      const float* colWeights = static_cast<const float*>(a.colWeights);
      const float* rowWeights = static_cast<const float*>(a.rowWeights);
      const int32_t width = a.width;
      // Offset of tap m around the table's offset: k + first + m, kept inside the source when asked.
      auto tap = [](ptrdiff_t offset, ptrdiff_t unit, int m, int32_t before, int32_t available) {
        if constexpr (Taps::kClampToSource) {
          ptrdiff_t index = (unit ? offset / unit : 0) + Taps::kFirst + m;
          if (index < -before) index = -before;
          if (index >= available) index = available - 1;
          return index * unit;
        } else {
          return offset + (Taps::kFirst + m) * unit;
        }
      };

      // Packed 8-bit pixels of three or four channels whose taps lie in one 16-byte load inside the source
      // row take the vector path; it performs the same single-precision operations in the same order.
      constexpr bool kVectorTaps = std::is_same_v<T, uint8_t> && !Taps::kClampToSource && F != PixelForm::kOne;
      const bool packed = stride == V;
      const ptrdiff_t rowEnd = ptrdiff_t{a.colsAvailable} * stride;  // elements right of the region's left edge

      auto interpolate = [&](void* buffer, ptrdiff_t row) {
        float* __restrict out = static_cast<float*>(buffer);
        const T* src = origin + row;
        for (int32_t j = 0; j < width; ++j, out += V) {
          const float* w = colWeights + N * j;
#if defined(__x86_64__)
          if constexpr (kVectorTaps) {
            const ptrdiff_t first = a.colTable[j] + Taps::kFirst * stride;
            if (packed && first + 16 <= rowEnd) {
              const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + first));
              static_assert(N == 4, "one load holds the four taps of a cubic");
              __m128i tapBytes[4];
              tapBytes[0] = bytes;
              if constexpr (V == 3) {
                tapBytes[1] = _mm_srli_si128(bytes, 3);
                tapBytes[2] = _mm_srli_si128(bytes, 6);
                tapBytes[3] = _mm_srli_si128(bytes, 9);
              } else {
                tapBytes[1] = _mm_srli_si128(bytes, 4);
                tapBytes[2] = _mm_srli_si128(bytes, 8);
                tapBytes[3] = _mm_srli_si128(bytes, 12);
              }
              const __m128i zero = _mm_setzero_si128();
              __m128 v = _mm_setzero_ps();
              for (int m = 0; m < 4; ++m) {
                const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(tapBytes[m], zero), zero);
                v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(w[m]), _mm_cvtepi32_ps(lanes)));
              }
              _mm_storeu_ps(out, v);  // a fourth value lands in the next pixel's place or the row's slack
              continue;
            }
          }
#endif
          const T* taps[N];
          for (int m = 0; m < N; ++m) taps[m] = src + tap(a.colTable[j], stride, m, a.regionX, a.colsAvailable);
          for (int c = 0; c < V; ++c) {
            float v = 0.0f;
            for (int m = 0; m < N; ++m) v += w[m] * static_cast<float>(taps[m][c]);
            out[c] = v;
          }
        }
      };

      CRowRing<N> ring(a.rowBuffers);
      T* dst = static_cast<T*>(a.dst);
      const ptrdiff_t s = a.srcStep;
      for (int32_t i = 0; i < a.height; ++i, dst += a.dstStep) {
        ptrdiff_t rows[N];
        for (int m = 0; m < N; ++m) rows[m] = tap(a.rowTable[i], s, m, a.regionY, a.rowsAvailable);
        void* held[N];
        ring.Load(rows, interpolate, held);
        const float* w = rowWeights + N * i;
        const float* b[N];
        for (int m = 0; m < N; ++m) b[m] = static_cast<const float*>(held[m]);
        auto value = [&](int64_t e) {
          float v = 0.0f;
          for (int m = 0; m < N; ++m) v += w[m] * b[m][e];
          return v;
        };
        if (stride == V) {  // pixels packed: the row is one run of values
          const int64_t n = int64_t{width} * V;
          for (int64_t e = 0; e < n; ++e) dst[e] = StoreResult<T>(value(e));
        } else {
          for (int32_t j = 0; j < width; ++j)
            for (int c = 0; c < V; ++c) dst[j * stride + c] = StoreResult<T>(value(V * j + c));
        }
      }
    }
  };
};

template <typename T, PixelForm F>
using CCubicKernel = CSeparable<CubicTaps>::CKernel<T, F>;
template <typename T, PixelForm F>
using CLanczosKernel = CSeparable<LanczosTaps>::CKernel<T, F>;

}  // namespace

const ResizeKernel kCubicKernels[6] = ZARN_KERNEL_GROUP(CCubicKernel);
const ResizeKernel kLanczosKernels[6] = ZARN_KERNEL_GROUP(CLanczosKernel);

}  // namespace image_resize
