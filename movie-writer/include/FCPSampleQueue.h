// The writer's sample queues: compressed video frames and PCM audio buffers from their producers (the
// compressor's callback, the pins) to the writer thread, each pushed buffer copied into a sample of the
// queue's own. A producer that has waited for room long enough grows its ring instead of stalling the graph.
// A null sample is the end of its stream. The writer hands each sample back once it has used it, and the
// next push copies into its buffer: no frame costs an allocation.
#pragma once

#include "BoundedQueue.h"
#include "BufferPool.h"

#include <windows.h>

#include <memory>

// One frame or audio buffer. Owned by the queue until popped, then by the consumer.
struct CFCPSample {
  DWORD size = 0;
  std::unique_ptr<BYTE[]> data;
  size_t capacity = 0;   // the bytes data holds, size or more
};

// The rings' sizes and growth; tests shorten the wait.
struct FCPSampleQueueLimits {
  LONG videoSlots = 30;
  LONG audioSlots = 60;
  LONG growthSlots = 90;
  DWORD roomWaitMs = 10000;   // a producer's wait for a free slot before its ring grows
};

class CFCPSampleQueue {
 public:
  // Makes the rings that are needed.
  CFCPSampleQueue(BOOL hasVideo, BOOL hasAudio, const FCPSampleQueueLimits& limits = {});
  CFCPSampleQueue(const CFCPSampleQueue&) = delete;
  CFCPSampleQueue& operator=(const CFCPSampleQueue&) = delete;
  // Samples still queued (a stream that never reached its end) are freed with the queue.
  ~CFCPSampleQueue();

  // Queues a copy of size bytes; the caller may reuse its buffer at once. E_FAIL without that ring,
  // E_OUTOFMEMORY (nothing queued) when the copy cannot be allocated, E_INVALIDARG for a negative size,
  // E_POINTER for missing data.
  HRESULT PushVideo(const BYTE* data, LONG size);
  HRESULT PushAudio(const BYTE* data, LONG size);

  // The oldest sample, blocking while the ring is empty; null for an end marker, and at once without that ring.
  std::unique_ptr<CFCPSample> PopVideo();
  std::unique_ptr<CFCPSample> PopAudio();

  // Hands a sample the consumer has used back to its ring, whose next pushes reuse its buffer; a null
  // sample, or one that ring has no room to keep, is simply freed.
  void RecycleVideo(std::unique_ptr<CFCPSample> sample);
  void RecycleAudio(std::unique_ptr<CFCPSample> sample);

  // One end marker into the audio ring, then one into the video ring (each ring that exists).
  HRESULT EndOfStream();

  BOOL HasVideo() const { return m_hasVideo; }
  BOOL HasAudio() const { return m_hasAudio; }
  // 0 without that ring.
  LONG VideoCapacity();
  LONG AudioCapacity();

 private:
  // A ring and the spare buffers of the samples that passed through it, at most as many as it has slots.
  struct Ring {
    Ring(LONG capacity, QueueGrowth growth) : samples(capacity, growth), buffers(static_cast<size_t>(capacity)) {}
    BoundedQueue<std::unique_ptr<CFCPSample>> samples;
    CBufferPool buffers;
  };

  static HRESULT Push(Ring* ring, const BYTE* data, LONG size);
  static void Recycle(Ring* ring, std::unique_ptr<CFCPSample> sample);

  std::unique_ptr<Ring> m_video;
  std::unique_ptr<Ring> m_audio;
  const BOOL m_hasVideo;
  const BOOL m_hasAudio;
};
