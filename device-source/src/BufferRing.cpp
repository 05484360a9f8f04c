/*
 * Passes the capture stream from a writer to a reader through a fixed set of sector-aligned slots.
 * Write appends bytes across slots and releases each slot it completes through the semaphore; Take
 * hands out the next slot and signals the taken event that WaitForTaken waits on. The producer and
 * consumer counts run freely, and a slot is its count modulo kSlots.
 */
#include "BufferRing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

CBufferRing::CBufferRing(DWORD slotSize)
    : m_slotSize(slotSize),
      m_filled(CreateSemaphoreA(nullptr, 0, kSlots, nullptr)),
      m_taken(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  // Allocation stops after the first failure, and an invalid ring refuses every Write.
  m_valid = slotSize > 0 && m_filled && m_taken;
  for (Slot& slot : m_slots) {
    slot.buffer = m_valid ? static_cast<BYTE*>(win32::AllocSectorAligned(slotSize)) : nullptr;
    if (!slot.buffer) m_valid = false;
  }
}

CBufferRing::~CBufferRing() {
  for (Slot& slot : m_slots) win32::FreeSectorAligned(slot.buffer);
  if (m_filled) CloseHandle(m_filled);
  if (m_taken) CloseHandle(m_taken);
}

DWORD CBufferRing::InFlight() const {
  // Unsigned subtraction keeps the count right when the counters wrap.
  return m_producer.load(std::memory_order_relaxed) - m_consumer.load(std::memory_order_acquire);
}

void CBufferRing::Release(DWORD producer) {
  // The count is stored before the semaphore is raised, so a reader it wakes sees the slot's
  // bytes.
  m_producer.store(producer, std::memory_order_release);
  ReleaseSemaphore(m_filled, 1, nullptr);
}

bool CBufferRing::Write(const BYTE* data, DWORD length, bool counting) {
  if (!m_valid) return false;
  const DWORD producer = m_producer.load(std::memory_order_relaxed);
  const DWORD inFlight = producer - m_consumer.load(std::memory_order_acquire);
  if (inFlight > 5) {
    char text[64];
    std::snprintf(text, sizeof text, "Diff %d %d", (int)inFlight, (int)length);
    OutputDebugStringA(text);
  }
  // A write may complete slots up to the one before the slot the consumer works on: every slot it
  // completes and the one it ends in must be free.
  const ULONGLONG completed = length == 0 ? 1 : ((ULONGLONG)m_slots[producer % kSlots].fill + length) / m_slotSize;
  // With slot size 4096, fill 4000 and a 200-byte write, completed is (4000 + 200) / 4096 = 1; a
  // length of 0 always completes one.
  if (!CaptureRingHasRoom(inFlight, completed)) return false;

  DWORD index = producer;
  Slot* slot = &m_slots[index % kSlots];
  // A length of 0 ends the stream: the slot is padded with zeros to full size, with used keeping
  // its real bytes, and the next slot becomes an empty marker; both are released.
  if (length == 0) {
    std::memset(slot->buffer + slot->fill, 0, m_slotSize - slot->fill);
    slot->length = m_slotSize;
    slot->used = slot->fill;
    slot->fill = 0;
    ++slot->frames;   // wakes the reader for the padding, which ends its read-back
    Slot& marker = m_slots[(index + 1) % kSlots];
    marker.length = 0;
    marker.used = 0;
    marker.fill = 0;
    marker.frames = 1;
    Release(index + 1);
    Release(index + 2);
    return true;
  }

  DWORD fill = slot->fill;
  DWORD left = length;
  // A write that fills a slot exactly also completes it, so the next write starts in a fresh slot.
  while ((ULONGLONG)fill + left >= m_slotSize) {
    const DWORD part = m_slotSize - fill;
    std::memcpy(slot->buffer + fill, data, part);
    data += part;
    left -= part;
    slot->length = slot->used = m_slotSize;
    slot->fill = 0;
    if (left == 0 && counting) ++slot->frames;   // the chunk ends exactly at the slot's end
    Release(++index);
    slot = &m_slots[index % kSlots];
    slot->fill = 0;
    slot->frames = 0;
    fill = 0;
  }
  if (left > 0) {
    std::memcpy(slot->buffer + fill, data, left);
    fill += left;
    if (counting) ++slot->frames;
  }
  slot->fill = fill;
  return true;
}

bool CBufferRing::WaitForTaken(DWORD waitMs, HANDLE hCancel) const {
  const HANDLE waits[] = {m_taken, hCancel};
  // The event resets itself, so one Take wakes one wait; a cancel or the time-out gives false.
  return WaitForMultipleObjects(hCancel ? 2 : 1, waits, FALSE, waitMs) == WAIT_OBJECT_0;
}

const CBufferRing::Slot& CBufferRing::Take() {
  const DWORD consumer = m_consumer.load(std::memory_order_relaxed);
  const Slot& slot = m_slots[consumer % kSlots];
  // Take does not wait on the semaphore itself: it hands out the slot at the consumer count and
  // moves the count on.
  m_consumer.store(consumer + 1, std::memory_order_release);
  SetEvent(m_taken);
  return slot;
}
