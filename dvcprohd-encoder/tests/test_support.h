// Helpers shared by the encoder's unit tests.
#pragma once

#include "encoder.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace centcore::test {

struct FreeDeleter {
  void operator()(uint8_t* p) const { free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t[], FreeDeleter>;

inline AlignedBytes MakeAligned(size_t size, uint8_t fill = 0) {
  // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up to
  // 16 (100 becomes 112); only the first size bytes get the fill.
  auto* p = static_cast<uint8_t*>(aligned_alloc(16, (size + 15) / 16 * 16));
  for (size_t i = 0; i < size; i++) p[i] = fill;
  return AlignedBytes(p);
}

struct EncoderCloser {
  // Lets an Encoder close its handle through DVCPROHDCloseEncoder when it goes out of scope.
  void operator()(void* h) const { DVCPROHDCloseEncoder(h); }
};
using Encoder = std::unique_ptr<void, EncoderCloser>;

inline Encoder Open(CompressionType type, int threads = 1) { return Encoder(DVCPROHDOpenEncoder(type, threads)); }

// Reaches the context behind the handle so tests can call the encoder's stages directly.
inline EncoderContext* ContextOf(const Encoder& e) { return static_cast<EncoderHandle*>(e.get())->context; }

constexpr CompressionType kAllTypes[] = {DVCPROHD1080i60, DVCPROHD1080i50, DVCPROHD720p60, DVCPROHD720p50};

// Encodes one picture; returns the output.
inline std::vector<uint8_t> Encode(const Encoder& e, CompressionType type, const uint8_t* picture,
                                   unsigned long frameNumber, int byteOrder, int fullRaster) {
  const int size = DVCPROHDGetCompressSize(type);
  // Bytes the encoder does not write keep 0xA5 rather than zero.
  AlignedBytes out = MakeAligned(size, 0xA5);
  // A nonzero return gives an empty vector; the picture is cast to non-const only because the call
  // takes a non-const pointer.
  if (DVCPROHDEncodeAFrame(e.get(), const_cast<uint8_t*>(picture), out.get(), frameNumber, byteOrder, fullRaster) != 0)
    return {};
  return std::vector<uint8_t>(out.get(), out.get() + size);
}

}  // namespace centcore::test
