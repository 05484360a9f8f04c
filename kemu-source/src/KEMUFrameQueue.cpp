/*
 * A ring of frame entries passed between threads: one semaphore counts free slots, another counts
 * filled ones, and a critical section guards the array and the two running counters. An entry's
 * slot is its counter modulo the capacity. Push waits a limited time for room, and when the wait
 * ends without a free slot it grows the ring instead of failing. Take blocks until an entry is
 * filled and can be cut short by stop or wake handles.
 */
#include "KEMUFrameQueue.h"

#include <utility>

namespace {

// The maximum count for both semaphores, so the releases in Grow and Take stay within it.
constexpr LONG kSemaphoreMaximum = 0x7FFFFFFF;

// WAIT_OBJECT_0 for the semaphore; WAIT_OBJECT_0 + 1 when the stop event came first.
DWORD WaitWithStop(HANDLE hSemaphore, HANDLE hStop, DWORD timeoutMs) {
  if (!hStop) return WaitForSingleObject(hSemaphore, timeoutMs);
  // The stop handle goes first: when both are signalled, WaitForMultipleObjects reports the lowest
  // index, so the stop wins. The results are then swapped so the semaphore keeps WAIT_OBJECT_0.
  const HANDLE handles[2] = {hStop, hSemaphore};
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
  if (result == WAIT_OBJECT_0) return WAIT_OBJECT_0 + 1;
  if (result == WAIT_OBJECT_0 + 1) return WAIT_OBJECT_0;
  return result;
}

}  // namespace

KEMUFrameQueue::KEMUFrameQueue(DWORD capacity)
    : m_hFree(CreateSemaphoreA(nullptr, (LONG)capacity, kSemaphoreMaximum, nullptr)),
      m_hFilled(CreateSemaphoreA(nullptr, 0, kSemaphoreMaximum, nullptr)),
      m_capacity(capacity),
      m_entries(new KEMUFrameEntry[capacity]) {
  InitializeCriticalSection(&m_lock);
}

KEMUFrameQueue::~KEMUFrameQueue() {
  DeleteCriticalSection(&m_lock);
  if (m_hFree) CloseHandle(m_hFree);
  if (m_hFilled) CloseHandle(m_hFilled);
}

// Unread entries move in order to the front of the new array. Example: capacity 4, read 6 and
// write 10 move slots 2, 3, 0 and 1 into slots 0 to 3, leaving read at 0 and write at 4.
void KEMUFrameQueue::Grow() {
  EnterCriticalSection(&m_lock);
  const DWORD oldCapacity = m_capacity;
  const DWORD newCapacity = oldCapacity + kGrowth;
  std::unique_ptr<KEMUFrameEntry[]> entries(new KEMUFrameEntry[newCapacity]);
  DWORD moved = 0;
  for (ULONGLONG i = m_readCount; i != m_writeCount; ++i) entries[moved++] = std::move(m_entries[i % oldCapacity]);
  m_entries = std::move(entries);
  m_readCount = 0;
  m_writeCount = moved;
  // One of the new slots is the pusher's, taken without waiting again.
  ReleaseSemaphore(m_hFree, (LONG)(newCapacity - oldCapacity - 1), nullptr);
  m_capacity = newCapacity;
  LeaveCriticalSection(&m_lock);
}

bool KEMUFrameQueue::Push(KEMUFrameEntry entry, HANDLE hStop, DWORD roomWaitMs) {
  const DWORD waited = WaitWithStop(m_hFree, hStop, roomWaitMs);
  if (waited == WAIT_OBJECT_0 + 1) return false;
  // Any result other than the semaphore or the stop, a timeout included, grows the ring.
  if (waited != WAIT_OBJECT_0) Grow();

  EnterCriticalSection(&m_lock);
  m_entries[m_writeCount % m_capacity] = std::move(entry);
  ++m_writeCount;
  LeaveCriticalSection(&m_lock);
  // Signalled only after the lock is left, once the entry is stored.
  ReleaseSemaphore(m_hFilled, 1, nullptr);
  return true;
}

bool KEMUFrameQueue::Take(KEMUFrameEntry* pEntry, HANDLE hStop, HANDLE hWake) {
  if (hWake) {
    // The entry is taken only when it came before both signals.
    HANDLE handles[3];
    DWORD count = 0;
    if (hStop) handles[count++] = hStop;
    handles[count++] = hWake;
    handles[count++] = m_hFilled;
    // m_hFilled is the last handle, so only its index, count - 1, means an entry. Because the
    // lowest signalled index is reported, a pending stop or wake wins.
    if (WaitForMultipleObjects(count, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + count - 1) return false;
  } else if (WaitWithStop(m_hFilled, hStop, INFINITE) != WAIT_OBJECT_0) {
    return false;
  }
  EnterCriticalSection(&m_lock);
  *pEntry = std::move(m_entries[m_readCount % m_capacity]);
  ++m_readCount;
  LeaveCriticalSection(&m_lock);
  ReleaseSemaphore(m_hFree, 1, nullptr);
  return true;
}

// A snapshot only; other threads can change it as soon as the lock is left.
bool KEMUFrameQueue::HasUnread() {
  EnterCriticalSection(&m_lock);
  const bool unread = m_writeCount != m_readCount;
  LeaveCriticalSection(&m_lock);
  return unread;
}

DWORD KEMUFrameQueue::Capacity() {
  EnterCriticalSection(&m_lock);
  const DWORD capacity = m_capacity;
  LeaveCriticalSection(&m_lock);
  return capacity;
}
