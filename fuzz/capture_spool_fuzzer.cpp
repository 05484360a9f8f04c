// libFuzzer target for the spool a live capture reads back: the device's stream as it was spooled, read
// as the video pin reads it (the stream header passed over, then a video frame and an audio frame at a
// time) into buffers of exactly the size they claim. The first byte of an input chooses the buffer sizes;
// the rest is the spool, handed out in blocks with a short one at the end.
#include "SpoolReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr DWORD kBlock = win32::kSectorSize;
constexpr DWORD kMaxRequest = 2 * kBlock;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  size_t at = 0;
  CSpoolReader reader(kBlock, 3, kMaxRequest, [&](BYTE* block, DWORD blockSize) {
    const size_t n = std::min<size_t>(blockSize, size - at);
    if (n) std::memcpy(block, data + at, n);
    at += n;
    return (DWORD)n;
  });
  if (!reader.IsValid()) std::abort();
  reader.SkipStreamHeader();
  // Exact-size buffers: a copy past either shows under the sanitizer.
  const DWORD videoCapacity = 1 + selector * 61u;
  const DWORD audioCapacity = 1 + (selector % 16) * 17u;
  const auto video = std::make_unique<BYTE[]>(videoCapacity);
  const auto audio = std::make_unique<BYTE[]>(audioCapacity);
  for (int frames = 0; frames < 4096; ++frames) {
    const bool isVideo = frames % 2 == 0;
    CKEMUFrameHeader header;
    DWORD copied = 0;
    const DWORD capacity = isVideo ? videoCapacity : audioCapacity;
    BYTE* destination = isVideo ? video.get() : audio.get();
    const DWORD type = reader.ReadFrame(2 + selector % 2, &header, destination, capacity, &copied);
    if (copied > capacity || copied > header.m_payloadLength) std::abort();
    if (type == 0) {
      if (copied != 0 || header.m_type != 0 || !header.m_pairs.empty()) std::abort();
      break;
    }
    if (type != header.m_type) std::abort();
  }
  return 0;
}
