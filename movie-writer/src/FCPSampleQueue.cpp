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
  if (sample) sample->data.reset(new (std::nothrow) BYTE[size > 0 ? size : 1]);
  if (!sample || !sample->data) {
    WriterTrace("CFCPSampleQueue::NewSample() - failed\n");
    return E_OUTOFMEMORY;
  }
  sample->size = static_cast<DWORD>(size);
  if (size > 0) std::memcpy(sample->data.get(), data, static_cast<size_t>(size));
  ring->Push(std::move(sample));
  return S_OK;
}

HRESULT CFCPSampleQueue::PushVideo(const BYTE* data, LONG size) { return Push(m_video.get(), data, size); }
HRESULT CFCPSampleQueue::PushAudio(const BYTE* data, LONG size) { return Push(m_audio.get(), data, size); }

std::unique_ptr<CFCPSample> CFCPSampleQueue::PopVideo() { return m_video ? m_video->Pop() : nullptr; }
std::unique_ptr<CFCPSample> CFCPSampleQueue::PopAudio() { return m_audio ? m_audio->Pop() : nullptr; }

HRESULT CFCPSampleQueue::EndOfStream() {
  if (m_audio) m_audio->Push(nullptr);
  if (m_video) m_video->Push(nullptr);
  return S_OK;
}

LONG CFCPSampleQueue::VideoCapacity() { return m_video ? m_video->Capacity() : 0; }
LONG CFCPSampleQueue::AudioCapacity() { return m_audio ? m_audio->Capacity() : 0; }
