// The bounded blocking hand-over of pointers between the worker threads of the compressor objects and the
// decompressor filters: a fixed capacity, no growth. It carries pointers only and never owns, copies or frees
// what they point to; an item still held when the queue is destroyed belongs to the queue's owner.
#pragma once

#include "BoundedQueue.h"

class SampleQueue : public BoundedQueue<void*> {
 public:
  // capacity below 1 is taken as 1.
  explicit SampleQueue(LONG capacity) : BoundedQueue<void*>(capacity) {}
};
