// Super-sampling workers: add the source rows a destination row covers into one row of sums, combine the
// sums of every box column by column, scale and store.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "image_resize/aligned_buffer.h"
#include "super_sample_internal.h"
#include "variants.h"

namespace image_resize {
namespace {

template <typename T>
const T* RowAt(const T* src, int32_t step, int64_t row) {
  return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(src) + row * step);
}

// Elements from one pixel to the next, for P processed channels.
template <int P>
int32_t PixelStride(int32_t channels) {
  return P == 1 ? 1 : P == 4 ? 4 : channels;
}

template <typename T, int P, typename Sum>
void AddRowsGeneric(const T* src, int32_t srcStep, int32_t width, int32_t rows, Sum* sums, int32_t stride) {
  for (int32_t r = 0; r < rows; ++r) {
    const T* row = RowAt(src, srcStep, r);
    for (int32_t x = 0; x < width; ++x) {
      for (int c = 0; c < P; ++c) {
        const int64_t slot = int64_t{x} * stride + c;
        if constexpr (std::is_same_v<Sum, float>) {
          sums[slot] = static_cast<float>(static_cast<double>(sums[slot]) + static_cast<double>(row[slot]));
        } else {
          sums[slot] += row[slot];
        }
      }
    }
  }
}

// A source row times a weight into float sums: the product and the addition in double, rounded once.
template <typename T, int P>
void AddWeightedRow(const T* row, int32_t width, int32_t stride, double weight, float* sums) {
  for (int32_t x = 0; x < width; ++x) {
    for (int c = 0; c < P; ++c) {
      const int64_t slot = int64_t{x} * stride + c;
      sums[slot] = static_cast<float>(static_cast<double>(sums[slot]) + static_cast<double>(row[slot]) * weight);
    }
  }
}

// value x scale + 0.5 truncated, low bits kept; floats rounded once. Out-of-range values (only from a
// factor outside (0, 1]) saturate instead of overflowing the conversion.
template <typename T>
T StoreScaled(double value, double scale) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(value * scale);
  } else {
    const double r = value * scale + 0.5;
    uint32_t u = 0;
    if (r >= 4294967295.0) u = std::numeric_limits<uint32_t>::max();
    else if (r > 0) u = static_cast<uint32_t>(r);
    return static_cast<T>(u);
  }
}

// The parts of one box along the row: a leading slot with weight `lead` (0: none), whole slots
// [first, first + count), and a trailing slot `tail` with weight `tailWeight` (0: none).
struct BoxSpan {
  double lead;
  int64_t leadSlot;
  int64_t first;
  int64_t count;
  int64_t tailSlot;
  double tailWeight;
};

template <typename T, int P>
ImageStatus SuperSampleGeneric(const void* srcArg, void* dstArg, int32_t srcStep, int32_t dstStep, int32_t srcCols,
                               int32_t srcRows, int32_t dstWidth, int32_t dstHeight, double xRatio, double yRatio,
                               double scale, int32_t channels, int32_t mode) {
  if (mode < kSuperSampleWholeXWholeY || mode > kSuperSamplePartXPartY) return kImageOk;
  // Fewer than three elements per pixel cannot hold the three channels this worker writes.
  if (P == 3 && channels > 0 && channels < 3) return kImageSizeError;
  const T* src = static_cast<const T*>(srcArg);
  T* dst = static_cast<T*>(dstArg);
  const int32_t stride = PixelStride<P>(channels);
  const int64_t slots = int64_t{srcCols} * stride;
  const double ixReal = std::floor(xRatio), iyReal = std::floor(yRatio);
  const int64_t ix = static_cast<int64_t>(ixReal), iy = static_cast<int64_t>(iyReal);
  const double fx = xRatio - ixReal, fy = yRatio - iyReal;
  constexpr bool kFloat = std::is_same_v<T, float>;
  const bool integerSums = mode == kSuperSampleWholeXWholeY && !kFloat;

  const int64_t bytes = slots * 4;
  if (slots <= 0 || bytes > std::numeric_limits<int32_t>::max()) return kImageMemoryError;
  void* buffer = mode == kSuperSampleWholeXWholeY ? static_cast<void*>(AlignedAlloc8u(static_cast<int32_t>(bytes)))
                                                  : static_cast<void*>(AlignedAlloc32f(static_cast<int32_t>(slots)));
  if (!buffer) return kImageMemoryError;
  uint32_t* intSums = static_cast<uint32_t*>(buffer);
  float* floatSums = static_cast<float*>(buffer);

  // Rows and slots past the available ones (only when the box is larger than the region) repeat the last.
  const int64_t lastRow = srcRows - 1;
  auto row = [&](int64_t r) { return RowAt(src, srcStep, r < lastRow ? r : lastRow); };
  auto slotOf = [&](int64_t s, int c) { return (s < srcCols ? s : srcCols - 1) * stride + c; };
  auto addWhole = [&](int64_t r) { AddWeightedRow<T, P>(row(r), srcCols, stride, 1.0, floatSums); };

  int64_t r = 0;      // next source row, from the region's top
  double fr = 0.0;    // part of row r that the previous destination row left over
  int64_t p = 0;      // column pass: the slot the previous value used in part
  double fc = 0.0;
  for (int32_t y = 0; y < dstHeight; ++y, dst = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(dst) + dstStep)) {
    kZeroFillVariants[0](buffer, static_cast<int32_t>(bytes));
    if (mode == kSuperSampleWholeXWholeY) {
      const int64_t available = r >= srcRows ? 0 : std::min<int64_t>(iy, srcRows - r);
      auto addRows = [&](const T* from, int32_t step, int64_t count) {
        if (count <= 0) return;
        if constexpr (kFloat) AddRowsGeneric<T, P>(from, step, srcCols, static_cast<int32_t>(count), floatSums, stride);
        else AddRowsGeneric<T, P>(from, step, srcCols, static_cast<int32_t>(count), intSums, stride);
      };
      addRows(row(r), srcStep, available);
      addRows(row(lastRow), 0, iy - available);
      r += iy;
    } else if (mode == kSuperSamplePartXWholeY) {
      for (int64_t n = 0; n < iy; ++n) addWhole(r++);
    } else if (y == 0) {
      for (int64_t n = 0; n < iy; ++n) addWhole(r++);
      AddWeightedRow<T, P>(row(r), srcCols, stride, fy, floatSums);
      fr = fy;
    } else {
      const double w = 1.0 - fr;
      const double n = std::floor(yRatio - w + kPartTolerance);
      fr = yRatio - w - n;
      if (w > kPartTolerance) AddWeightedRow<T, P>(row(r), srcCols, stride, w, floatSums);
      ++r;
      for (int64_t k = 0; k < static_cast<int64_t>(n); ++k) addWhole(r++);
      if (fr > kPartTolerance) AddWeightedRow<T, P>(row(r), srcCols, stride, fr, floatSums);
    }

    for (int32_t j = 0; j < dstWidth; ++j) {
      BoxSpan box{0.0, 0, int64_t{j} * ix, ix, 0, 0.0};
      if (mode == kSuperSamplePartXWholeY || mode == kSuperSamplePartXPartY) {
        if (j == 0) {
          box = {0.0, 0, 0, ix, ix, fx};
          p = ix;
          fc = fx;
        } else {
          const double lead = 1.0 - fc;
          const double last = std::floor(xRatio - lead + kPartTolerance);
          fc = xRatio - lead - last;
          const int64_t count = last > 0 ? static_cast<int64_t>(last) : 0;
          box = {lead > kPartTolerance ? lead : 0.0, p, p + 1, count, 0, 0.0};
          p += static_cast<int64_t>(last) + 1;
          if (fc > kPartTolerance) {
            box.tailSlot = p;
            box.tailWeight = fc;
          }
        }
      }
      for (int c = 0; c < P; ++c) {
        double value;
        if (integerSums) {
          uint64_t sum = 0;  // 64 bits: a box of many 32-bit slot sums must not wrap
          for (int64_t s = box.first; s < box.first + box.count; ++s) sum += intSums[slotOf(s, c)];
          value = static_cast<double>(sum);
        } else {
          double sum = 0.0;
          if (box.lead != 0.0) sum += static_cast<double>(floatSums[slotOf(box.leadSlot, c)]) * box.lead;
          for (int64_t s = box.first; s < box.first + box.count; ++s) sum += floatSums[slotOf(s, c)];
          if (box.tailWeight != 0.0) sum += static_cast<double>(floatSums[slotOf(box.tailSlot, c)]) * box.tailWeight;
          value = static_cast<float>(sum);
        }
        dst[int64_t{j} * stride + c] = StoreScaled<T>(value, scale);
      }
    }
  }
  AlignedFree(buffer);
  return kImageOk;
}

}  // namespace

#define ZARN_ROW_ADDER(name, T, Sum, P, stride)                                                     \
  void name(const T* src, int32_t srcStep, int32_t width, int32_t rows, Sum* sums) {               \
    AddRowsGeneric<T, P>(src, srcStep, width, rows, sums, stride);                                \
  }
ZARN_ROW_ADDER(AddRows8uC1, uint8_t, uint32_t, 1, 1)
ZARN_ROW_ADDER(AddRows8uAC4, uint8_t, uint32_t, 4, 4)
ZARN_ROW_ADDER(AddRows16uC1, uint16_t, uint32_t, 1, 1)
ZARN_ROW_ADDER(AddRows16uAC4, uint16_t, uint32_t, 4, 4)
ZARN_ROW_ADDER(AddRows32fC1, float, float, 1, 1)
ZARN_ROW_ADDER(AddRows32fAC4, float, float, 4, 4)
#undef ZARN_ROW_ADDER

void AddRows8uC3(const uint8_t* src, int32_t srcStep, int32_t width, int32_t rows, uint32_t* sums, int32_t channels) {
  AddRowsGeneric<uint8_t, 3>(src, srcStep, width, rows, sums, channels);
}
void AddRows16uC3(const uint16_t* src, int32_t srcStep, int32_t width, int32_t rows, uint32_t* sums,
                  int32_t channels) {
  AddRowsGeneric<uint16_t, 3>(src, srcStep, width, rows, sums, channels);
}
void AddRows32fC3(const float* src, int32_t srcStep, int32_t width, int32_t rows, float* sums, int32_t channels) {
  AddRowsGeneric<float, 3>(src, srcStep, width, rows, sums, channels);
}

constexpr SuperSampleWorkerTable kGenericWorkers = {
    {{SuperSampleGeneric<uint8_t, 1>, SuperSampleGeneric<uint8_t, 3>, SuperSampleGeneric<uint8_t, 4>},
     {SuperSampleGeneric<uint16_t, 1>, SuperSampleGeneric<uint16_t, 3>, SuperSampleGeneric<uint16_t, 4>},
     {SuperSampleGeneric<float, 1>, SuperSampleGeneric<float, 3>, SuperSampleGeneric<float, 4>}}};

const SuperSampleWorkerTable kSuperSampleWorkers[4] = {kGenericWorkers, kGenericWorkers, kGenericWorkers,
                                                       kGenericWorkers};

}  // namespace image_resize
