// The five exported functions. This file is compiled without SSSE3 so that the processor check runs on any
// x86-64 processor.
#include "dsp.h"
#include "encoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace centcore {
namespace {

constexpr size_t kAlignment = 16;

// Rounds the size up to a multiple of 16, as aligned_alloc requires a size that is a multiple of
// the alignment: a request of 100 bytes becomes (100 + 15) / 16 * 16 = 112.
void* AllocateAligned(size_t size) {
  return aligned_alloc(kAlignment, (size + kAlignment - 1) / kAlignment * kAlignment);
}

// DVCPROHDEncodeAFrame uses this to reject input and output buffers that do not start on a 16-byte
// boundary.
bool IsAligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % kAlignment == 0; }

bool ProcessorHasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

int ImageBytes(const FormatInfo& f, int fullRaster) {
  return (fullRaster ? f.inputWidth : f.codedWidth) * f.lines * 2;
}

}  // namespace
}  // namespace centcore

using namespace centcore;

// Returns null for an unknown type or a processor without SSSE3. The planar buffer holds
// codedWidth * lines bytes of luma plus two half-width chroma planes, so 2 * codedWidth * lines in
// all.
void* DVCPROHDOpenEncoder(CompressionType type, int threads) {
  const FormatInfo* format = FindFormat(type);
  if (!format || !ProcessorHasSsse3()) return nullptr;

  auto* handle = static_cast<EncoderHandle*>(AllocateAligned(sizeof(EncoderHandle)));
  auto* context = static_cast<EncoderContext*>(AllocateAligned(sizeof(EncoderContext)));
  auto* planar = static_cast<uint8_t*>(AllocateAligned(size_t(format->codedWidth) * 2 * format->lines));
  // On any failed allocation, all three pointers are freed, since free ignores the ones that are
  // null.
  if (!handle || !context || !planar) {
    free(planar);
    free(context);
    free(handle);
    return nullptr;
  }
  // Fields not copied from the format below start at zero.
  memset(context, 0, sizeof(EncoderContext));
  handle->compressionType = type;
  handle->context = context;
  context->planar = planar;
  context->sequencesPerChannel = format->sequencesPerChannel;
  context->channelsPerCall = format->channelsPerCall;
  context->formatCode = format->formatCode;
  context->inputWidth = format->inputWidth;
  context->lines = format->lines;
  context->codedWidth = format->codedWidth;
  // The coding constants and DSP table are set before the worker pool is created, because the pool
  // is given this context.
  SetCodingConstants(context);
  context->dsp = BestDsp();

  // A thread count of zero, a negative count or one above kMaxThreads falls back to one thread
  // instead of failing.
  if (threads <= 0 || threads > kMaxThreads) threads = 1;
  handle->pool = CreateWorkerPool(context, threads);
  if (!handle->pool) {
    free(planar);
    free(context);
    free(handle);
    return nullptr;
  }
  BuildDifTemplate(context);
  return handle;
}

// Returns 0 once the frame is assembled and 1 on a null or unaligned pointer, or on a flag other
// than 0 or 1.
int DVCPROHDEncodeAFrame(void* handle, unsigned char* input, unsigned char* output, unsigned long frameNumber,
                         int byteOrder, int fullRaster) {
  auto* h = static_cast<EncoderHandle*>(handle);
  if (!h || !input || !output || !IsAligned(input) || !IsAligned(output)) return 1;
  if ((byteOrder != 0 && byteOrder != 1) || (fullRaster != 0 && fullRaster != 1)) return 1;
  EncoderContext* context = h->context;
  if (!context) return 1;

  // These per-frame fields are shared with the stages through the context, so they must be set
  // before any stage runs.
  context->input = input;
  context->output = output;
  context->frameNumber = static_cast<uint32_t>(frameNumber);
  context->byteOrder = byteOrder;
  context->fullRaster = fullRaster;
  // Only full-raster input runs stage 0; a picture already at the coded width skips it.
  if (fullRaster) RunStage(h->pool, 0);
  RunGatherAndCodeStages(h->pool);
  AssembleDifFrame(context);
  return 0;
}

int DVCPROHDGetCompressSize(CompressionType type) {
  const FormatInfo* f = FindFormat(type);
  // For example, 2 channels per call with 10 sequences per channel gives 20 * kDifSequenceSize
  // bytes.
  return f ? f->channelsPerCall * f->sequencesPerChannel * kDifSequenceSize : -1;
}

int DVCPROHDGetImageSize(CompressionType type, int fullRaster) {
  const FormatInfo* f = FindFormat(type);
  if (!f || (fullRaster != 0 && fullRaster != 1)) return -1;
  return ImageBytes(*f, fullRaster);
}

int DVCPROHDCloseEncoder(void* handle) {
  auto* h = static_cast<EncoderHandle*>(handle);
  // Returns 1 without freeing anything if the handle, context or pool is missing or the pool is
  // not complete. Otherwise it frees in reverse order of allocation.
  if (!h || !h->context || !h->pool || !IsCompletePool(h->pool)) return 1;
  ReleaseWorkerPool(h->pool);
  free(h->context->planar);
  free(h->context);
  free(h);
  return 0;
}
