// A bounded queue of parsed frames between the KEMU reader thread and one pin's thread. It grows instead
// of blocking for good: a producer that has waited long enough for room adds 90 entries.
#pragma once

#include "KEMUFormat.h"

#include <windows.h>

#include <memory>

// One frame: a copy of its header (sharing the pair buffers of the parsed frame) and its payload, which
// belongs to whoever takes the entry. The end entry closes the stream.
struct KEMUFrameEntry {
  CKEMUFrameHeader header;
  std::unique_ptr<BYTE[]> payload;
  bool end = false;
};

class KEMUFrameQueue {
 public:
  static constexpr DWORD kGrowth = 90;

  explicit KEMUFrameQueue(DWORD capacity);
  ~KEMUFrameQueue();
  KEMUFrameQueue(const KEMUFrameQueue&) = delete;
  KEMUFrameQueue& operator=(const KEMUFrameQueue&) = delete;

  // Waits up to roomWaitMs for a free slot, growing the queue when none came (0: grow at once when
  // full). False, with the entry dropped, when hStop (may be null) was signalled first.
  bool Push(KEMUFrameEntry entry, HANDLE hStop, DWORD roomWaitMs);

  // Waits without time-out for the next entry. False, with nothing taken, when hStop or hWake (either may be
  // null) was signalled first.
  bool Take(KEMUFrameEntry* pEntry, HANDLE hStop, HANDLE hWake = nullptr);

  bool HasUnread();
  DWORD Capacity();

 private:
  void Grow();

  HANDLE m_hFree;     // free slots
  HANDLE m_hFilled;   // unread entries
  CRITICAL_SECTION m_lock;
  DWORD m_capacity;
  ULONGLONG m_writeCount = 0;   // 64-bit: the slot index stays right however long a stream runs
  ULONGLONG m_readCount = 0;
  std::unique_ptr<KEMUFrameEntry[]> m_entries;
};
