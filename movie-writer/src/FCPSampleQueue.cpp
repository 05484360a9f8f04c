#include "FCPSampleQueue.h"

#include "WriterTrace.h"

#include <cstring>
#include <new>

CFCPSampleQueue::CFCPSampleQueue(BOOL hasVideo, BOOL hasAudio, const FCPSampleQueueLimits& limits)
    : m_hasVideo(hasVideo), m_hasAudio(hasAudio) {
  const QueueGrowth growth = {.roomWaitMs = limits.roomWaitMs, .slots = limits.growthSlots};
  if (hasVideo) m_video = std::make_unique<Ring>(limits.videoSlots, growth);
  if (hasAudio) m_audio = std::make_unique<Ring>(limits.audioSlots, growth);
}

CFCPSampleQueue::~CFCPSampleQueue() = default;

HRESULT CFCPSampleQueue::Push(Ring* ring, const BYTE* data, LONG size) {
  if (!ring) return E_FAIL;
  if (size < 0) return E_INVALIDARG;
  if (!data && size > 0) return E_POINTER;
  std::unique_ptr<CFCPSample> sample(new (std::nothrow) CFCPSample);
  CBufferPool::Buffer buffer;
  if (sample) buffer = ring->buffers.Take(static_cast<size_t>(size));
  if (!sample || !buffer.data) {
    WriterTrace("CFCPSampleQueue::NewSample() - failed\n");
    return E_OUTOFMEMORY;
  }
  sample->data = std::move(buffer.data);
  sample->capacity = buffer.capacity;
  sample->size = static_cast<DWORD>(size);
  if (size > 0) std::memcpy(sample->data.get(), data, static_cast<size_t>(size));
  ring->samples.Push(std::move(sample));
  return S_OK;
}

void CFCPSampleQueue::Recycle(Ring* ring, std::unique_ptr<CFCPSample> sample) {
  if (!ring || !sample) return;
  // A ring that grew keeps as many spares as it has slots.
  ring->buffers.SetMaxSpare(static_cast<size_t>(ring->samples.Capacity()));
  ring->buffers.Give({std::move(sample->data), sample->capacity});
}

void CFCPSampleQueue::RecycleVideo(std::unique_ptr<CFCPSample> sample) { Recycle(m_video.get(), std::move(sample)); }
void CFCPSampleQueue::RecycleAudio(std::unique_ptr<CFCPSample> sample) { Recycle(m_audio.get(), std::move(sample)); }

HRESULT CFCPSampleQueue::PushVideo(const BYTE* data, LONG size) { return Push(m_video.get(), data, size); }
HRESULT CFCPSampleQueue::PushAudio(const BYTE* data, LONG size) { return Push(m_audio.get(), data, size); }

std::unique_ptr<CFCPSample> CFCPSampleQueue::PopVideo() { return m_video ? m_video->samples.Pop() : nullptr; }
std::unique_ptr<CFCPSample> CFCPSampleQueue::PopAudio() { return m_audio ? m_audio->samples.Pop() : nullptr; }

HRESULT CFCPSampleQueue::EndOfStream() {
  if (m_audio) m_audio->samples.Push(nullptr);
  if (m_video) m_video->samples.Push(nullptr);
  return S_OK;
}

LONG CFCPSampleQueue::VideoCapacity() { return m_video ? m_video->samples.Capacity() : 0; }
LONG CFCPSampleQueue::AudioCapacity() { return m_audio ? m_audio->samples.Capacity() : 0; }
