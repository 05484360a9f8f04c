/*
 * Keeps a fixed number of equal-size slots, 4096-aligned, in one allocation and passes them from
 * one producer to one consumer. Write copies data, behind any queued record, into the current
 * slot; each slot that fills is published by advancing the producer counter and then releasing the
 * filled semaphore. Take waits on that semaphore, advances the consumer counter and signals
 * slotTaken. Flush pads the open slot with zeros and publishes it together with an empty one.
 * Every room check passes the in-flight count and the number of slots a copy would complete to
 * CaptureRingHasRoom.
 */
#include "BufferRing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kAlignment = 4096;   // sector-aligned buffers suit unbuffered writes

}  // namespace

CBufferRing::CBufferRing(DWORD slotSize) : m_slotSize(slotSize) {
  // Returns before allocating when the size is zero or not a multiple of the alignment.
  if (slotSize == 0 || slotSize % kAlignment != 0) return;
  // The product is taken in size_t so that a large slot size cannot wrap in 32 bits. aligned_alloc
  // needs a size that is a multiple of the alignment, which the check above guarantees.
  m_memory = static_cast<BYTE*>(std::aligned_alloc(kAlignment, size_t(slotSize) * kSlotCount));
  if (!m_memory) return;
  for (DWORD i = 0; i < kSlotCount; i++) m_slots[i].buffer = m_memory + size_t(i) * slotSize;
  // Starts at zero and counts the slots that are published but not yet taken, kSlotCount at most.
  m_filled = CreateSemaphoreA(nullptr, 0, kSlotCount, nullptr);
  m_slotTaken = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CBufferRing::~CBufferRing() {
  if (m_filled) CloseHandle(m_filled);
  if (m_slotTaken) CloseHandle(m_slotTaken);
  std::free(m_memory);
}

// Counts the slots a copy of this length would complete. With slotSize 65536, fill 60000 and
// length 10000, the total is 70000, which gives 1. A copy that ends exactly at the slot's end also
// counts as completing it.
DWORD CBufferRing::SlotsCompleted(DWORD length) const {
  const ULONGLONG total = ULONGLONG(m_slots[m_producer.load() % kSlotCount].fill) + length;
  return static_cast<DWORD>(total / m_slotSize);
}

bool CBufferRing::HasRoomFor(DWORD length) const {
  if (!IsValid()) return false;
  return CaptureRingHasRoom(InFlight(), SlotsCompleted(length));
}

bool CBufferRing::Write(const BYTE* data, DWORD length, bool counting) {
  if (!IsValid()) return false;
  const DWORD inFlight = InFlight();
  if (inFlight > 5) {
    char line[64];
    std::snprintf(line, sizeof line, "Diff %u %u\n", static_cast<unsigned>(inFlight), static_cast<unsigned>(length));
    OutputDebugStringA(line);
  }
  // A queued record that still finds no room blocks the data as well, so later data never
  // overtakes it.
  if (!WriteQueuedRecord()) return false;
  return Copy(data, length, counting);
}

void CBufferRing::QueueRecord(const BYTE* data, DWORD length) {
  // Only one record waits at a time. A second record, an empty one or one above kMaxRecord is
  // dropped without notice.
  if (!IsValid() || m_recordLength != 0 || length == 0 || length > kMaxRecord) return;
  std::memcpy(m_record, data, length);
  m_recordLength = length;
  // When there is no room the record stays queued, and the next Write or Flush tries it first.
  WriteQueuedRecord();
}

bool CBufferRing::WriteQueuedRecord() {
  if (m_recordLength == 0) return true;
  if (!Copy(m_record, m_recordLength, true)) return false;
  m_recordLength = 0;
  return true;
}

bool CBufferRing::Copy(const BYTE* data, DWORD length, bool counting) {
  if (length == 0) return true;
  if (!HasRoomFor(length)) return false;
  for (;;) {
    DWORD producer = m_producer.load();
    Slot& slot = m_slots[producer % kSlotCount];
    const DWORD room = m_slotSize - slot.fill;
    // A slot is filled with 4096-byte slots, fill 4000 and length 200 as follows: room is 96, so
    // 96 bytes close this slot and the remaining 104 go to the next slot, which gets the frame.
    if (length < room) {
      std::memcpy(slot.buffer + slot.fill, data, length);
      slot.fill += length;
      if (counting) slot.frames++;
      return true;
    }
    std::memcpy(slot.buffer + slot.fill, data, room);
    data += room;
    length -= room;
    slot.length = m_slotSize;
    slot.fill = 0;
    if (length == 0 && counting) slot.frames++;
    Slot& next = m_slots[(producer + 1) % kSlotCount];
    next.length = 0;
    next.fill = 0;
    next.frames = 0;
    // The next slot is reset before the producer counter moves and before the semaphore is
    // released, so the consumer only sees slots that are complete.
    m_producer.store(producer + 1);
    ReleaseSemaphore(m_filled, 1, nullptr);
    if (length == 0) return true;
  }
}

bool CBufferRing::Flush() {
  // Checks room for a single slot, although two slots are published.
  if (!IsValid() || !WriteQueuedRecord() || !CaptureRingHasRoom(InFlight(), 1)) return false;
  const DWORD producer = m_producer.load();
  Slot& slot = m_slots[producer % kSlotCount];
  std::memset(slot.buffer + slot.fill, 0, m_slotSize - slot.fill);
  slot.length = m_slotSize;
  slot.fill = 0;
  slot.frames++;
  Slot& end = m_slots[(producer + 1) % kSlotCount];
  end.length = 0;
  end.fill = 0;
  end.frames = 1;
  m_producer.store(producer + 2);
  ReleaseSemaphore(m_filled, 2, nullptr);
  return true;
}

const CBufferRing::Slot* CBufferRing::Take(HANDLE hAbandon) {
  if (!IsValid()) return nullptr;
  const HANDLE waits[2] = {m_filled, hAbandon};
  // With several signalled handles the lowest index wins, so a filled slot is taken before the
  // abandon event ends the wait. Any other result returns null.
  if (WaitForMultipleObjects(hAbandon ? 2 : 1, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return nullptr;
  const DWORD consumer = m_consumer.load();
  const Slot* slot = &m_slots[consumer % kSlotCount];
  m_consumer.store(consumer + 1);
  SetEvent(m_slotTaken);
  return slot;
}
