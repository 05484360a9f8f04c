// The bounded blocking ring that carries work between threads in the compressor objects, the decompressor
// filters and the movie writer. Producers block while it is full, consumers while it is empty, and any number
// of threads may push and pop at once. Items come out in the order in which their pushes entered the lock.
//
// A growth policy lets a producer that has waited long enough for room add slots instead of waiting on, so
// that a slow consumer costs memory rather than stalling its producers for good.
//
// The queue holds values: items still held when it is destroyed are destroyed with it. A raw pointer frees
// nothing (SampleQueue); an owning pointer frees what it owns (the writer's sample queue).
#pragma once

#include <windows.h>

#include <memory>
#include <utility>

struct QueueGrowth {
  DWORD roomWaitMs = INFINITE;   // how long a push waits for room before it grows the ring; INFINITE: never
  LONG slots = 0;                // slots added by one growth
};

template <class T>
class BoundedQueue {
 public:
  // capacity below 1 is taken as 1.
  explicit BoundedQueue(LONG capacity, QueueGrowth growth = {});
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;
  // Only once no thread can call Push or Pop any more.
  ~BoundedQueue();

  // Blocks while the queue is full (with growth, until the policy's wait ends and the ring grows).
  void Push(T item);
  // Blocks while the queue is empty; returns the oldest item.
  T Pop();

  // The same waits, also ended by hStop being signalled: FALSE then, and nothing is stored (the item is
  // dropped) or taken. A free slot or an item already there wins over the stop, so a signalled stop also
  // drains what is left without blocking.
  BOOL Push(T item, HANDLE hStop);
  BOOL Pop(T* item, HANDLE hStop);

  LONG Capacity();

 private:
  // TRUE with a slot reserved for the caller, FALSE when hStop came first.
  BOOL ReserveSlot(HANDLE hStop);
  void Grow();
  void Store(T item);
  T Take();

  const QueueGrowth m_growth;
  HANDLE m_hFreeSlots;
  HANDLE m_hFilledSlots;
  CRITICAL_SECTION m_lock;
  LONG m_capacity;
  // Slot indexes, each wrapped at the capacity, so that any number of items can pass; m_held tells a full
  // ring from an empty one when a growth lays the items out again.
  LONG m_write = 0;
  LONG m_read = 0;
  LONG m_held = 0;
  std::unique_ptr<T[]> m_slots;
};

template <class T>
BoundedQueue<T>::BoundedQueue(LONG capacity, QueueGrowth growth)
    : m_growth(growth), m_capacity(capacity < 1 ? 1 : capacity), m_slots(new T[m_capacity]) {
  InitializeCriticalSection(&m_lock);
  // A ring that grows may hold more than it started with.
  const LONG maximum = m_growth.slots > 0 ? 0x7FFFFFFF : m_capacity;
  m_hFreeSlots = CreateSemaphoreA(nullptr, m_capacity, maximum, nullptr);
  m_hFilledSlots = CreateSemaphoreA(nullptr, 0, maximum, nullptr);
}

template <class T>
BoundedQueue<T>::~BoundedQueue() {
  if (m_hFreeSlots) CloseHandle(m_hFreeSlots);
  if (m_hFilledSlots) CloseHandle(m_hFilledSlots);
  DeleteCriticalSection(&m_lock);
}

template <class T>
BOOL BoundedQueue<T>::ReserveSlot(HANDLE hStop) {
  const DWORD timeout = m_growth.slots > 0 ? m_growth.roomWaitMs : INFINITE;
  DWORD result;
  if (hStop) {
    const HANDLE handles[2] = {m_hFreeSlots, hStop};
    result = WaitForMultipleObjects(2, handles, FALSE, timeout);
    if (result == WAIT_OBJECT_0 + 1) return FALSE;
  } else {
    result = WaitForSingleObject(m_hFreeSlots, timeout);
  }
  if (result == WAIT_TIMEOUT) Grow();
  return TRUE;
}

// The items move to a larger ring, oldest first from slot 0; of the new slots, one is the growing producer's.
template <class T>
void BoundedQueue<T>::Grow() {
  EnterCriticalSection(&m_lock);
  const LONG capacity = m_capacity + m_growth.slots;
  std::unique_ptr<T[]> slots(new T[capacity]);
  for (LONG i = 0; i < m_held; ++i) slots[i] = std::move(m_slots[(m_read + i) % m_capacity]);
  m_slots = std::move(slots);
  m_read = 0;
  m_write = m_held;
  m_capacity = capacity;
  ReleaseSemaphore(m_hFreeSlots, m_growth.slots - 1, nullptr);
  LeaveCriticalSection(&m_lock);
}

// The slot is written inside the lock before the filled count is raised, so a consumer woken by any producer
// finds its slot written even when two producers raise their counts in the other order.
template <class T>
void BoundedQueue<T>::Store(T item) {
  EnterCriticalSection(&m_lock);
  m_slots[m_write] = std::move(item);
  m_write = (m_write + 1) % m_capacity;
  ++m_held;
  LeaveCriticalSection(&m_lock);
  ReleaseSemaphore(m_hFilledSlots, 1, nullptr);
}

template <class T>
T BoundedQueue<T>::Take() {
  EnterCriticalSection(&m_lock);
  T item = std::move(m_slots[m_read]);
  m_read = (m_read + 1) % m_capacity;
  --m_held;
  LeaveCriticalSection(&m_lock);
  ReleaseSemaphore(m_hFreeSlots, 1, nullptr);
  return item;
}

template <class T>
void BoundedQueue<T>::Push(T item) {
  ReserveSlot(nullptr);
  Store(std::move(item));
}

template <class T>
T BoundedQueue<T>::Pop() {
  WaitForSingleObject(m_hFilledSlots, INFINITE);
  return Take();
}

template <class T>
BOOL BoundedQueue<T>::Push(T item, HANDLE hStop) {
  if (!ReserveSlot(hStop)) return FALSE;
  Store(std::move(item));
  return TRUE;
}

template <class T>
BOOL BoundedQueue<T>::Pop(T* item, HANDLE hStop) {
  const HANDLE handles[2] = {m_hFilledSlots, hStop};
  if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) return FALSE;
  *item = Take();
  return TRUE;
}

template <class T>
LONG BoundedQueue<T>::Capacity() {
  EnterCriticalSection(&m_lock);
  const LONG capacity = m_capacity;
  LeaveCriticalSection(&m_lock);
  return capacity;
}
