// Byte buffers that carry frames from one thread to another and come back for the next frame, so that a stream
// of frames costs neither an allocation nor fresh pages per frame. The pool keeps at most its limit of spare
// buffers; with the limit at the size of the queue the buffers travel through, the buffers alive never outnumber
// those a queue of fresh allocations would hold at its fullest.
//
// Frames of one stream have sizes close to each other, so a buffer is made as large as the largest request seen
// and an eighth more: a spare then fits the next frame also when sizes vary (variable-rate codecs), instead of
// every new largest frame replacing the spares with fresh memory that costs page faults again. The room above
// a frame takes address space, and pages only once a larger frame writes it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

class CBufferPool {
 public:
  struct Buffer {
    std::unique_ptr<BYTE[]> data;
    size_t capacity = 0;
  };

  explicit CBufferPool(size_t maxSpare) : m_maxSpare(maxSpare) {}
  CBufferPool(const CBufferPool&) = delete;
  CBufferPool& operator=(const CBufferPool&) = delete;

  // A buffer of at least bytes (at least 1): a spare one where one is large enough, else a new one. Null data
  // when no memory is left.
  Buffer Take(size_t bytes) {
    bytes = std::max<size_t>(bytes, 1);
    const size_t request = bytes;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_largest = std::max(m_largest, bytes);
      // The latest spare is the one most likely still in the cache.
      while (!m_spare.empty()) {
        Buffer buffer = std::move(m_spare.back());
        m_spare.pop_back();
        if (buffer.capacity >= bytes) return buffer;
        // Too small for frames of this size: it gives its memory back instead of waiting for a smaller frame.
      }
      bytes = m_largest + m_largest / 8;
    }
    Buffer buffer;
    buffer.data.reset(new (std::nothrow) BYTE[bytes]);
    if (buffer.data) {
      buffer.capacity = bytes;
      Prefault(buffer.data.get(), request);
    }
    return buffer;
  }

  // Takes a buffer back for reuse; freed at once when the pool already holds its limit.
  void Give(Buffer buffer) {
    if (!buffer.data) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_spare.size() >= m_maxSpare) return;
    try {
      m_spare.push_back(std::move(buffer));
    } catch (const std::bad_alloc&) {
    }
  }

  // The queue the buffers travel through has grown: as many spares may be kept as it has slots.
  void SetMaxSpare(size_t maxSpare) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_maxSpare = maxSpare;
    if (m_spare.size() > m_maxSpare) m_spare.resize(m_maxSpare);
  }

  size_t SpareCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_spare.size();
  }

  // Makes the pages of bytes about to be written present in one call rather than by a fault on the first write
  // to each of them, which costs far more per page (on virtual machines most of all). Only those bytes: the rest
  // of the buffer stays untouched. Where the call is unknown the writes fault the pages in as before.
  static void Prefault(BYTE* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
  }

 private:
  std::mutex m_lock;
  std::vector<Buffer> m_spare;
  size_t m_maxSpare;
  size_t m_largest = 0;
};
