// Variants 1 to 3 of the super-sampling workers against a scalar model of their order of rounding: every
// weighted term and every combination step rounded to float, one-channel runs of 11 or more whole slots in
// four partial sums, float one- and four-channel rows with a single-precision weight over their 16-byte
// aligned groups of eight, and (variants 2 and 3) the last width mod 16 columns of a one-channel float row
// summed in double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "image_resize/super_sample.h"
#include "variants.h"

namespace {

// Elements before the first 16-byte boundary, for 4-byte elements starting at address a.
int64_t Head16(uintptr_t a) { return static_cast<int64_t>((16 - a % 16) % 16 / 4); }

// srcCols is the row width the worker sums, scale the product of the factors, and mode has bit 1
// set for a fractional x ratio and bit 0 for a fractional y ratio, so 0 means both ratios are
// whole.
struct Params {
  int srcCols, srcRows, dstWidth, dstHeight;
  double xRatio, yRatio, scale;
  int channels, mode;
};

// Recomputes one variant's output in scalar code: for each destination row it gathers weighted
// source rows into float sums per slot, then collapses each box of columns, scales and stores,
// rounding to float or keeping double exactly where the worker does. P is the number of elements
// processed per pixel, stride the number per pixel in memory.
template <typename T, int P>
void Model(int variant, const T* src, int srcStep, T* dst, int dstStep, const Params& q) {
  constexpr bool kFloat = std::is_same_v<T, float>;
  const int stride = P == 1 ? 1 : P == 4 ? 4 : q.channels;
  const int64_t slots = int64_t{q.srcCols} * stride;
  std::vector<float> sums(slots);  // the row buffer is 32-byte aligned: slot s sits at 4 s mod 16
  // Exact integer column sums, used only for integer elements when both ratios are whole.
  std::vector<uint64_t> whole(slots);
  // ix and iy are the whole parts of the ratios, fx and fy the fractions; e absorbs floating error
  // so that a value just under an integer is not floored down.
  const int ix = static_cast<int>(std::floor(q.xRatio)), iy = static_cast<int>(std::floor(q.yRatio));
  const double fx = q.xRatio - ix, fy = q.yRatio - iy, e = 1e-7;
  auto row = [&](int r) { return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(src) + int64_t{r} * srcStep); };
  // Slots past the first P of a pixel, such as the fourth of a three-of-four pixel, are never
  // summed.
  auto processed = [&](int64_t s) { return s % stride < P; };
  auto addRow = [&](int r, double w) {
    const T* x = row(r);
    const int64_t n = int64_t{q.srcCols} * P;
    // Float rows with P of 1 or 4 and at least 11 values take the first multiple of eight as a
    // float weight times a float value; the rest round the double product once. With 30 values the
    // split is at 24.
    const int64_t vectorEnd = kFloat && P != 3 && n >= 11 ? n / 8 * 8 : 0;
    for (int64_t s = 0; s < slots; ++s) {
      if (!processed(s)) continue;
      const float term = s < vectorEnd ? static_cast<float>(w) * static_cast<float>(x[s]) : static_cast<float>(x[s] * w);
      sums[s] = sums[s] + term;
    }
  };
  // r is the next source row to read, and fr is the share of row r already taken by the previous
  // destination row.
  int r = 0;
  double fr = 0;
  for (int y = 0; y < q.dstHeight; ++y) {
    std::fill(sums.begin(), sums.end(), 0.0f);
    std::fill(whole.begin(), whole.end(), 0);
    if (q.mode == 0) {
      // For variants 2 and 3 with one float channel, columns past the last multiple of 16 are
      // summed in double and rounded once; with 40 columns these are columns 32 to 39.
      const int64_t vectorCols = variant >= 2 && kFloat && P == 1 ? q.srcCols / 16 * 16 : slots;
      for (int64_t s = 0; s < slots; ++s) {
        if (!processed(s)) continue;
        double total = 0;
        for (int k = 0; k < iy; ++k) {
          if (!kFloat) whole[s] += row(r + k)[s];
          else if (s < vectorCols) sums[s] += row(r + k)[s];
          else total += row(r + k)[s];
        }
        if (kFloat && s >= vectorCols) sums[s] = static_cast<float>(total);
      }
      r += iy;
    } else if (q.mode == 2) {
      for (int k = 0; k < iy; ++k) addRow(r++, 1.0);
    } else if (y == 0) {
      for (int k = 0; k < iy; ++k) addRow(r++, 1.0);
      addRow(r, fy);
      fr = fy;
    } else {
      // The rest of row r, then whole rows, then a new fraction. Continuing ratio 2.5 from fr 0.5:
      // w 0.5 on row 2, n 2 for rows 3 and 4, fr 0; on the next row, w 1 on row 5, n 1 for row 6
      // and fr 0.5 on row 7.
      const double w = 1 - fr, n = std::floor(q.yRatio - w + e);
      fr = q.yRatio - w - n;
      if (w > e) addRow(r, w);
      ++r;
      for (int k = 0; k < n; ++k) addRow(r++, 1.0);
      if (fr > e) addRow(r, fr);
    }
    T* out = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(dst) + int64_t{y} * dstStep);
    const int64_t outValues = int64_t{q.dstWidth} * P;
    // Float rows with P other than 3 and at least 11 output values are stored from the first
    // 16-byte aligned value in groups of eight, scaled in float; values before and after them are
    // scaled in double. At an address 8 past a boundary with 30 values, storeBegin is 2 and
    // storeEnd is 26.
    const bool vectorStore = kFloat && P != 3 && outValues >= 11;
    const int64_t storeBegin = vectorStore ? Head16(reinterpret_cast<uintptr_t>(out)) : 0;
    const int64_t storeEnd = vectorStore ? storeBegin + (outValues - storeBegin) / 8 * 8 : 0;
    // p is the column shared by the current box and the next, and fc is the share of it that the
    // current box took.
    int64_t p = 0;
    double fc = 0;
    for (int j = 0; j < q.dstWidth; ++j) {
      double lead = 0, tail = 0;
      // With a whole x ratio, box j is columns j ix to j ix + ix - 1, with no partial columns.
      int64_t first = int64_t{j} * ix, count = ix, leadSlot = 0;
      if (q.mode >= 2) {
        // A fractional x ratio walks the columns as the rows are walked. At 2.5, box 0 is columns
        // 0 and 1 plus half of column 2; box 1 is the other half of column 2 plus columns 3 and 4,
        // leaving p at 5 and no tail.
        if (j == 0) {
          first = 0;
          tail = fx;
          p = ix;
          fc = fx;
        } else {
          const double S = 1 - fc, last = std::floor(q.xRatio - S + e);
          fc = q.xRatio - S - last;
          lead = S > e ? S : 0;
          leadSlot = p;
          first = p + 1;
          count = last > 0 ? static_cast<int64_t>(last) : 0;
          p += static_cast<int64_t>(last) + 1;
          tail = fc > e ? fc : 0;
        }
      }
      for (int c = 0; c < P; ++c) {
        T& o = out[int64_t{j} * stride + c];
        // Whole ratios with integer elements: the exact sum times the scale, plus 0.5, truncated.
        if (q.mode == 0 && !kFloat) {
          uint64_t sum = 0;
          for (int64_t s = first; s < first + count; ++s) sum += whole[s * stride + c];
          o = static_cast<T>(static_cast<uint32_t>(sum * q.scale + 0.5));
          continue;
        }
        float acc = 0;
        if (lead != 0) acc += static_cast<float>(sums[leadSlot * stride + c] * lead);
        // One-channel runs of 11 or more: single adds until the slot index is a multiple of 4,
        // then eight at a time into four lanes with the running total in lane 0, a
        // variant-specific combination, then the leftover adds.
        if (P == 1 && count >= 11) {
          int64_t i = 0;
          for (const int64_t h = (4 - first % 4) % 4; i < h; ++i) acc += sums[first + i];
          float part[4] = {acc, 0, 0, 0};
          for (; count - i >= 8; i += 8)
            for (int k = 0; k < 8; ++k) part[k % 4] += sums[first + i + k];
          // Float addition is not associative, so the pairing decides the last bits: variant 3
          // pairs lanes 0+1 and 2+3, the others 0+2 and 1+3.
          acc = variant == 3 ? (part[0] + part[1]) + (part[2] + part[3]) : (part[0] + part[2]) + (part[1] + part[3]);
          for (; i < count; ++i) acc += sums[first + i];
        } else {
          for (int64_t s = first; s < first + count; ++s) acc += sums[s * stride + c];
        }
        // The tail weight falls on column p, the column the next box starts with.
        if (tail != 0) acc += static_cast<float>(sums[p * stride + c] * tail);
        if constexpr (kFloat) {
          const int64_t at = int64_t{j} * P + c;
          // Inside the aligned groups the scale is applied in float; elsewhere it is applied in
          // double and rounded once.
          o = at >= storeBegin && at < storeEnd ? acc * static_cast<float>(q.scale) : static_cast<float>(acc * q.scale);
        } else {
          o = static_cast<T>(static_cast<uint32_t>(acc * q.scale + 0.5));
        }
      }
    }
  }
}

template <typename T, int P>
void CheckAgainstModel(int channels, uint32_t seed) {
  // Depth codes as the resize takes them: 0 for 8-bit, 1 for 16-bit, 2 for float.
  constexpr int kDepth = std::is_same_v<T, uint8_t> ? 0 : std::is_same_v<T, uint16_t> ? 1 : 2;
  const int layout = P == 1 ? 1 : P == 4 ? 4 : 3;
  // Elements per pixel in memory: channels for layout 3, which may be 3 or 4, otherwise P.
  const int n = P == 3 ? channels : P;
  std::mt19937 rng(seed);
  // Ratios 13.5, 16, 12 and 11.25 make runs of 11 or more columns, reaching the four-lane path;
  // the pair {1, 1} copies.
  const double factors[][2] = {{0.5, 1.0 / 3}, {0.5, 0.4}, {0.4, 0.5}, {0.35, 0.45}, {1 / 13.5, 0.3},
                               {1.0 / 16, 0.25}, {1.0 / 12, 0.7}, {0.7, 1.0 / 11.25}, {1.0, 1.0}};
  for (const auto& f : factors) {
    for (int round = 0; round < 3; ++round) {
      const int width = std::uniform_int_distribution<int>(10, 90)(rng), height = std::uniform_int_distribution<int>(5, 40)(rng);
      // Source rows get round extra elements of padding, which are also filled with random values.
      const int srcStep = static_cast<int>(sizeof(T)) * (n * width + round);
      std::vector<uint8_t> src(static_cast<size_t>(srcStep) * height);
      for (size_t i = 0; i + sizeof(T) <= src.size(); i += sizeof(T)) {
        T v;
        if constexpr (std::is_same_v<T, float>) v = std::uniform_real_distribution<float>(-1, 300)(rng);
        else v = static_cast<T>(rng());
        std::memcpy(&src[i], &v, sizeof v);
      }
      const int w = static_cast<int>(width * f[0] + 1e-7), h = static_cast<int>(height * f[1] + 1e-7);
      if (w < 1 || h < 1) continue;
      const double xRatio = 1 / f[0], yRatio = 1 / f[1];
      // The buffered row width as the model takes it: the columns that boxes up to w + 1 can
      // reach, capped at the width. Width 50 at ratio 2.5 gives w 20 and trunc(52.5) + 1 = 53, so
      // the result is 50.
      const int srcCols = static_cast<int>(std::min<double>(std::trunc(xRatio * (w + 1)) + 1, width));
      const Params q{srcCols, height, w, h, xRatio, yRatio, f[0] * f[1], channels,
                     (xRatio == std::trunc(xRatio) ? 0 : 2) + (yRatio == std::trunc(yRatio) ? 0 : 1)};
      // Destination rows get 1 + round elements of padding; the 0x5A fill must survive in both
      // buffers.
      const int dstStep = static_cast<int>(sizeof(T)) * (n * w + 1 + round);
      for (int variant = 1; variant < kCpuVariantCount; ++variant) {
        // Variants this CPU cannot run are skipped.
        if (!image_resize::VariantSupported(variant)) continue;
        for (const int offset : {0, 4}) {  // destination rows at other 16-byte phases
          std::vector<uint8_t> expected(static_cast<size_t>(dstStep) * h + 32, 0x5A), actual(expected);
          // Both buffers are aligned to 16 and shifted by the same offset, so Head16 sees the same
          // phase in the model as the worker does.
          uint8_t* base = expected.data() + (16 - reinterpret_cast<uintptr_t>(expected.data()) % 16) % 16 + offset;
          uint8_t* baseActual = actual.data() + (16 - reinterpret_cast<uintptr_t>(actual.data()) % 16) % 16 + offset;
          ASSERT_EQ(base - expected.data(), baseActual - actual.data());
          Model<T, P>(variant, reinterpret_cast<const T*>(src.data()), srcStep, reinterpret_cast<T*>(base), dstStep, q);
          ASSERT_EQ(SuperSampleResizeVariant(variant, src.data(), {width, height}, srcStep, {0, 0, width, height},
                                             baseActual, dstStep, {w, h}, f[0], f[1], channels, layout, kDepth, 0),
                    kImageOk);
          // Whole buffers, padding and margins included, must match byte for byte.
          ASSERT_EQ(expected, actual) << "variant " << variant << " factors " << f[0] << " " << f[1] << " width "
                                      << width << " offset " << offset;
        }
      }
    }
  }
}

TEST(SuperSampleVariants, OneChannelMatchesTheModel) {
  CheckAgainstModel<uint8_t, 1>(1, 1);
  CheckAgainstModel<uint16_t, 1>(1, 2);
  CheckAgainstModel<float, 1>(1, 3);
}

TEST(SuperSampleVariants, ThreeChannelsMatchTheModel) {
  CheckAgainstModel<uint8_t, 3>(3, 4);
  // Layout 3 with four channels leaves the fourth element alone.
  CheckAgainstModel<uint8_t, 3>(4, 5);
  CheckAgainstModel<uint16_t, 3>(3, 6);
  CheckAgainstModel<float, 3>(4, 7);
}

TEST(SuperSampleVariants, FourChannelsMatchTheModel) {
  CheckAgainstModel<uint8_t, 4>(4, 8);
  CheckAgainstModel<uint16_t, 4>(4, 9);
  CheckAgainstModel<float, 4>(4, 10);
}

// Whole ratios with integer elements add exact integers: every variant gives variant 0's bytes.
TEST(SuperSampleVariants, WholeRatiosOfIntegersMatchTheGenericExactly) {
  // Only 8-bit and 16-bit forms are used: integer sums are exact in any order, so every variant
  // must equal variant 0.
  const struct {
    int layout, channels, depth;
  } forms[] = {{1, 1, 0}, {3, 3, 0}, {3, 4, 0}, {4, 4, 0}, {1, 1, 1}, {3, 3, 1}, {3, 4, 1}, {4, 4, 1}};
  std::mt19937 rng(11);
  for (const auto& form : forms) {
    // Ratios 2 by 2, 3 by 1 and 4 by 12; a height of 24 divides evenly by each y ratio.
    for (const auto& f : {std::pair{0.5, 0.5}, std::pair{1.0 / 3, 1.0}, std::pair{0.25, 1.0 / 12}}) {
      const int width = std::uniform_int_distribution<int>(12, 70)(rng), height = 24;
      const int elementSize = form.depth == 0 ? 1 : 2;
      const int srcStep = elementSize * (form.channels * width + 3);
      std::vector<uint8_t> src(static_cast<size_t>(srcStep) * height);
      for (auto& b : src) b = static_cast<uint8_t>(rng());
      const int w = static_cast<int>(width * f.first + 1e-7), h = static_cast<int>(height * f.second + 1e-7);
      // Destination rows are packed, with no padding.
      const int dstStep = elementSize * form.channels * w;
      std::vector<uint8_t> expected(static_cast<size_t>(dstStep) * h, 0x5A);
      ASSERT_EQ(SuperSampleResizeVariant(0, src.data(), {width, height}, srcStep, {0, 0, width, height}, expected.data(),
                                         dstStep, {w, h}, f.first, f.second, form.channels, form.layout, form.depth, 0),
                kImageOk);
      for (int variant = 1; variant < kCpuVariantCount; ++variant) {
        std::vector<uint8_t> actual(expected.size(), 0x5A);
        ASSERT_EQ(SuperSampleResizeVariant(variant, src.data(), {width, height}, srcStep, {0, 0, width, height},
                                           actual.data(), dstStep, {w, h}, f.first, f.second, form.channels,
                                           form.layout, form.depth, 0),
                  kImageOk);
        EXPECT_EQ(actual, expected) << "variant " << variant << " layout " << form.layout << " channels "
                                    << form.channels << " depth " << form.depth;
      }
    }
  }
}

}  // namespace
