// The hot loops of the encoder, one table per processor level. The scalar table is the reference: every other
// table gives bit-identical results (the differential tests run each entry against it).
#pragma once

#include <cstdint>

namespace centcore {

// Conditioned rows carry this many replicas of their edge samples on each side, so that a filter window
// never needs clamping.
constexpr int kRowPad = 32;

// Byte positions of Y0, C, Y1 and C' in a packed pixel pair, by byte order.
struct PairLayout {
  int y0, c, y1, c2;
};
constexpr PairLayout kPairLayouts[2] = {{0, 1, 2, 3}, {1, 0, 3, 2}};

// One polyphase filter: output i uses phase p = i mod phases, centred on input step x (i div phases) + centre[p].
struct ResampleKernel {
  alignas(16) int16_t taps[3][32];  // [phase][tap], zero past tapCount
  int phases;
  int tapCount;
  int paddedTapCount;  // tapCount rounded up to a multiple of 8
  int step;
  int half;  // taps before the centre
  int centre[3];
};

// The kernel that shrinks a line to the coded width, for luma or for chroma.
const ResampleKernel& KernelFor(int codedWidth, bool chroma);

// Sums over the AC magnitudes (|Y| >> 7) of a block's raw DCT coefficients, for its class.
struct BlockStats {
  int sum;      // all positions
  int max;
  int outside;  // sum outside the texture mask
  int inside;   // positions inside the mask at or above the count threshold
};

// Weight multipliers round(2^20 / w) in raster order; the vector code takes them less one as 16-bit values.
struct WeightMultipliers {
  int32_t m[64];
  alignas(16) uint16_t mMinus1[64];
};

// The vector routines take what the encoder gives them: samples in [-508, 507] for the DCT and the block
// measures, weighted coefficients of magnitude at most 2048 for the quantiser and the bit counts.
struct DspFunctions {
  const char* name;
  // Packed 4:2:2 line into conditioned rows 4 (max(s, 1) - 128) of luma, C and C', with kRowPad edge replicas.
  void (*conditionLine)(const uint8_t* in, int byteOrder, int width, int16_t* y, int16_t* c, int16_t* c2);
  void (*filterRow)(const int16_t* in, int n, uint8_t* out, int outCount, const ResampleKernel& kernel);
  // Packed 4:2:2 line into its Y, C' (chroma plane 1) and C (chroma plane 2) rows.
  void (*splitLine)(const uint8_t* in, int byteOrder, int width, uint8_t* y, uint8_t* c1, uint8_t* c2);
  // 8 x 8 samples into DCT input clamp(4 s - 512, -508, 507).
  void (*gatherRows)(int16_t* block, const uint8_t* src, int stride);
  // 8 rows of 16 packed 4:2:2 pixels into the DCT input of their left and right luma blocks, their C' block
  // (chroma plane 1) and their C block (chroma plane 2).
  void (*gatherPixels)(const uint8_t* src, int stride, int byteOrder, int16_t* y0, int16_t* y1, int16_t* c1,
                       int16_t* c2);
  int (*fieldActivity)(const int16_t* upper, const int16_t* lower);
  void (*sampleRange)(const int16_t* samples, int* lowest, int* highest);
  int (*countAbove)(const int16_t* samples, int threshold);
  void (*forwardDct)(int16_t* block);
  void (*blockStats)(const int16_t* raw, int countThreshold, BlockStats* stats);
  // Weighted coefficients in scan order, in place when raw is scan; returns the largest AC magnitude.
  int (*weightAndScan)(const int16_t* raw, const WeightMultipliers& weights, int16_t* scan);
  int (*quantizeBlock)(int16_t* c, int qno, int blockClass, int* groupCount);
  // AC and end-of-block bits of a block quantised with qno, without changing it.
  int (*countBlockBits)(const int16_t* c, int qno, int blockClass);
  // Bit i set for every nonzero AC coefficient i (1..63).
  uint64_t (*nonzeroMask)(const int16_t* c);
};

extern const DspFunctions kScalarDsp;
extern const DspFunctions kSsse3Dsp;
// Only on a processor with AVX2: the table is made on the first call.
const DspFunctions* Avx2Dsp();
// Only on a processor with AVX2 and AVX-VNNI: the AVX2 table with the resampling filter's multiply-adds fused.
const DspFunctions* AvxVnniDsp();
void FilterRowAvxVnni(const int16_t* in, int n, uint8_t* out, int outCount, const ResampleKernel& kernel);
// Only on a processor with AVX512F, BW, VL and VNNI: the AVX2 table with a resampling filter of its own.
const DspFunctions* Avx512Dsp();
// Every table the processor can run, scalar first.
int AvailableDsps(const DspFunctions** tables, int capacity);
// The fastest table the processor can run.
const DspFunctions* BestDsp();

// Scalar reference functions.
void ConditionLine(const uint8_t* in, int byteOrder, int width, int16_t* y, int16_t* c, int16_t* c2);
void FilterRow(const int16_t* in, int n, uint8_t* out, int outCount, const ResampleKernel& kernel);
void SplitLine(const uint8_t* in, int byteOrder, int width, uint8_t* y, uint8_t* c1, uint8_t* c2);
void GatherRows(int16_t* block, const uint8_t* src, int stride);
void GatherPixels(const uint8_t* src, int stride, int byteOrder, int16_t* y0, int16_t* y1, int16_t* c1, int16_t* c2);
int MeasureFieldActivity(const int16_t* upper, const int16_t* lower);
void SampleRange(const int16_t* samples, int* lowest, int* highest);
int CountAbove(const int16_t* samples, int threshold);
void ForwardDct8x8(int16_t* block);
void MeasureBlockStats(const int16_t* raw, int countThreshold, BlockStats* stats);
int WeightAndScan(const int16_t* raw, const WeightMultipliers& weights, int16_t* scan);
int QuantizeBlock(int16_t* c, int qno, int blockClass, int* groupCount);
int CountBlockBits(const int16_t* c, int qno, int blockClass);
uint64_t NonzeroMask(const int16_t* c);

}  // namespace centcore
