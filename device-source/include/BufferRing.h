// The ring of 32 fixed-size slots between one producer thread and one consumer thread of a capture. The
// producer copies chunks in; a slot goes to the consumer, through a counting semaphore, once it is full. The
// producer never waits: a ring without room takes nothing and the capture decides what that means. Each
// index is written by one thread and read by the other without a lock.
#pragma once

#include "CaptureRingRule.h"

#include <windows.h>

#include <atomic>

class CBufferRing {
 public:
  static constexpr DWORD kSlots = kCaptureRingSlots;
  // Slots in flight (released, not yet taken) at which the ring counts as full. The slot being filled
  // and the slot the consumer works on are the other two.
  static constexpr DWORD kFullInFlight = kCaptureRingFullInFlight;

  struct Slot {
    DWORD length = 0;        // bytes of a completed slot, the slot size; 0 marks the end of the stream
    BYTE* buffer = nullptr;  // slot-size bytes, sector-aligned for unbuffered writes
    DWORD fill = 0;          // bytes written so far
    DWORD frames = 0;        // chunks that end in this slot
    DWORD used = 0;          // bytes of data in a completed slot: the slot size, less the padding of the last
  };

  explicit CBufferRing(DWORD slotSize);
  ~CBufferRing();
  CBufferRing(const CBufferRing&) = delete;
  CBufferRing& operator=(const CBufferRing&) = delete;

  // False when the slot buffers could not be allocated.
  bool IsValid() const { return m_valid; }
  DWORD SlotSize() const { return m_slotSize; }

  // Producer. Copies one chunk of length bytes (counted as a frame of the slot it ends in unless counting
  // is false), over as many slots as it needs. Length 0 flushes: the rest of the current slot is zeroed and
  // the slot released with one more frame (its used bytes those written before), then an end marker. False, with nothing taken, when the ring
  // has no room for it.
  bool Write(const BYTE* data, DWORD length, bool counting = true);
  DWORD InFlight() const;
  // Waits until the consumer takes a slot, hCancel (may be null) is signalled or waitMs pass; true for a
  // slot taken.
  bool WaitForTaken(DWORD waitMs, HANDLE hCancel) const;

  // Consumer: one signal of this semaphore per released slot, then Take.
  HANDLE FilledSlots() const { return m_filled; }
  // The next released slot; it stays the consumer's until it takes the one after.
  const Slot& Take();

 private:
  void Release(DWORD producer);

  const DWORD m_slotSize;
  Slot m_slots[kSlots];
  std::atomic<DWORD> m_producer{0};
  std::atomic<DWORD> m_consumer{0};
  HANDLE m_filled;
  HANDLE m_taken;   // auto-reset: the consumer took a slot
  bool m_valid = false;
};
