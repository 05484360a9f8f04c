// Stages 0 and 1: the caller's packed 4:2:2 picture into the planar buffer at the coded width, 8 lines a job.
#include "encoder.h"
#include "tables/resample_filters.h"

#include <algorithm>

namespace centcore {

namespace {

constexpr int kMaxInputWidth = 1920;

struct Polyphase {
  const int16_t* taps;  // [phases][tapCount]
  int phases;
  int tapCount;
  int step;             // input samples per `phases` outputs
  int half;             // taps before the centre
  const int* centre;    // centre offset of each phase
};

constexpr int kCentre4to3[] = {0, 1, 3};
constexpr int kCentre3to2[] = {0, 1};
const Polyphase kPoly4to3 = {&kFilter4to3[0][0], 3, 21, 4, 10, kCentre4to3};
const Polyphase kLumaPoly3to2 = {&kLumaFilter3to2[0][0], 2, 32, 3, 15, kCentre3to2};
const Polyphase kChromaPoly3to2 = {&kChromaFilter3to2[0][0], 2, 32, 3, 15, kCentre3to2};

// Samples centred on 0 and scaled by 4; 0 is lifted to 1 like the rest of the lower footroom.
inline int16_t Condition(uint8_t s) { return static_cast<int16_t>(4 * (std::max<int>(s, 1) - 128)); }

void FilterRow(const int16_t* in, int n, uint8_t* out, int outCount, const Polyphase& f) {
  for (int i = 0; i < outCount; i++) {
    const int p = i % f.phases;
    const int c = f.step * (i / f.phases) + f.centre[p];
    const int16_t* taps = f.taps + p * f.tapCount;
    int32_t acc = 0;
    for (int t = 0; t < f.tapCount; t++) acc += taps[t] * in[std::clamp(c - f.half + t, 0, n - 1)];
    // acc / 8192, half away from zero: the taps sum to 2048 and the samples carry a factor of 4.
    const int32_t r = acc < 0 ? -((-acc + 4096) >> 13) : (acc + 4096) >> 13;
    out[i] = static_cast<uint8_t>(std::clamp(r + 128, 0, 255));
  }
}

// Y positions of the two luma bytes and of the two chroma bytes (C then C') of a pixel pair.
struct PairLayout {
  int y0, c, y1, c2;
};
constexpr PairLayout kLayouts[2] = {{0, 1, 2, 3}, {1, 0, 3, 2}};

void ResampleLine(uint8_t* yOut, uint8_t* c1Out, uint8_t* c2Out, const uint8_t* in, int byteOrder,
                  int inputWidth, int codedWidth, const Polyphase& luma, const Polyphase& chroma) {
  alignas(16) int16_t y[kMaxInputWidth];
  alignas(16) int16_t c[kMaxInputWidth / 2];
  alignas(16) int16_t c2[kMaxInputWidth / 2];
  const PairLayout& l = kLayouts[byteOrder];
  for (int i = 0; i < inputWidth / 2; i++) {
    const uint8_t* pair = in + 4 * i;
    y[2 * i] = Condition(pair[l.y0]);
    y[2 * i + 1] = Condition(pair[l.y1]);
    c[i] = Condition(pair[l.c]);
    c2[i] = Condition(pair[l.c2]);
  }
  FilterRow(y, inputWidth, yOut, codedWidth, luma);
  FilterRow(c, inputWidth / 2, c2Out, codedWidth / 2, chroma);
  FilterRow(c2, inputWidth / 2, c1Out, codedWidth / 2, chroma);
}

struct PlanarRows {
  uint8_t* y;
  uint8_t* c1;
  uint8_t* c2;
};

PlanarRows RowsOf(const EncoderContext* context, int line) {
  const int w = context->codedWidth;
  uint8_t* c1Plane = context->planar + w * context->lines;
  uint8_t* c2Plane = c1Plane + w / 2 * context->lines;
  return {context->planar + line * w, c1Plane + line * w / 2, c2Plane + line * w / 2};
}

}  // namespace

void ResampleBand(void* arg) {
  const auto* job = static_cast<BandJob*>(arg);
  const EncoderContext* context = job->context;
  const bool threeToTwo = context->codedWidth == 1280;
  const Polyphase& luma = threeToTwo ? kLumaPoly3to2 : kPoly4to3;
  const Polyphase& chroma = threeToTwo ? kChromaPoly3to2 : kPoly4to3;
  for (int line = 8 * job->band; line < 8 * job->band + 8; line++) {
    const PlanarRows rows = RowsOf(context, line);
    ResampleLine(rows.y, rows.c1, rows.c2, context->input + size_t(line) * context->inputWidth * 2,
                 context->byteOrder, context->inputWidth, context->codedWidth, luma, chroma);
  }
}

void SplitLines(void* arg) {
  const auto* job = static_cast<BandJob*>(arg);
  const EncoderContext* context = job->context;
  const PairLayout& l = kLayouts[context->byteOrder];
  const int w = context->codedWidth;
  for (int line = 8 * job->band; line < 8 * job->band + 8; line++) {
    const PlanarRows rows = RowsOf(context, line);
    const uint8_t* in = context->input + size_t(line) * w * 2;
    for (int i = 0; i < w / 2; i++) {
      const uint8_t* pair = in + 4 * i;
      rows.y[2 * i] = pair[l.y0];
      rows.y[2 * i + 1] = pair[l.y1];
      rows.c2[i] = pair[l.c];
      rows.c1[i] = pair[l.c2];
    }
  }
}

}  // namespace centcore
