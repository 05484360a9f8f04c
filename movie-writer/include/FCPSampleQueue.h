// The writer's sample queues: compressed video frames and PCM audio buffers from their producers (the
// compressor's callback, the pins) to the writer thread, each pushed buffer copied into a sample of the
// queue's own. A producer that has waited for room long enough grows its ring instead of stalling the graph.
// A null sample is the end of its stream; each stream is ended on its own, when its producer has ended.
// Once the consumer has failed, the queue refuses every push with that failure and wakes waiting producers.
#pragma once

#include "BoundedQueue.h"
#include "BufferPool.h"

#include <windows.h>

#include <atomic>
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
  // E_POINTER for missing data; after Abort, the consumer's failure (nothing queued, also for a push that was
  // waiting for room).
  HRESULT PushVideo(const BYTE* data, LONG size);
  HRESULT PushAudio(const BYTE* data, LONG size);

  // The oldest sample, blocking while the ring is empty; null for an end marker, and at once without that ring.
  std::unique_ptr<CFCPSample> PopVideo();
  std::unique_ptr<CFCPSample> PopAudio();
  // The same, except that the wait also ends, FALSE with nothing taken, while the other stream's producer waits
  // for room: a consumer that waits for one stream must not hold up the other, whose source may have to deliver
  // more of it before it can deliver more of this one.
  BOOL PopVideoUnlessAudioWaits(std::unique_ptr<CFCPSample>* pSample);
  BOOL PopAudioUnlessVideoWaits(std::unique_ptr<CFCPSample>* pSample);

  // Hands a sample the consumer has used back to its ring, whose next pushes reuse its buffer, so that no
  // frame costs an allocation; a null sample, or one that ring has no room to keep, is simply freed.
  void RecycleVideo(std::unique_ptr<CFCPSample> sample);
  void RecycleAudio(std::unique_ptr<CFCPSample> sample);

  // One end marker into the audio ring, then one into the video ring (each ring that exists and has not
  // been ended yet).
  HRESULT EndOfStream();
  // The end marker of one stream, once; later calls and calls after Abort do nothing.
  HRESULT EndOfVideoStream();
  HRESULT EndOfAudioStream();

  // The consumer has failed and pops no more: every push from now on returns hr (a failure).
  void Abort(HRESULT hr);
  // S_OK until Abort, then its failure.
  HRESULT Failure() const { return m_failure.load(); }

  BOOL HasVideo() const { return m_hasVideo; }
  BOOL HasAudio() const { return m_hasAudio; }
  // 0 without that ring.
  LONG VideoCapacity();
  LONG AudioCapacity();

 private:
  using Ring = BoundedQueue<std::unique_ptr<CFCPSample>>;

  // Whether a ring's producer waits for room: its items held, and an event set while it waits.
  struct RoomWatch {
    std::atomic<LONG> held{0};
    HANDLE hWaiting = nullptr;   // manual reset
  };

  HRESULT Push(Ring* ring, RoomWatch& room, const BYTE* data, LONG size);
  BOOL PushItem(Ring* ring, RoomWatch& room, std::unique_ptr<CFCPSample> sample);
  static BOOL PopUnless(Ring* ring, RoomWatch& room, HANDLE hWake, std::unique_ptr<CFCPSample>* pSample);
  void EndRing(Ring* ring, RoomWatch& room, std::atomic<bool>* pEnded);

  // The spare buffers of the samples that passed through a ring, at most as many as it has slots.
  CBufferPool& Buffers(const Ring* ring) { return ring == m_video.get() ? m_videoBuffers : m_audioBuffers; }
  void Recycle(Ring* ring, std::unique_ptr<CFCPSample> sample);

  std::unique_ptr<Ring> m_video;
  std::unique_ptr<Ring> m_audio;
  CBufferPool m_videoBuffers;
  CBufferPool m_audioBuffers;
  const BOOL m_hasVideo;
  const BOOL m_hasAudio;
  std::atomic<bool> m_videoEnded{false};
  std::atomic<bool> m_audioEnded{false};
  std::atomic<HRESULT> m_failure{S_OK};
  HANDLE m_hAbort;   // manual reset: set by Abort, ends the producers' waits for room
  RoomWatch m_videoRoom;
  RoomWatch m_audioRoom;
};
