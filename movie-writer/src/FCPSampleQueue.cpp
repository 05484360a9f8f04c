#include "FCPSampleQueue.h"

#include "WriterTrace.h"

#include <cstring>
#include <new>

CFCPSampleQueue::CFCPSampleQueue(BOOL hasVideo, BOOL hasAudio, const FCPSampleQueueLimits& limits)
    : m_videoBuffers(static_cast<size_t>(limits.videoSlots)),
      m_audioBuffers(static_cast<size_t>(limits.audioSlots)),
      m_hasVideo(hasVideo),
      m_hasAudio(hasAudio),
      m_hAbort(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  const QueueGrowth growth = {.roomWaitMs = limits.roomWaitMs, .slots = limits.growthSlots};
  if (hasVideo) m_video = std::make_unique<Ring>(limits.videoSlots, growth);
  if (hasAudio) m_audio = std::make_unique<Ring>(limits.audioSlots, growth);
  m_videoRoom.hWaiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_audioRoom.hWaiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

CFCPSampleQueue::~CFCPSampleQueue() {
  m_video.reset();
  m_audio.reset();
  for (HANDLE h : {m_hAbort, m_videoRoom.hWaiting, m_audioRoom.hWaiting})
    if (h) CloseHandle(h);
}

// One producer per ring: a ring it finds full stays full until the consumer pops or the ring grows.
BOOL CFCPSampleQueue::PushItem(Ring* ring, RoomWatch& room, std::unique_ptr<CFCPSample> sample) {
  const bool full = room.held.load() >= ring->Capacity();
  if (full) SetEvent(room.hWaiting);
  const BOOL pushed = ring->Push(std::move(sample), m_hAbort);
  if (full) ResetEvent(room.hWaiting);
  if (pushed) ++room.held;
  return pushed;
}

BOOL CFCPSampleQueue::PopUnless(Ring* ring, RoomWatch& room, HANDLE hWake, std::unique_ptr<CFCPSample>* pSample) {
  pSample->reset();
  if (!ring) return TRUE;
  if (!ring->Pop(pSample, nullptr, hWake)) return FALSE;
  --room.held;
  return TRUE;
}

HRESULT CFCPSampleQueue::Push(Ring* ring, RoomWatch& room, const BYTE* data, LONG size) {
  if (!ring) return E_FAIL;
  if (FAILED(m_failure.load())) return m_failure.load();
  if (size < 0) return E_INVALIDARG;
  if (!data && size > 0) return E_POINTER;
  std::unique_ptr<CFCPSample> sample(new (std::nothrow) CFCPSample);
  CBufferPool::Buffer buffer;
  if (sample) buffer = Buffers(ring).Take(static_cast<size_t>(size));
  if (!sample || !buffer.data) {
    WriterTrace("CFCPSampleQueue::NewSample() - failed\n");
    return E_OUTOFMEMORY;
  }
  sample->data = std::move(buffer.data);
  sample->capacity = buffer.capacity;
  sample->size = static_cast<DWORD>(size);
  if (size > 0) std::memcpy(sample->data.get(), data, static_cast<size_t>(size));
  // A push that waits for room while the consumer fails is refused with the failure.
  if (!PushItem(ring, room, std::move(sample))) return FAILED(m_failure.load()) ? m_failure.load() : E_FAIL;
  return S_OK;
}

void CFCPSampleQueue::Recycle(Ring* ring, std::unique_ptr<CFCPSample> sample) {
  if (!ring || !sample) return;
  // A ring that grew keeps as many spares as it has slots.
  Buffers(ring).SetMaxSpare(static_cast<size_t>(ring->Capacity()));
  Buffers(ring).Give({std::move(sample->data), sample->capacity});
}

void CFCPSampleQueue::RecycleVideo(std::unique_ptr<CFCPSample> sample) { Recycle(m_video.get(), std::move(sample)); }
void CFCPSampleQueue::RecycleAudio(std::unique_ptr<CFCPSample> sample) { Recycle(m_audio.get(), std::move(sample)); }

HRESULT CFCPSampleQueue::PushVideo(const BYTE* data, LONG size) { return Push(m_video.get(), m_videoRoom, data, size); }
HRESULT CFCPSampleQueue::PushAudio(const BYTE* data, LONG size) { return Push(m_audio.get(), m_audioRoom, data, size); }

std::unique_ptr<CFCPSample> CFCPSampleQueue::PopVideo() {
  std::unique_ptr<CFCPSample> sample;
  PopUnless(m_video.get(), m_videoRoom, nullptr, &sample);
  return sample;
}

std::unique_ptr<CFCPSample> CFCPSampleQueue::PopAudio() {
  std::unique_ptr<CFCPSample> sample;
  PopUnless(m_audio.get(), m_audioRoom, nullptr, &sample);
  return sample;
}

BOOL CFCPSampleQueue::PopVideoUnlessAudioWaits(std::unique_ptr<CFCPSample>* pSample) {
  return PopUnless(m_video.get(), m_videoRoom, m_audio ? m_audioRoom.hWaiting : nullptr, pSample);
}

BOOL CFCPSampleQueue::PopAudioUnlessVideoWaits(std::unique_ptr<CFCPSample>* pSample) {
  return PopUnless(m_audio.get(), m_audioRoom, m_video ? m_videoRoom.hWaiting : nullptr, pSample);
}

void CFCPSampleQueue::EndRing(Ring* ring, RoomWatch& room, std::atomic<bool>* pEnded) {
  if (!ring || pEnded->exchange(true)) return;
  // After a failure nobody pops: the marker would only wait for room.
  PushItem(ring, room, nullptr);
}

HRESULT CFCPSampleQueue::EndOfStream() {
  EndRing(m_audio.get(), m_audioRoom, &m_audioEnded);
  EndRing(m_video.get(), m_videoRoom, &m_videoEnded);
  return S_OK;
}

HRESULT CFCPSampleQueue::EndOfVideoStream() {
  EndRing(m_video.get(), m_videoRoom, &m_videoEnded);
  return S_OK;
}

HRESULT CFCPSampleQueue::EndOfAudioStream() {
  EndRing(m_audio.get(), m_audioRoom, &m_audioEnded);
  return S_OK;
}

void CFCPSampleQueue::Abort(HRESULT hr) {
  HRESULT none = S_OK;
  m_failure.compare_exchange_strong(none, FAILED(hr) ? hr : E_FAIL);
  SetEvent(m_hAbort);
}

LONG CFCPSampleQueue::VideoCapacity() { return m_video ? m_video->Capacity() : 0; }
LONG CFCPSampleQueue::AudioCapacity() { return m_audio ? m_audio->Capacity() : 0; }
