// Work buffers of one call, all released when the call returns.
#pragma once

#include <cstdint>
#include <limits>

#include "image_resize/aligned_buffer.h"

namespace image_resize {

class CWorkBuffers {
 public:
  CWorkBuffers() = default;
  CWorkBuffers(const CWorkBuffers&) = delete;
  CWorkBuffers& operator=(const CWorkBuffers&) = delete;
  ~CWorkBuffers() {
    for (int i = 0; i < m_count; ++i) AlignedFree(m_buffers[i]);
  }

  // count elements of T, 32-byte aligned; null when the byte count does not fit 32 bits or memory is out.
  template <typename T>
  T* Take(int64_t count) {
    const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
    if (count <= 0 || bytes > std::numeric_limits<int32_t>::max() || m_count == kMaxBuffers) return nullptr;
    uint8_t* p = AlignedAlloc8u(static_cast<int32_t>(bytes));
    if (p) m_buffers[m_count++] = p;
    return reinterpret_cast<T*>(p);
  }

 private:
  static constexpr int kMaxBuffers = 16;
  void* m_buffers[kMaxBuffers] = {};
  int m_count = 0;
};

}  // namespace image_resize
