// Super-sampling internals: row adders and the worker tables of the processor variants.
#pragma once

#include <cstdint>

#include "image_resize/super_sample.h"

namespace image_resize {

// Tolerance below which a part of a row or column does not count.
constexpr double kPartTolerance = 1e-7;

// Row adders of mode 0: add `rows` rows of `width` pixels into the sums of the same positions. Integer
// elements go into 32-bit sums, floats into float sums rounded after every addition.
void AddRows8uC1(const uint8_t* src, int32_t srcStep, int32_t width, int32_t rows, uint32_t* sums);
void AddRows8uC3(const uint8_t* src, int32_t srcStep, int32_t width, int32_t rows, uint32_t* sums, int32_t channels);
void AddRows8uAC4(const uint8_t* src, int32_t srcStep, int32_t width, int32_t rows, uint32_t* sums);
void AddRows16uC1(const uint16_t* src, int32_t srcStep, int32_t width, int32_t rows, uint32_t* sums);
void AddRows16uC3(const uint16_t* src, int32_t srcStep, int32_t width, int32_t rows, uint32_t* sums,
                  int32_t channels);
void AddRows16uAC4(const uint16_t* src, int32_t srcStep, int32_t width, int32_t rows, uint32_t* sums);
void AddRows32fC1(const float* src, int32_t srcStep, int32_t width, int32_t rows, float* sums);
void AddRows32fC3(const float* src, int32_t srcStep, int32_t width, int32_t rows, float* sums, int32_t channels);
void AddRows32fAC4(const float* src, int32_t srcStep, int32_t width, int32_t rows, float* sums);

// One shape for every worker, so that the core can pick one from a table; channels is used by the
// three-channel workers only.
using SuperSampleWorker = ImageStatus (*)(const void* src, void* dst, int32_t srcStep, int32_t dstStep,
                                          int32_t srcCols, int32_t srcRows, int32_t dstWidth, int32_t dstHeight,
                                          double xRatio, double yRatio, double scale, int32_t channels,
                                          int32_t mode);

// Per variant: [depth][0 one channel, 1 three channels, 2 four channels].
struct SuperSampleWorkerTable {
  SuperSampleWorker workers[3][3];
};
extern const SuperSampleWorkerTable kSuperSampleWorkers[4];

}  // namespace image_resize
