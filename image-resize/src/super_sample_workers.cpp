// Super-sampling workers: add the source rows a destination row covers into one row of sums, combine the
// sums of every box column by column, scale and store. Variant 0 keeps double precision through each
// combination; variants 1 to 3 round to float at every step and use vector registers (super_sample_simd.h).
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "image_resize/aligned_buffer.h"
#include "super_sample_internal.h"
#include "super_sample_simd.h"
#include "variants.h"

namespace image_resize {
namespace {

// Elements from one pixel to the next, for P processed channels.
template <int P>
int32_t PixelStride(int32_t channels) {
  return P == 1 ? 1 : P == 4 ? 4 : channels;
}

// The parts of one box along the row: a leading slot with weight `lead` (0: none), whole slots
// [first, first + count), and a trailing slot with weight `tailWeight` (0: none).
struct BoxSpan {
  double lead;
  int64_t leadSlot;
  int64_t first;
  int64_t count;
  int64_t tailSlot;
  double tailWeight;
};

// Steps through the boxes of one destination row, carrying the shared column's fraction from box to box.
class CBoxWalker {
 public:
  CBoxWalker(double xRatio, int32_t mode) : m_ratio(xRatio), m_whole(std::floor(xRatio)), m_mode(mode) {}

  BoxSpan Next(int32_t j) {
    const int64_t ix = static_cast<int64_t>(m_whole);
    if (m_mode == kSuperSampleWholeXWholeY || m_mode == kSuperSampleWholeXPartY) return {0.0, 0, j * ix, ix, 0, 0.0};
    if (j == 0) {
      m_slot = ix;
      m_part = m_ratio - m_whole;
      return {0.0, 0, 0, ix, ix, m_part};
    }
    const double lead = 1.0 - m_part;
    const double last = std::floor(m_ratio - lead + kPartTolerance);
    m_part = m_ratio - lead - last;
    BoxSpan box{lead > kPartTolerance ? lead : 0.0, m_slot, m_slot + 1, last > 0 ? static_cast<int64_t>(last) : 0, 0,
                0.0};
    m_slot += static_cast<int64_t>(last) + 1;
    if (m_part > kPartTolerance) {
      box.tailSlot = m_slot;
      box.tailWeight = m_part;
    }
    return box;
  }

 private:
  double m_ratio;
  double m_whole;
  int32_t m_mode;
  int64_t m_slot = 0;    // the slot the previous box used in part
  double m_part = 0.0;   // its part left for the next box
};

template <typename T, int P, int V>
ImageStatus SuperSampleWorker(const void* srcArg, void* dstArg, int32_t srcStep, int32_t dstStep, int32_t srcCols,
                              int32_t srcRows, int32_t dstWidth, int32_t dstHeight, double xRatio, double yRatio,
                              double scale, int32_t channels, int32_t mode) {
  if (mode < kSuperSampleWholeXWholeY || mode > kSuperSamplePartXPartY) return kImageOk;
  // Fewer than three elements per pixel cannot hold the three channels this worker writes.
  if (P == 3 && channels > 0 && channels < 3) return kImageSizeError;
  const T* src = static_cast<const T*>(srcArg);
  T* dst = static_cast<T*>(dstArg);
  const int32_t stride = PixelStride<P>(channels);
  const int64_t slots = int64_t{srcCols} * stride;
  const double iyReal = std::floor(yRatio);
  const int64_t iy = static_cast<int64_t>(iyReal);
  const double fy = yRatio - iyReal;
  constexpr bool kFloat = std::is_same_v<T, float>;
  const bool integerSums = mode == kSuperSampleWholeXWholeY && !kFloat;

  const int64_t bytes = slots * 4;
  if (slots <= 0 || bytes > std::numeric_limits<int32_t>::max()) return kImageMemoryError;
  void* buffer = mode == kSuperSampleWholeXWholeY ? static_cast<void*>(AlignedAlloc8u(static_cast<int32_t>(bytes)))
                                                  : static_cast<void*>(AlignedAlloc32f(static_cast<int32_t>(slots)));
  if (!buffer) return kImageMemoryError;
  uint32_t* intSums = static_cast<uint32_t*>(buffer);
  float* floatSums = static_cast<float*>(buffer);
  const CSuperSampleMath<T, P, V> math{stride, srcCols};

  // Rows and slots past the available ones (only when the box is larger than the region) repeat the last.
  const int64_t lastRow = srcRows - 1;
  auto row = [&](int64_t r) {
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(src) + std::min(r, lastRow) * srcStep);
  };
  auto slotOf = [&](int64_t s, int c) { return (s < srcCols ? s : srcCols - 1) * stride + c; };

  int64_t r = 0;      // next source row, from the region's top
  double fr = 0.0;    // part of row r that the previous destination row left over
  for (int32_t y = 0; y < dstHeight; ++y, dst = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(dst) + dstStep)) {
    kZeroFillVariants[V](buffer, static_cast<int32_t>(bytes));
    if (mode == kSuperSampleWholeXWholeY) {
      const int64_t available = r >= srcRows ? 0 : std::min<int64_t>(iy, srcRows - r);
      math.AddRows(row(r), srcStep, available, buffer);
      math.AddRows(row(lastRow), 0, iy - available, buffer);
      r += iy;
    } else if (mode == kSuperSamplePartXWholeY) {
      for (int64_t n = 0; n < iy; ++n) math.AddWeightedRow(row(r++), 1.0, floatSums);
    } else if (y == 0) {
      for (int64_t n = 0; n < iy; ++n) math.AddWeightedRow(row(r++), 1.0, floatSums);
      math.AddWeightedRow(row(r), fy, floatSums);
      fr = fy;
    } else {
      const double w = 1.0 - fr;
      const double n = std::floor(yRatio - w + kPartTolerance);
      fr = yRatio - w - n;
      if (w > kPartTolerance) math.AddWeightedRow(row(r), w, floatSums);
      ++r;
      for (int64_t k = 0; k < static_cast<int64_t>(n); ++k) math.AddWeightedRow(row(r++), 1.0, floatSums);
      if (fr > kPartTolerance) math.AddWeightedRow(row(r), fr, floatSums);
    }

    CBoxWalker boxes(xRatio, mode);
    const CStoreRule<T, P, V> store(dst, dstWidth, scale);
    for (int32_t j = 0; j < dstWidth; ++j) {
      const BoxSpan box = boxes.Next(j);
      const bool contiguous = box.first + box.count <= srcCols;
      for (int c = 0; c < P; ++c) {
        T* out = dst + int64_t{j} * stride + c;
        if (integerSums) {
          uint64_t sum = 0;  // 64 bits: a box of many 32-bit slot sums must not wrap
          for (int64_t s = box.first; s < box.first + box.count; ++s) sum += intSums[slotOf(s, c)];
          *out = store.Apply(out, static_cast<double>(sum));
          continue;
        }
        typename CSuperSampleMath<T, P, V>::Accumulator acc{};
        if (box.lead != 0.0) math.AddTerm(acc, floatSums[slotOf(box.leadSlot, c)], box.lead);
        if (contiguous) {
          math.AddRun(acc, floatSums + box.first * stride + c, box.count);
        } else {
          for (int64_t s = box.first; s < box.first + box.count; ++s) math.AddSlot(acc, floatSums[slotOf(s, c)]);
        }
        if (box.tailWeight != 0.0) math.AddTerm(acc, floatSums[slotOf(box.tailSlot, c)], box.tailWeight);
        *out = store.Apply(out, static_cast<float>(acc));  // the combination rounded to float once
      }
    }
  }
  AlignedFree(buffer);
  return kImageOk;
}

template <int V>
constexpr SuperSampleWorkerTable WorkersOf() {
  return {{{SuperSampleWorker<uint8_t, 1, V>, SuperSampleWorker<uint8_t, 3, V>, SuperSampleWorker<uint8_t, 4, V>},
           {SuperSampleWorker<uint16_t, 1, V>, SuperSampleWorker<uint16_t, 3, V>, SuperSampleWorker<uint16_t, 4, V>},
           {SuperSampleWorker<float, 1, V>, SuperSampleWorker<float, 3, V>, SuperSampleWorker<float, 4, V>}}};
}

}  // namespace

#define ZARN_ROW_ADDER(name, T, Sum, P)                                                              \
  void name(const T* src, int32_t srcStep, int32_t width, int32_t rows, Sum* sums) {                \
    CSuperSampleMath<T, P, 0>{P, width}.AddRows(src, srcStep, rows, sums);                           \
  }
ZARN_ROW_ADDER(AddRows8uC1, uint8_t, uint32_t, 1)
ZARN_ROW_ADDER(AddRows8uAC4, uint8_t, uint32_t, 4)
ZARN_ROW_ADDER(AddRows16uC1, uint16_t, uint32_t, 1)
ZARN_ROW_ADDER(AddRows16uAC4, uint16_t, uint32_t, 4)
ZARN_ROW_ADDER(AddRows32fC1, float, float, 1)
ZARN_ROW_ADDER(AddRows32fAC4, float, float, 4)
#undef ZARN_ROW_ADDER

void AddRows8uC3(const uint8_t* src, int32_t srcStep, int32_t width, int32_t rows, uint32_t* sums, int32_t channels) {
  CSuperSampleMath<uint8_t, 3, 0>{channels, width}.AddRows(src, srcStep, rows, sums);
}
void AddRows16uC3(const uint16_t* src, int32_t srcStep, int32_t width, int32_t rows, uint32_t* sums,
                  int32_t channels) {
  CSuperSampleMath<uint16_t, 3, 0>{channels, width}.AddRows(src, srcStep, rows, sums);
}
void AddRows32fC3(const float* src, int32_t srcStep, int32_t width, int32_t rows, float* sums, int32_t channels) {
  CSuperSampleMath<float, 3, 0>{channels, width}.AddRows(src, srcStep, rows, sums);
}

#if defined(__x86_64__)
const SuperSampleWorkerTable kSuperSampleWorkers[4] = {WorkersOf<0>(), WorkersOf<1>(), WorkersOf<2>(), WorkersOf<3>()};
#else
const SuperSampleWorkerTable kSuperSampleWorkers[4] = {WorkersOf<0>(), WorkersOf<0>(), WorkersOf<0>(), WorkersOf<0>()};
#endif

}  // namespace image_resize
