#include "FCPSampleQueue.h"

#include "WriterTrace.h"

#include <cstring>
#include <new>

CFCPSampleQueue::CFCPSampleQueue(BOOL hasVideo, BOOL hasAudio, const FCPSampleQueueLimits& limits)
    : m_hasVideo(hasVideo), m_hasAudio(hasAudio), m_hAbort(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  const QueueGrowth growth = {.roomWaitMs = limits.roomWaitMs, .slots = limits.growthSlots};
  if (hasVideo) m_video = std::make_unique<Ring>(limits.videoSlots, growth);
  if (hasAudio) m_audio = std::make_unique<Ring>(limits.audioSlots, growth);
}

CFCPSampleQueue::~CFCPSampleQueue() {
  m_video.reset();
  m_audio.reset();
  if (m_hAbort) CloseHandle(m_hAbort);
}

HRESULT CFCPSampleQueue::Push(Ring* ring, const BYTE* data, LONG size) {
  if (!ring) return E_FAIL;
  if (FAILED(m_failure.load())) return m_failure.load();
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
  // A push that waits for room while the consumer fails is refused with the failure.
  if (!ring->Push(std::move(sample), m_hAbort)) return FAILED(m_failure.load()) ? m_failure.load() : E_FAIL;
  return S_OK;
}

HRESULT CFCPSampleQueue::PushVideo(const BYTE* data, LONG size) { return Push(m_video.get(), data, size); }
HRESULT CFCPSampleQueue::PushAudio(const BYTE* data, LONG size) { return Push(m_audio.get(), data, size); }

std::unique_ptr<CFCPSample> CFCPSampleQueue::PopVideo() { return m_video ? m_video->Pop() : nullptr; }
std::unique_ptr<CFCPSample> CFCPSampleQueue::PopAudio() { return m_audio ? m_audio->Pop() : nullptr; }

void CFCPSampleQueue::EndRing(Ring* ring, std::atomic<bool>* pEnded) {
  if (!ring || pEnded->exchange(true)) return;
  // After a failure nobody pops: the marker would only wait for room.
  ring->Push(nullptr, m_hAbort);
}

HRESULT CFCPSampleQueue::EndOfStream() {
  EndRing(m_audio.get(), &m_audioEnded);
  EndRing(m_video.get(), &m_videoEnded);
  return S_OK;
}

HRESULT CFCPSampleQueue::EndOfVideoStream() {
  EndRing(m_video.get(), &m_videoEnded);
  return S_OK;
}

HRESULT CFCPSampleQueue::EndOfAudioStream() {
  EndRing(m_audio.get(), &m_audioEnded);
  return S_OK;
}

void CFCPSampleQueue::Abort(HRESULT hr) {
  HRESULT none = S_OK;
  m_failure.compare_exchange_strong(none, FAILED(hr) ? hr : E_FAIL);
  SetEvent(m_hAbort);
}

LONG CFCPSampleQueue::VideoCapacity() { return m_video ? m_video->Capacity() : 0; }
LONG CFCPSampleQueue::AudioCapacity() { return m_audio ? m_audio->Capacity() : 0; }
