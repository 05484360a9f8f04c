// Cubic and Lanczos interpolation: a weighted sum over several source pixels per axis, done as a horizontal
// pass per source row into float row buffers and a vertical pass per destination row.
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

      auto interpolate = [&](void* buffer, ptrdiff_t row) {
        float* __restrict out = static_cast<float*>(buffer);
        const T* src = origin + row;
        for (int32_t j = 0; j < width; ++j, out += V) {
          const float* w = colWeights + N * j;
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
