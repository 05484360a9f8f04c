// A bounded queue of parsed frames between the KEMU reader thread and one pin's thread. It grows instead
// of blocking for good: a producer that has waited long enough for room adds 90 entries.
#pragma once

#include "BoundedQueue.h"
#include "KEMUFormat.h"

#include <windows.h>

#include <memory>
#include <utility>

// One frame: a copy of its header (sharing the pair buffers of the parsed frame) and its payload, which
// belongs to whoever takes the entry (the reader takes it back for a later frame). The end entry closes the
// stream.
struct KEMUFrameEntry {
  CKEMUFrameHeader header;
  std::unique_ptr<BYTE[]> payload;
  size_t payloadCapacity = 0;   // the bytes payload holds, the payload length or more
  bool end = false;
};

class KEMUFrameQueue {
 public:
  static constexpr DWORD kGrowth = 90;

  explicit KEMUFrameQueue(DWORD capacity)
      : m_ring(static_cast<LONG>(capacity), {.slots = kGrowth}, QueueStopOrder::StopFirst) {}

  // Waits up to roomWaitMs for a free slot, growing the queue when none came (0: grow at once when
  // full). False, with the entry dropped, when hStop (may be null) was signalled first.
  bool Push(KEMUFrameEntry entry, HANDLE hStop, DWORD roomWaitMs) {
    return m_ring.Push(std::move(entry), hStop, roomWaitMs);
  }

  // Waits without time-out for the next entry. False, with nothing taken, when hStop or hWake (either may be
  // null) was signalled first.
  bool Take(KEMUFrameEntry* pEntry, HANDLE hStop, HANDLE hWake = nullptr) { return m_ring.Pop(pEntry, hStop, hWake); }

  bool HasUnread() { return m_ring.HasItems(); }
  DWORD Capacity() { return static_cast<DWORD>(m_ring.Capacity()); }

 private:
  BoundedQueue<KEMUFrameEntry> m_ring;
};
