// The bounded blocking ring that carries work between threads: in the compressor objects, the decompressor
// filters, the movie writer and the KEMU reader. Producers block while it is full, consumers while it is
// empty, and any number of threads may push and pop at once. Items come out in the order in which their
// pushes entered the lock.
//
// A growth policy lets a producer that has waited long enough for room add slots instead of waiting on, so
// that a slow consumer costs memory rather than stalling its producers for good.
//
// Waits may also end on a stop (and, for a pop, a second wake-up event): the call then returns FALSE with
// nothing stored (the item is dropped) or taken. The stop order says which wins when a stop and a free slot
// or an item are there at once.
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

enum class QueueStopOrder {
  ItemsFirst,   // a free slot or an item already there wins, so a stopped queue still drains without blocking
  StopFirst,    // a signalled stop ends every wait at once, even where a slot or an item is ready
};

template <class T>
class BoundedQueue {
 public:
  // capacity below 1 is taken as 1.
  explicit BoundedQueue(LONG capacity, QueueGrowth growth = {}, QueueStopOrder order = QueueStopOrder::ItemsFirst);
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;
  // Only once no thread can call Push or Pop any more.
  ~BoundedQueue();

  // Blocks while the queue is full (with growth, until the policy's wait ends and the ring grows).
  void Push(T item);
  // Blocks while the queue is empty; returns the oldest item.
  T Pop();

  // The same waits, also ended by hStop or hWake; either may be null. roomWaitMs, where given, replaces
  // the policy's wait for room of this push (0: a full ring grows at once).
  BOOL Push(T item, HANDLE hStop);
  BOOL Push(T item, HANDLE hStop, DWORD roomWaitMs);
  BOOL Pop(T* item, HANDLE hStop, HANDLE hWake = nullptr);

  // TRUE while an item is stored that no pop has taken.
  BOOL HasItems();
  LONG Capacity();

 private:
  enum class Wait { Ready, TimedOut, Stopped };

  // Waits for hCount (one of the two semaphores), hStop or hWake in the queue's stop order. A failed wait
  // counts as stopped: a push never stores without a slot.
  Wait WaitFor(HANDLE hCount, HANDLE hStop, HANDLE hWake, DWORD timeoutMs);
  // TRUE with a slot reserved for the caller, FALSE when a stop came first.
  BOOL ReserveSlot(HANDLE hStop, DWORD roomWaitMs);
  void Grow();
  void Store(T item);
  T Take();

  const QueueGrowth m_growth;
  const QueueStopOrder m_order;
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
BoundedQueue<T>::BoundedQueue(LONG capacity, QueueGrowth growth, QueueStopOrder order)
    : m_growth(growth), m_order(order), m_capacity(capacity < 1 ? 1 : capacity), m_slots(new T[m_capacity]) {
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
typename BoundedQueue<T>::Wait BoundedQueue<T>::WaitFor(HANDLE hCount, HANDLE hStop, HANDLE hWake,
                                                        DWORD timeoutMs) {
  // The lowest signalled index wins a multiple wait.
  HANDLE handles[3] = {};
  DWORD count = 0;
  if (m_order == QueueStopOrder::ItemsFirst) handles[count++] = hCount;
  if (hStop) handles[count++] = hStop;
  if (hWake) handles[count++] = hWake;
  if (m_order == QueueStopOrder::StopFirst) handles[count++] = hCount;
  const DWORD result = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
  if (result == WAIT_TIMEOUT) return Wait::TimedOut;
  if (result < WAIT_OBJECT_0 + count && handles[result - WAIT_OBJECT_0] == hCount) return Wait::Ready;
  return Wait::Stopped;
}

template <class T>
BOOL BoundedQueue<T>::ReserveSlot(HANDLE hStop, DWORD roomWaitMs) {
  const Wait waited = WaitFor(m_hFreeSlots, hStop, nullptr, m_growth.slots > 0 ? roomWaitMs : INFINITE);
  if (waited == Wait::Stopped) return FALSE;
  if (waited == Wait::TimedOut) Grow();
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
  ReserveSlot(nullptr, m_growth.roomWaitMs);
  Store(std::move(item));
}

template <class T>
T BoundedQueue<T>::Pop() {
  WaitForSingleObject(m_hFilledSlots, INFINITE);
  return Take();
}

template <class T>
BOOL BoundedQueue<T>::Push(T item, HANDLE hStop) {
  return Push(std::move(item), hStop, m_growth.roomWaitMs);
}

template <class T>
BOOL BoundedQueue<T>::Push(T item, HANDLE hStop, DWORD roomWaitMs) {
  if (!ReserveSlot(hStop, roomWaitMs)) return FALSE;
  Store(std::move(item));
  return TRUE;
}

template <class T>
BOOL BoundedQueue<T>::Pop(T* item, HANDLE hStop, HANDLE hWake) {
  if (WaitFor(m_hFilledSlots, hStop, hWake, INFINITE) != Wait::Ready) return FALSE;
  *item = Take();
  return TRUE;
}

template <class T>
BOOL BoundedQueue<T>::HasItems() {
  EnterCriticalSection(&m_lock);
  const BOOL held = m_held > 0;
  LeaveCriticalSection(&m_lock);
  return held;
}

template <class T>
LONG BoundedQueue<T>::Capacity() {
  EnterCriticalSection(&m_lock);
  const LONG capacity = m_capacity;
  LeaveCriticalSection(&m_lock);
  return capacity;
}
