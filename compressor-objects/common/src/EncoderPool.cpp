#include "EncoderPool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

struct CEncoderPool::EncodeJob {
  BYTE* input = nullptr;           // the frame's copy, in one of the pool's buffers
  LONG sequenceId = 0;             // the first frame is 1
  LONG size = 0;                   // bytes of the input, after encoding of the output
  CBufferPool::Buffer output;      // no data for a dropped frame
};

namespace {

LONG Read(LONG volatile* value) { return InterlockedCompareExchange(value, 0, 0); }

void Report(const char* owner, const char* method, const char* what, long a, unsigned long b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, what, a, b);
  char line[256];
  std::snprintf(line, sizeof line, "%s::%s : %s\n", owner, method, text);
  OutputDebugStringA(line);
}

// At least one encoder, and a buffer more than encoders.
EncoderPoolSetup Normalized(EncoderPoolSetup setup) {
  setup.encoders = std::max<DWORD>(setup.encoders, 1);
  setup.inputBuffers = std::max<LONG>(setup.inputBuffers, static_cast<LONG>(setup.encoders) + 1);
  return setup;
}

}  // namespace

CEncoderPool::CEncoderPool(const EncoderPoolSetup& setup, MakeEncoder makeEncoder, Deliver deliver)
    : m_setup(Normalized(setup)),
      m_makeEncoder(std::move(makeEncoder)),
      m_deliver(std::move(deliver)),
      m_inputQueue(setup.inputCapacity),
      m_resultQueue(setup.resultCapacity),
      m_freeBuffers(m_setup.inputBuffers),
      // No more spare outputs than can be in use at once: one per encoder, the result queue's and the one being
      // delivered.
      m_outputs(m_setup.encoders + static_cast<size_t>(std::max<LONG>(setup.resultCapacity, 0)) + 1),
      m_hStop(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_hHandled(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

CEncoderPool::~CEncoderPool() {
  Finish();
  CloseHandle(m_hHandled);
  CloseHandle(m_hStop);
}

LONG CEncoderPool::Accepted() { return Read(&m_lastId); }
LONG CEncoderPool::Delivered() { return Read(&m_delivered); }
LONG CEncoderPool::Dropped() { return Read(&m_dropped); }

HRESULT CEncoderPool::Submit(const BYTE* data, LONG size) {
  if (Read(&m_finished)) return E_UNEXPECTED;
  if (!data || size < 0) return E_INVALIDARG;
  if (!Read(&m_started)) {
    const HRESULT hr = Start(size);
    if (FAILED(hr)) return hr;
  }
  if (Read(&m_encodersLeft) == 0) return Read(&m_setupResult);

  std::unique_ptr<EncodeJob> job(new (std::nothrow) EncodeJob);
  if (!job) return E_OUTOFMEMORY;
  if (size > m_bufferSize) {
    Report(m_setup.name, "ProcessVideo", "frame of %ld bytes refused: the buffers hold %lu", size,
           static_cast<unsigned long>(m_bufferSize));
    return E_INVALIDARG;
  }
  void* buffer = nullptr;
  if (!m_freeBuffers.Pop(&buffer, m_hStop)) return E_UNEXPECTED;
  job->input = static_cast<BYTE*>(buffer);
  if (size > 0) std::memcpy(job->input, data, static_cast<size_t>(size));
  job->size = size;
  // The number counts as handed out once the job is queued; from then on the job may be gone already.
  const LONG id = Read(&m_lastId) + 1;
  job->sequenceId = id;
  if (!m_inputQueue.Push(job.get(), m_hStop)) {
    ReleaseInput(job.get());
    return E_UNEXPECTED;
  }
  job.release();
  InterlockedExchange(&m_lastId, id);
  return S_OK;
}

HRESULT CEncoderPool::Start(LONG firstSize) {
  InterlockedExchange(&m_started, TRUE);
  HRESULT hr = S_OK;
  m_bufferSize = std::max(firstSize, m_setup.frameBytes);
  for (LONG i = 0; i < m_setup.inputBuffers; ++i) {
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[m_bufferSize > 0 ? m_bufferSize : 1]);
    if (!buffer) {
      hr = E_OUTOFMEMORY;
      break;
    }
    m_freeBuffers.Push(buffer.get());
    m_buffers.push_back(std::move(buffer));
  }
  InterlockedExchange(&m_encodersLeft, static_cast<LONG>(m_setup.encoders));
  m_starts.reserve(m_setup.encoders);
  // The collector first, then the encoders, each with its start record (reserved above, so none moves).
  for (DWORD i = 0; i <= m_setup.encoders && SUCCEEDED(hr); ++i) {
    DWORD id = 0;
    HANDLE thread = nullptr;
    if (i == 0) {
      thread = CreateThread(nullptr, 0, CollectorThreadProc, this, 0, &id);
    } else {
      m_starts.push_back({this, i - 1});
      thread = CreateThread(nullptr, 0, EncoderThreadProc, &m_starts.back(), 0, &id);
    }
    if (thread) {
      m_threads.push_back(thread);
    } else {
      hr = E_OUTOFMEMORY;
    }
  }
  if (FAILED(hr)) {
    // Nothing was accepted yet: the pool ends here and refuses every later frame.
    Report(m_setup.name, "ProcessVideo", "cannot make the buffers and threads of %ld encoders",
           static_cast<long>(m_setup.encoders));
    InterlockedExchange(&m_finished, TRUE);
    StopThreads();
  }
  return hr;
}

void CEncoderPool::Finish() {
  if (InterlockedExchange(&m_finished, TRUE) || !Read(&m_started)) return;
  while (Read(&m_handled) < Read(&m_lastId)) WaitForSingleObject(m_hHandled, INFINITE);
  StopThreads();
  if (const LONG dropped = Read(&m_dropped))
    Report(m_setup.name, "Shutdown", "%ld of %lu frames dropped", dropped, static_cast<unsigned long>(Read(&m_lastId)));
}

void CEncoderPool::StopThreads() {
  SetEvent(m_hStop);
  for (HANDLE thread : m_threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  m_threads.clear();
  // With every thread gone, a signalled stop lets these pops take what is left without waiting.
  for (SampleQueue* queue : {&m_inputQueue, &m_resultQueue}) {
    void* item = nullptr;
    while (queue->Pop(&item, m_hStop)) delete static_cast<EncodeJob*>(item);
  }
}

void CEncoderPool::ReleaseInput(EncodeJob* job) {
  // As many slots as buffers: there is always room.
  if (job->input) m_freeBuffers.Push(job->input, m_hStop);
  job->input = nullptr;
}

DWORD WINAPI CEncoderPool::EncoderThreadProc(LPVOID start) {
  auto* s = static_cast<ThreadStart*>(start);
  s->pool->EncodeFrames(s->index);
  return 0;
}

DWORD WINAPI CEncoderPool::CollectorThreadProc(LPVOID pool) {
  static_cast<CEncoderPool*>(pool)->CollectFrames();
  return 0;
}

void CEncoderPool::EncodeFrames(DWORD index) {
  std::unique_ptr<CPoolEncoder> encoder;
  HRESULT hr = m_makeEncoder(index, &encoder);
  if (FAILED(hr) || !encoder) {
    if (SUCCEEDED(hr)) hr = E_FAIL;
    encoder.reset();
    InterlockedExchange(&m_setupResult, hr);
    Report(m_setup.name, "EncodeFrames", "encoder %ld could not be made (0x%08lX)", static_cast<long>(index),
           static_cast<unsigned long>(hr));
    // The others take its frames; the last to fail stays to drop what no encoder will take.
    if (InterlockedDecrement(&m_encodersLeft) > 0) return;
  }
  const LONG maxOutput = encoder ? encoder->MaxOutputSize() : 0;
  for (;;) {
    void* item = nullptr;
    if (!m_inputQueue.Pop(&item, m_hStop)) break;
    auto* job = static_cast<EncodeJob*>(item);
    CBufferPool::Buffer output;
    LONG written = 0;
    hr = E_FAIL;
    if (encoder && maxOutput > 0) {
      output = m_outputs.Take(static_cast<size_t>(maxOutput));
      hr = output.data ? encoder->Encode(job->input, job->size, output.data.get(), &written) : E_OUTOFMEMORY;
    }
    ReleaseInput(job);
    if (SUCCEEDED(hr) && written > 0 && written <= maxOutput) {
      job->output = std::move(output);
      job->size = written;
    } else {
      m_outputs.Give(std::move(output));
      // The frame is dropped, but its number still goes to the collector, which must not wait for it.
      job->size = 0;
      Report(m_setup.name, "EncodeFrames", "frame %ld dropped (0x%08lX)", job->sequenceId,
             static_cast<unsigned long>(SUCCEEDED(hr) ? E_FAIL : hr));
    }
    if (!m_resultQueue.Push(job, m_hStop)) {
      delete job;
      break;
    }
  }
}

void CEncoderPool::CollectFrames() {
  std::vector<EncodeJob*> pending;
  LONG expected = 1;
  for (;;) {
    void* item = nullptr;
    if (!m_resultQueue.Pop(&item, m_hStop)) break;
    pending.push_back(static_cast<EncodeJob*>(item));
    for (;;) {
      auto next = std::find_if(pending.begin(), pending.end(),
                               [expected](const EncodeJob* job) { return job->sequenceId == expected; });
      if (next == pending.end()) break;
      EncodeJob* job = *next;
      pending.erase(next);
      if (job->output.data) {
        m_deliver(job->output.data.get(), job->size);
        InterlockedIncrement(&m_delivered);
        m_outputs.Give(std::move(job->output));
      } else {
        InterlockedIncrement(&m_dropped);
      }
      delete job;
      ++expected;
      InterlockedIncrement(&m_handled);
      SetEvent(m_hHandled);
    }
  }
  for (EncodeJob* job : pending) delete job;
}
