// The capture ring between the receive thread (its only producer) and the writer thread (its only consumer):
// 32 slots of one size, filled in turn and written whole.
//
// The producer and consumer indices only grow; slot k is index k mod 32, and producer - consumer slots are in
// flight, waiting for the writer (the consumer index already counts the slot the writer is writing). The
// producer fills the slot at its index; a block that completes slots hands each to the writer. No slot the
// producer fills may be the one the writer is writing (CaptureRingHasRoom): with 30 slots in flight the ring
// is full and takes nothing, and a block that would leave more than 30 in flight takes nothing either. A block
// larger than a slot spans several.
#pragma once

#include "CaptureRingRule.h"

#include <windows.h>

#include <atomic>
#include <memory>

class CBufferRing {
 public:
  static constexpr DWORD kSlotCount = kCaptureRingSlots;
  static constexpr DWORD kMaxInFlight = kCaptureRingFullInFlight;

  struct Slot {
    DWORD length = 0;   // bytes of a completed slot; 0 marks the end of the stream
    BYTE* buffer = nullptr;
    DWORD fill = 0;     // bytes written so far
    DWORD frames = 0;   // blocks that end in this slot
  };

  // slotSize: a multiple of 4096, so that slots suit unbuffered writes.
  explicit CBufferRing(DWORD slotSize);
  ~CBufferRing();
  CBufferRing(const CBufferRing&) = delete;
  CBufferRing& operator=(const CBufferRing&) = delete;

  bool IsValid() const { return m_memory != nullptr && m_filled != nullptr; }
  DWORD SlotSize() const { return m_slotSize; }
  DWORD InFlight() const { return m_producer.load() - m_consumer.load(); }

  // Producer. Copies the block after what the current slot holds as one frame (counting false: the stream
  // header, which is no frame). False, with nothing taken, when the ring has no room for the slots it
  // completes, or when a queued record still waits for room (it goes first).
  bool Write(const BYTE* data, DWORD length, bool counting);
  // A record that must reach the stream (a fail record), copied into the ring's own buffer: written at once
  // when there is room, else kept until a later Write, Flush or WriteQueuedRecord finds room. One at a time.
  void QueueRecord(const BYTE* data, DWORD length);
  // False while a queued record still waits for room.
  bool WriteQueuedRecord();
  // Whether Write would take a block of this length now.
  bool HasRoomFor(DWORD length) const;
  // Ends the stream, behind a queued record: zeroes the rest of the current slot, hands it over, then hands
  // over an end marker. False without room; SlotTakenEvent tells when to try again.
  bool Flush();
  // Signalled (auto-reset) each time the writer takes a slot and so makes room.
  HANDLE SlotTakenEvent() const { return m_slotTaken; }

  // Consumer. Waits for the next slot handed over and takes it, or returns null when hAbandon is signalled
  // first. The slot is the writer's until its next call.
  const Slot* Take(HANDLE hAbandon);

 private:
  static constexpr DWORD kMaxRecord = 256;

  DWORD SlotsCompleted(DWORD length) const;
  bool Copy(const BYTE* data, DWORD length, bool counting);

  const DWORD m_slotSize;
  Slot m_slots[kSlotCount];
  BYTE* m_memory = nullptr;
  std::atomic<DWORD> m_producer{0};
  std::atomic<DWORD> m_consumer{0};
  HANDLE m_filled = nullptr;      // counting: slots handed over and not yet taken
  HANDLE m_slotTaken = nullptr;
  BYTE m_record[kMaxRecord] = {};
  DWORD m_recordLength = 0;   // of a queued record still waiting for room
};
