// Stages 0 and 1: the caller's packed 4:2:2 picture into the planar buffer at the coded width, 8 lines a job.
// DVCPROHDEncodeAFrame runs stage 0 only: a picture at the coded width is gathered straight from its buffer.
#include "dsp.h"
#include "encoder.h"
#include "tables/resample_filters.h"

#include <algorithm>
#include <cstring>

namespace centcore {

namespace {

// This bounds the stack line buffers in ResampleBand, so inputWidth must not exceed it.
constexpr int kMaxInputWidth = 1920;

// Copies `phases` rows of tapCount taps from a flat table and rounds the tap count up to a
// multiple of 8: 21 taps become 24 and 32 stay 32.
ResampleKernel MakeKernel(const int16_t* taps, int phases, int tapCount, int step, int half,
                          std::initializer_list<int> centre) {
  ResampleKernel k{};
  for (int p = 0; p < phases; p++) memcpy(k.taps[p], taps + p * tapCount, tapCount * sizeof(int16_t));
  k.phases = phases;
  k.tapCount = tapCount;
  k.paddedTapCount = (tapCount + 7) / 8 * 8;
  k.step = step;
  k.half = half;
  std::copy(centre.begin(), centre.end(), k.centre);
  return k;
}

// Four input samples give three outputs across three phases. The centre offsets 0, 1 and 3 place
// the three outputs of each period of 4 inputs.
const ResampleKernel kKernel4to3 = MakeKernel(&kFilter4to3[0][0], 3, 21, 4, 10, {0, 1, 3});
// Three input samples give two outputs across two phases, with separate taps for luma and chroma.
const ResampleKernel kLumaKernel3to2 = MakeKernel(&kLumaFilter3to2[0][0], 2, 32, 3, 15, {0, 1});
const ResampleKernel kChromaKernel3to2 = MakeKernel(&kChromaFilter3to2[0][0], 2, 32, 3, 15, {0, 1});

// Samples centred on 0 and scaled by 4; 0 is lifted to 1 like the rest of the lower footroom.
inline int16_t Condition(uint8_t s) { return static_cast<int16_t>(4 * (std::max<int>(s, 1) - 128)); }

// Fills kRowPad slots on each side with copies of the edge samples, so the row needs that much
// writable room on both sides and n must be at least 1.
void PadEdges(int16_t* row, int n) {
  std::fill(row - kRowPad, row, row[0]);
  std::fill(row + n, row + n + kRowPad, row[n - 1]);
}

struct PlanarRows {
  uint8_t* y;
  uint8_t* c1;
  uint8_t* c2;
};

// The planar buffer holds the Y plane (w * lines), then c1 (w/2 * lines), then c2, and each
// plane's row sits at line times its width.
PlanarRows RowsOf(const EncoderContext* context, int line) {
  const int w = context->codedWidth;
  uint8_t* c1Plane = context->planar + w * context->lines;
  uint8_t* c2Plane = c1Plane + w / 2 * context->lines;
  return {context->planar + line * w, c1Plane + line * w / 2, c2Plane + line * w / 2};
}

}  // namespace

// Every coded width other than 1280 uses the 4:3 kernel for both luma and chroma.
const ResampleKernel& KernelFor(int codedWidth, bool chroma) {
  if (codedWidth != 1280) return kKernel4to3;
  return chroma ? kChromaKernel3to2 : kLumaKernel3to2;
}

void ConditionLine(const uint8_t* in, int byteOrder, int width, int16_t* y, int16_t* c, int16_t* c2) {
  const PairLayout& l = kPairLayouts[byteOrder];
  for (int i = 0; i < width / 2; i++) {
    const uint8_t* pair = in + 4 * i;
    y[2 * i] = Condition(pair[l.y0]);
    y[2 * i + 1] = Condition(pair[l.y1]);
    c[i] = Condition(pair[l.c]);
    c2[i] = Condition(pair[l.c2]);
  }
  PadEdges(y, width);
  PadEdges(c, width / 2);
  PadEdges(c2, width / 2);
}

// Output i uses phase p = i % phases and centre c = step * (i / phases) + centre[p]. For 3:2, i =
// 3 gives p = 1 and c = 4, and taps read from c - 15 with indices clamped into the row.
void FilterRow(const int16_t* in, int n, uint8_t* out, int outCount, const ResampleKernel& f) {
  for (int i = 0; i < outCount; i++) {
    const int p = i % f.phases;
    const int c = f.step * (i / f.phases) + f.centre[p];
    int32_t acc = 0;
    for (int t = 0; t < f.tapCount; t++) acc += f.taps[p][t] * in[std::clamp(c - f.half + t, 0, n - 1)];
    // acc / 8192, half away from zero: the taps sum to 2048 and the samples carry a factor of 4.
    const int32_t r = acc < 0 ? -((-acc + 4096) >> 13) : (acc + 4096) >> 13;
    out[i] = static_cast<uint8_t>(std::clamp(r + 128, 0, 255));
  }
}

// Copies the bytes unchanged, without conditioning or filtering. The layout's c byte goes to c2
// and its c2 byte to c1, the same swap ResampleBand makes.
void SplitLine(const uint8_t* in, int byteOrder, int width, uint8_t* y, uint8_t* c1, uint8_t* c2) {
  const PairLayout& l = kPairLayouts[byteOrder];
  for (int i = 0; i < width / 2; i++) {
    const uint8_t* pair = in + 4 * i;
    y[2 * i] = pair[l.y0];
    y[2 * i + 1] = pair[l.y1];
    c2[i] = pair[l.c];
    c1[i] = pair[l.c2];
  }
}

void ResampleBand(void* arg) {
  const auto* job = static_cast<BandJob*>(arg);
  const EncoderContext* context = job->context;
  const DspFunctions& dsp = *context->dsp;
  const ResampleKernel& luma = KernelFor(context->codedWidth, false);
  const ResampleKernel& chroma = KernelFor(context->codedWidth, true);
  // Each buffer carries kRowPad spare samples on both sides for PadEdges; the line itself starts
  // at offset kRowPad.
  alignas(16) int16_t y[kMaxInputWidth + 2 * kRowPad];
  alignas(16) int16_t c[kMaxInputWidth / 2 + 2 * kRowPad];
  alignas(16) int16_t c2[kMaxInputWidth / 2 + 2 * kRowPad];
  const int n = context->inputWidth;
  const int w = context->codedWidth;
  for (int line = 8 * job->band; line < 8 * job->band + 8; line++) {
    const PlanarRows rows = RowsOf(context, line);
    dsp.conditionLine(context->input + size_t(line) * n * 2, context->byteOrder, n, y + kRowPad, c + kRowPad,
                      c2 + kRowPad);
    dsp.filterRow(y + kRowPad, n, rows.y, w, luma);
    // C is chroma plane 2, C' chroma plane 1.
    dsp.filterRow(c + kRowPad, n / 2, rows.c2, w / 2, chroma);
    dsp.filterRow(c2 + kRowPad, n / 2, rows.c1, w / 2, chroma);
  }
}

// Source rows here lie codedWidth * 2 bytes apart, because this input is already at the coded
// width.
void SplitLines(void* arg) {
  const auto* job = static_cast<BandJob*>(arg);
  const EncoderContext* context = job->context;
  const int w = context->codedWidth;
  for (int line = 8 * job->band; line < 8 * job->band + 8; line++) {
    const PlanarRows rows = RowsOf(context, line);
    context->dsp->splitLine(context->input + size_t(line) * w * 2, context->byteOrder, w, rows.y, rows.c1, rows.c2);
  }
}

}  // namespace centcore
