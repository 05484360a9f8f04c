#include "SampleQueue.h"

#include <new>

SampleQueue::SampleQueue(LONG capacity)
    : m_hFreeSlots(nullptr),
      m_hFilledSlots(nullptr),
      m_capacity(capacity < 1 ? 1 : capacity),
      m_write(0),
      m_read(0),
      m_slots(new (std::nothrow) void*[m_capacity]) {
  InitializeCriticalSection(&m_lock);
  m_hFreeSlots = CreateSemaphoreA(nullptr, m_capacity, m_capacity, nullptr);
  m_hFilledSlots = CreateSemaphoreA(nullptr, 0, m_capacity, nullptr);
}

SampleQueue::~SampleQueue() {
  if (m_hFreeSlots) CloseHandle(m_hFreeSlots);
  if (m_hFilledSlots) CloseHandle(m_hFilledSlots);
  DeleteCriticalSection(&m_lock);
  delete[] m_slots;
}

// The slot is written inside the lock before the filled count is raised, so a consumer woken by any producer
// finds its slot written even when two producers raise their counts in the other order.
void SampleQueue::Store(void* item) {
  EnterCriticalSection(&m_lock);
  m_slots[m_write] = item;
  m_write = (m_write + 1) % m_capacity;
  LeaveCriticalSection(&m_lock);
  ReleaseSemaphore(m_hFilledSlots, 1, nullptr);
}

void* SampleQueue::Take() {
  EnterCriticalSection(&m_lock);
  void* item = m_slots[m_read];
  m_read = (m_read + 1) % m_capacity;
  LeaveCriticalSection(&m_lock);
  ReleaseSemaphore(m_hFreeSlots, 1, nullptr);
  return item;
}

void SampleQueue::Push(void* item) {
  WaitForSingleObject(m_hFreeSlots, INFINITE);
  Store(item);
}

void* SampleQueue::Pop() {
  WaitForSingleObject(m_hFilledSlots, INFINITE);
  return Take();
}

BOOL SampleQueue::Push(void* item, HANDLE hStop) {
  const HANDLE handles[2] = {m_hFreeSlots, hStop};
  if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) return FALSE;
  Store(item);
  return TRUE;
}

BOOL SampleQueue::Pop(void** item, HANDLE hStop) {
  const HANDLE handles[2] = {m_hFilledSlots, hStop};
  if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) return FALSE;
  *item = Take();
  return TRUE;
}
