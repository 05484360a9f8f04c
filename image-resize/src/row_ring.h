// A small set of row buffers that remembers which source row each holds.
#pragma once

#include <cstddef>

namespace image_resize {

// Hands a kernel the N source rows a destination row needs, in order of use, interpolating only those not
// already held. Rows are named by their element offset from the origin, so negative steps and repeated
// rows (edge clamping, a zero step) need nothing special.
template <int N>
class CRowRing {
 public:
  explicit CRowRing(void* const* buffers) {
    for (int b = 0; b < N; ++b) {
      m_buffers[b] = buffers[b];
      m_held[b] = false;
    }
  }

  // rows[m]: offset of the m-th needed row. fill(buffer, offset) interpolates a row. out[m] receives the
  // buffer holding rows[m].
  template <typename Fill>
  void Load(const ptrdiff_t* rows, Fill&& fill, void** out) {
    bool keep[N] = {};
    bool found[N] = {};
    for (int m = 0; m < N; ++m) {
      for (int b = 0; b < N; ++b) {
        if (m_held[b] && m_rows[b] == rows[m]) {
          keep[b] = true;
          found[m] = true;
          out[m] = m_buffers[b];
          break;
        }
      }
    }
    for (int m = 0; m < N; ++m) {
      if (found[m]) continue;
      int b = 0;
      while (keep[b]) ++b;  // at most N distinct rows are needed, so a free buffer exists
      fill(m_buffers[b], rows[m]);
      m_rows[b] = rows[m];
      m_held[b] = true;
      keep[b] = true;
      for (int later = m; later < N; ++later) {
        if (!found[later] && rows[later] == rows[m]) {
          found[later] = true;
          out[later] = m_buffers[b];
        }
      }
    }
  }

 private:
  void* m_buffers[N];
  ptrdiff_t m_rows[N];
  bool m_held[N];
};

}  // namespace image_resize
