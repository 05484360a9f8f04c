// The bounded blocking hand-over of pointers between the worker threads of the compressor objects and the
// decompressor filters. It carries pointers only and never owns, copies or frees what they point to.
#pragma once

#include <windows.h>

class SampleQueue {
 public:
  // capacity below 1 is taken as 1.
  explicit SampleQueue(LONG capacity);
  SampleQueue(const SampleQueue&) = delete;
  SampleQueue& operator=(const SampleQueue&) = delete;
  // Only once no thread can call Push or Pop any more; items still held are not freed.
  ~SampleQueue();

  // Blocks while the queue is full.
  void Push(void* item);
  // Blocks while the queue is empty; returns the oldest item (a null item is an ordinary item).
  void* Pop();

  // The same waits, also ended by hStop being signalled: FALSE then, and nothing is stored or taken. A free slot
  // or an item already there wins over the stop, so a signalled stop also drains what is left without blocking.
  BOOL Push(void* item, HANDLE hStop);
  BOOL Pop(void** item, HANDLE hStop);

  LONG Capacity() const { return m_capacity; }

 private:
  void Store(void* item);
  void* Take();

  HANDLE m_hFreeSlots;
  HANDLE m_hFilledSlots;
  CRITICAL_SECTION m_lock;
  const LONG m_capacity;
  // Slot indexes, each wrapped at the capacity, so that any number of items can pass.
  LONG m_write;
  LONG m_read;
  void** m_slots;
};
