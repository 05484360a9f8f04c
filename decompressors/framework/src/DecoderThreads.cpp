// The decoder threads and the ordered delivery: samples are copied into input buffers and numbered on the
// streaming thread, decoded on N threads at once, and put back into input order on the delivery thread.
#include "DecodeJob.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// The end marker, one for each decoder thread; never freed.
DecodeJob g_EndMarker = {nullptr, 0, 0, 0, 0, 1, kTimesNone, 0};

bool IsEndMarker(const DecodeJob* pJob) { return pJob->bEnd != 0; }

}  // namespace

HRESULT DecompressorFilter::StartThreads(DWORD cbFirstSample) {
  // Every buffer is made before any thread starts, so that a shortage is a plain error for this sample. Output
  // buffers hold a frame of the size the input type set.
  DWORD cbFrame = 0;
  {
    CAutoLock lock(&m_csFilter);
    cbFrame = m_FrameWidth * m_FrameHeight * 3;
  }
  // N+1 input buffers, 2N output buffers and the previous picture.
  for (DWORD i = 0; i < 3 * m_nDecoders + 2; ++i) {
    auto buffer = std::unique_ptr<FrameBuffer>(new (std::nothrow) FrameBuffer);
    if (!buffer || !buffer->Grow(i <= m_nDecoders ? cbFirstSample : cbFrame)) {
      m_Buffers.clear();
      return E_OUTOFMEMORY;
    }
    m_Buffers.push_back(std::move(buffer));
  }
  m_pPrevious = m_Buffers.back().get();
  m_cbPrevious = cbFrame;
  if (cbFrame) std::memset(m_pPrevious->pData, 0, cbFrame);   // black in every channel
  for (DWORD i = 0; i <= m_nDecoders; ++i) m_FreeInputQueue->Push(m_Buffers[i].get());
  for (DWORD i = m_nDecoders + 1; i + 1 < m_Buffers.size(); ++i) m_FreeOutputQueue->Push(m_Buffers[i].get());

  DWORD id = 0;
  m_hDeliveryThread = CreateThread(nullptr, 0, DeliveryThreadProc, this, 0, &id);
  if (!m_hDeliveryThread) {
    ReleaseResources();
    ResetEvent(m_hStop);
    return E_OUTOFMEMORY;
  }
  OnDeliveryThreadCreated(m_hDeliveryThread);
  for (DWORD i = 0; i < m_nDecoders; ++i) {
    m_ThreadParams[i] = {this, i};
    m_hDecoderThreads[i] = CreateThread(nullptr, 0, DecoderThreadProc, &m_ThreadParams[i], 0, &id);
    if (!m_hDecoderThreads[i]) {
      JoinThreads();
      ReleaseResources();
      ResetEvent(m_hStop);
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

HRESULT DecompressorFilter::QueueSample(IMediaSample* pSample) {
  // One stream per instance: its threads have ended with its end of stream.
  if (m_bEnding) return VFW_E_SAMPLE_REJECTED_EOS;
  // A flush sets its event before it counts itself, and the count is read here before the event: a sample that
  // finds no flush going on carries the count from before any flush that begins meanwhile, and goes as stale.
  const LONG epoch = m_FlushEpoch;
  if (WaitForSingleObject(m_hFlushing, 0) == WAIT_OBJECT_0) return S_FALSE;
  BYTE* pData = nullptr;
  HRESULT hr = pSample->GetPointer(&pData);
  if (FAILED(hr)) return hr;
  const LONG actual = pSample->GetActualDataLength();
  if (actual < 0 || actual > pSample->GetSize() || (actual > 0 && !pData)) return E_INVALIDARG;

  if (m_bFirstSample) {
    hr = StartThreads(static_cast<DWORD>(actual));
    if (FAILED(hr)) return hr;
    m_bFirstSample = FALSE;
  }

  void* item = nullptr;
  if (!m_FreeInputQueue->Pop(&item, m_hFlushing)) return S_FALSE;
  auto* pBuffer = static_cast<FrameBuffer*>(item);
  // Buffers are sized from the first sample; a longer one gets a longer buffer.
  auto* pJob = new (std::nothrow) DecodeJob;
  if (!pJob || !pBuffer->Grow(static_cast<DWORD>(actual))) {
    delete pJob;
    m_FreeInputQueue->Push(pBuffer);
    return E_OUTOFMEMORY;
  }
  if (actual > 0) std::memcpy(pBuffer->pData, pData, static_cast<size_t>(actual));

  const LONG id = m_LastId + 1;
  *pJob = DecodeJob{pBuffer, id, 0, 0, static_cast<DWORD>(actual), 0, kTimesNone, epoch};
  REFERENCE_TIME tStart = 0, tStop = 0;
  hr = pSample->GetTime(&tStart, &tStop);
  if (SUCCEEDED(hr)) {
    pJob->tStart = tStart;
    pJob->tStop = tStop;
    pJob->dwTimes = hr == VFW_S_NO_STOP_TIME ? kTimesStart : kTimesStartStop;
  }
  // The id counts as handed out only once the job is queued (from then on the job may be gone already).
  if (!m_WorkQueue->Push(pJob, m_hFlushing)) {
    m_FreeInputQueue->Push(pBuffer);
    delete pJob;
    return S_FALSE;
  }
  m_LastId = id;
  return S_OK;
}

DWORD WINAPI DecompressorFilter::DecoderThreadProc(LPVOID pv) {
  auto* param = static_cast<DecoderThreadParam*>(pv);
  param->filter->DecodeSamples(param->index);
  return 1;
}

DWORD WINAPI DecompressorFilter::DeliveryThreadProc(LPVOID pv) {
  static_cast<DecompressorFilter*>(pv)->DeliverSamples();
  return 1;
}

HRESULT DecompressorFilter::DecodeSamples(DWORD index) {
  const std::string failed = std::string(m_Description.filterClass) + "::" + m_Description.decodeMethod + "() : ";
  for (;;) {
    // The output buffer comes before the work: a thread holding the oldest job then never waits for a buffer
    // that only younger frames, waiting for it in the reorder store, could give back.
    void* item = nullptr;
    if (!m_FreeOutputQueue->Pop(&item, m_hStop)) return S_OK;
    auto* pOut = static_cast<FrameBuffer*>(item);
    if (!m_WorkQueue->Pop(&item, m_hStop)) return S_OK;
    auto* pJob = static_cast<DecodeJob*>(item);
    if (IsEndMarker(pJob)) {
      m_FreeOutputQueue->Push(pOut);
      m_DecodedQueue->Push(pJob, m_hStop);
      return S_OK;
    }

    bool decoded = false;
    DWORD cbOut = pOut->cbSize;
    // A sample from before a flush is not worth decoding.
    if (pJob->lEpoch == m_FlushEpoch) {
      CAutoLock lock(&m_DecoderLocks[index]);
      HRESULT hr = DecodeWith(index, pJob->pBuffer->pData, pJob->cbData, pOut->pData, &cbOut);
      if (FAILED(hr)) {
        OutputDebugStringA((failed + "DecodeSample() failed\n").c_str());
        pJob->bUndecodable = true;
      } else if (cbOut > pOut->cbSize || static_cast<ULONGLONG>(m_FrameWidth) * m_FrameHeight * 3 > pOut->cbSize) {
        // The input type changed to larger frames after the buffers were made: no later frame fits either.
        OutputDebugStringA((failed + "DecodeSample() failed\n").c_str());
        AbortStream(VFW_E_BUFFER_OVERFLOW);
      } else if (FAILED(hr = NormalizeImage(pOut->pData))) {
        OutputDebugStringA((failed + "NormalizeImage() failed\n").c_str());
        pJob->bUndecodable = true;
      } else {
        decoded = true;
      }
    }
    m_FreeInputQueue->Push(pJob->pBuffer, m_hStop);
    if (decoded) {
      pJob->pBuffer = pOut;
      pJob->cbData = cbOut;
    } else {
      // Its id still goes to the delivery thread, which must not wait for it.
      m_FreeOutputQueue->Push(pOut, m_hStop);
      pJob->pBuffer = nullptr;
      pJob->cbData = 0;
    }
    if (!m_DecodedQueue->Push(pJob, m_hStop)) {
      delete pJob;
      return S_OK;
    }
  }
}

HRESULT DecompressorFilter::NormalizeImage(BYTE* pFrame) {
  if (!pFrame) return E_POINTER;
  const size_t row = static_cast<size_t>(m_FrameWidth) * 3;
  const DWORD height = m_FrameHeight;
  if (height < 2 || row == 0) return S_OK;
  std::unique_ptr<BYTE[]> temp(new (std::nothrow) BYTE[row]);
  if (!temp) return E_OUTOFMEMORY;
  for (DWORD top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    BYTE* a = pFrame + top * row;
    BYTE* b = pFrame + bottom * row;
    std::memcpy(temp.get(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, temp.get(), row);
  }
  return S_OK;
}

void DecompressorFilter::NoteDelivered(LONG id) {
  m_DeliveredId = id;
  SetEvent(m_hDelivered);
}

void DecompressorFilter::AbortStream(HRESULT hr) {
  LONG expected = 0;
  if (m_bAborted.compare_exchange_strong(expected, 1)) NotifyEvent(EC_ERRORABORT, hr, 0);
}

bool DecompressorFilter::DeliverFrame(const DecodeJob* pJob, const BYTE* pFrame, DWORD cbFrame) {
  REFERENCE_TIME tStart = pJob->tStart, tStop = pJob->tStop;
  REFERENCE_TIME* pStart = pJob->dwTimes != kTimesNone ? &tStart : nullptr;
  REFERENCE_TIME* pStop = pJob->dwTimes == kTimesStartStop ? &tStop : nullptr;
  IMediaSample* pSample = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&pSample, pStart, pStop, 0);
  BYTE* pDest = nullptr;
  if (SUCCEEDED(hr)) hr = pSample->GetPointer(&pDest);
  if (SUCCEEDED(hr) && cbFrame > static_cast<DWORD>(pSample->GetSize())) {
    // Every frame is this size: none can be delivered.
    hr = VFW_E_BUFFER_OVERFLOW;
    AbortStream(hr);
  }
  if (SUCCEEDED(hr)) {
    if (cbFrame) std::memcpy(pDest, pFrame, cbFrame);
    pSample->SetActualDataLength(static_cast<LONG>(cbFrame));
    pSample->SetTime(pStart, pStop);
    hr = m_pOutput->Deliver(pSample);
    pSample = nullptr;
  }
  if (pSample) pSample->Release();
  // A stopped or flushing graph refuses frames; they are dropped and the stream goes on.
  if (hr != S_OK) DebugPrint("%s::DeliverSamples() : delivery failed 0x%08x\n", m_Description.filterClass, hr);
  return hr == S_OK;
}

void DecompressorFilter::DeliverJob(DecodeJob* pJob) {
  FrameBuffer* pBuffer = pJob->pBuffer;
  pJob->pBuffer = nullptr;
  {
    CAutoLock lock(&m_csDeliver);
    if (pJob->lEpoch == m_FlushEpoch) {
      if (pBuffer) {
        if (DeliverFrame(pJob, pBuffer->pData, pJob->cbData)) ++m_Decoded;
        // The frame is the previous picture from now on.
        std::swap(pBuffer, m_pPrevious);
        m_cbPrevious = pJob->cbData;
      } else if (pJob->bUndecodable && m_pPrevious) {
        // The timeline holds: the frame's time shows the picture before it.
        if (DeliverFrame(pJob, m_pPrevious->pData, m_cbPrevious)) ++m_Undecodable;
      }
    }
  }
  if (pBuffer) m_FreeOutputQueue->Push(pBuffer, m_hStop);
}

STDMETHODIMP DecompressorFilter::GetFrameCounts(LONG* pDecoded, LONG* pUndecodable) {
  if (!pDecoded || !pUndecodable) return E_POINTER;
  *pDecoded = m_Decoded;
  *pUndecodable = m_Undecodable;
  return S_OK;
}

HRESULT DecompressorFilter::DeliverEnd() {
  // A stream of which not one frame could be decoded has no picture to show: it fails rather than go as black.
  if (m_Decoded == 0 && m_Undecodable > 0) AbortStream(HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  CAutoLock lock(&m_csDeliver);
  const HRESULT hr = m_pOutput->DeliverEndOfStream();
  m_bDone = 1;
  return hr;
}

HRESULT DecompressorFilter::DeliverSamples() {
  LONG nextId = 1;
  std::vector<DecodeJob*> store;
  store.reserve(2 * m_nDecoders + 1);
  HRESULT hr = S_OK;
  for (;;) {
    void* item = nullptr;
    if (!m_DecodedQueue->Pop(&item, m_hStop)) break;
    auto* pJob = static_cast<DecodeJob*>(item);
    if (IsEndMarker(pJob)) {
      // A marker that overtook frames still outstanding is dropped.
      if (nextId > m_LastId) {
        hr = DeliverEnd();
        break;
      }
      continue;
    }
    store.push_back(pJob);
    for (bool delivered = true; delivered;) {
      delivered = false;
      for (auto it = store.begin(); it != store.end(); ++it) {
        if ((*it)->lSequenceId != nextId) continue;
        DecodeJob* pNext = *it;
        store.erase(it);
        DeliverJob(pNext);
        delete pNext;
        NoteDelivered(nextId++);
        delivered = true;
        break;
      }
    }
    if (m_bEnding && nextId > m_LastId) {
      hr = DeliverEnd();
      break;
    }
  }
  for (DecodeJob* pJob : store) delete pJob;
  return hr;
}

HRESULT DecompressorFilter::EndOfStream() {
  if (m_bEnding) return S_OK;
  m_bEnding = 1;
  if (!m_hDeliveryThread) {
    // No sample came: nothing to decode, but downstream still learns that the stream ended.
    m_bDone = 1;
    if (m_pOutput) m_pOutput->DeliverEndOfStream();
    return S_OK;
  }
  StopDecoders();
  return S_OK;
}

void DecompressorFilter::StopDecoders() {
  for (DWORD i = 0; i < m_nDecoders; ++i) m_WorkQueue->Push(&g_EndMarker, m_hStop);
  // Every frame is delivered, then the end of stream, before the delivery thread ends.
  WaitForSingleObject(m_hDeliveryThread, INFINITE);
  ShutdownThreads();
}

void DecompressorFilter::WaitUntilDelivered() {
  if (!m_hDeliveryThread) return;
  const HANDLE handles[2] = {m_hFlushing, m_hDelivered};
  while (m_DeliveredId < m_LastId && !m_bDone) {
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
  }
}

void DecompressorFilter::BeginRun() {
  // The upstream filter is still stopped: every frame queued so far belongs to the last run.
  ++m_FlushEpoch;
  CAutoLock lock(&m_csDeliver);
  m_Decoded = 0;
  m_Undecodable = 0;
  m_bAborted = 0;
  // Black stands in before the run's first picture, as before the stream's.
  if (m_pPrevious && m_cbPrevious) std::memset(m_pPrevious->pData, 0, m_cbPrevious);
}

void DecompressorFilter::BeginFlushing() {
  // The event first: a sample that finds it clear has read the epoch from before this flush.
  SetEvent(m_hFlushing);
  ++m_FlushEpoch;
}

void DecompressorFilter::EndFlushing() {
  // A delivery that began before the flush is over once this lock is free; later ones see the new epoch.
  { CAutoLock lock(&m_csDeliver); }
  ResetEvent(m_hFlushing);
}

void DecompressorFilter::JoinThreads() {
  if (!m_hDecoderThreads) return;
  SetEvent(m_hStop);
  if (m_hDeliveryThread) {
    WaitForSingleObject(m_hDeliveryThread, INFINITE);
    CloseHandle(m_hDeliveryThread);
    m_hDeliveryThread = nullptr;
  }
  for (DWORD i = 0; i < m_nDecoders; ++i) {
    if (!m_hDecoderThreads[i]) continue;
    WaitForSingleObject(m_hDecoderThreads[i], INFINITE);
    CloseHandle(m_hDecoderThreads[i]);
    m_hDecoderThreads[i] = nullptr;
  }
}

void DecompressorFilter::ShutdownThreads() {
  JoinThreads();
  // Only now is no decoder in use.
  if (!m_bDecodersClosed && m_DecoderLocks) {
    m_bDecodersClosed = true;
    for (DWORD i = 0; i < m_nDecoders; ++i) CloseDecoder(i);
  }
}

void DecompressorFilter::ReleaseResources() {
  // With every thread gone, the jobs still queued are the only ones left; the stop lets the drain end.
  SetEvent(m_hStop);
  for (SampleQueue* queue : {m_WorkQueue.get(), m_DecodedQueue.get()}) {
    void* item = nullptr;
    while (queue && queue->Pop(&item, m_hStop))
      if (!IsEndMarker(static_cast<DecodeJob*>(item))) delete static_cast<DecodeJob*>(item);
  }
  for (SampleQueue* queue : {m_FreeInputQueue.get(), m_FreeOutputQueue.get()}) {
    void* item = nullptr;
    while (queue && queue->Pop(&item, m_hStop)) {
    }
  }
  m_Buffers.clear();
}
