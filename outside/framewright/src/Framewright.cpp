#include "Framewright.h"

#include "XmlDomHelper.h"
#include "XmlTextAttributes.h"
#include "libav/av_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// Rates this close are one rate: 29.97 against 30000/1001, 23.98 against 24000/1001.
constexpr double kRateTolerance = 0.01;
constexpr LONG kMaxSide = 16384;

LONG DibStride(LONG width) { return (width * 3 + 3) & ~3; }

// Scaling HD pictures down to SD is most of the chain's work. Whole pictures are scaled on one thread each, a
// few at a time: cheaper than cutting each picture into bands across every core, and it leaves cores to the
// decoders upstream and the encoder downstream working on the same stream.
unsigned ScaleWorkers() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); }

}  // namespace

CFramewright::CFramewright() = default;
CFramewright::~CFramewright() { StopWorkers(); }

HRESULT CFramewright::Open(LONG inWidth, LONG inHeight, double inRate, REFGUID inSubtype, LONG outWidth,
                           LONG outHeight, double outRate, REFGUID outSubtype, DWORD /*dwFlags*/,
                           OutputFrameType frameType) {
  if (inSubtype != MEDIASUBTYPE_RGB24 || outSubtype != MEDIASUBTYPE_RGB24) return E_INVALIDARG;
  const LONG inRows = inHeight < 0 ? -inHeight : inHeight;
  if (inWidth <= 0 || inWidth > kMaxSide || inRows == 0 || inRows > kMaxSide || outWidth <= 0 ||
      outWidth > kMaxSide || outHeight <= 0 || outHeight > kMaxSide)
    return E_INVALIDARG;
  if (!(inRate > 0 && inRate < 1000) || !(outRate > 0 && outRate < 1000)) return E_INVALIDARG;
  if (frameType < OutputFrameNone || frameType > OutputFrameProgressive) return E_INVALIDARG;

  // The workers read the shapes below.
  WaitForWorkers();
  m_inWidth = inWidth;
  m_inHeight = inRows;
  m_bInTopDown = inHeight < 0;
  m_inRate = inRate;
  m_outWidth = outWidth;
  m_outHeight = outHeight;
  m_outRate = outRate;
  m_frameType = frameType;
  m_inStride = DibStride(inWidth);
  m_outStride = DibStride(outWidth);
  m_held.reset();
  m_pending.reset();
  m_ready.clear();
  m_current = Output();
  m_pool.clear();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_freeInputs.clear();
    m_inputs.clear();
  }
  m_nextSlot = 0;
  m_bOpen = true;
  return S_OK;
}

HRESULT CFramewright::Open(LONG inWidth, LONG inHeight, double inRate, REFGUID inSubtype, LONG outWidth,
                           LONG outHeight, double outRate, REFGUID outSubtype, DWORD dwFlags, int frameType) {
  return Open(inWidth, inHeight, inRate, inSubtype, outWidth, outHeight, outRate, outSubtype, dwFlags,
              static_cast<OutputFrameType>(frameType));
}

bool CFramewright::SameRate() const { return std::fabs(m_inRate - m_outRate) < kRateTolerance; }

CFramewright::Picture CFramewright::NewPicture() {
  const size_t bytes = static_cast<size_t>(m_outStride) * m_outHeight;
  // Only the producer hands pictures out and takes references, so a picture no one else holds stays free; one
  // held by a worker is also held by its output entry.
  for (const Picture& picture : m_pool)
    if (picture.use_count() == 1 && picture->pixels.size() == bytes) return picture;
  try {
    Picture picture = std::make_shared<Scaled>();
    picture->pixels.resize(bytes);
    m_pool.push_back(picture);
    return picture;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

HRESULT CFramewright::Scale(const BYTE* pSource, BYTE* pTarget, CAvPictureConverter* pScaler) const {
  // Rows in bottom-up order: row 0 is the bottom line of the picture.
  const BYTE* pBottom = m_bInTopDown ? pSource + static_cast<size_t>(m_inHeight - 1) * m_inStride : pSource;
  const int sourceStep = m_bInTopDown ? -m_inStride : m_inStride;

  if (m_inWidth == m_outWidth && m_inHeight == m_outHeight) {
    if (!m_bInTopDown) {
      std::memcpy(pTarget, pSource, static_cast<size_t>(m_outStride) * m_outHeight);
    } else {
      for (LONG row = 0; row < m_outHeight; ++row)
        std::memcpy(pTarget + static_cast<size_t>(row) * m_outStride, pBottom + static_cast<ptrdiff_t>(row) * sourceStep,
                    static_cast<size_t>(m_outWidth) * 3);
    }
    return S_OK;
  }

  const bool interlaced = m_frameType == OutputFrameUpperFirst || m_frameType == OutputFrameLowerFirst;
  const bool byField = interlaced && m_inHeight != m_outHeight && m_inHeight % 2 == 0 && m_outHeight % 2 == 0;
  const int fields = byField ? 2 : 1;
  for (int field = 0; field < fields; ++field) {
    AvPictureRef source = AvPackedPicture(pBottom + static_cast<ptrdiff_t>(field) * sourceStep, sourceStep * fields,
                                          m_inWidth, m_inHeight / fields, AV_PIX_FMT_BGR24);
    AvPictureRef target = AvPackedPicture(pTarget + static_cast<size_t>(field) * m_outStride, m_outStride * fields,
                                          m_outWidth, m_outHeight / fields, AV_PIX_FMT_BGR24);
    if (!pScaler || pScaler->Convert(source, target, AvColourMatrix::Bt709) < 0) return E_FAIL;
  }
  return S_OK;
}

HRESULT CFramewright::QueueScale(const BYTE* pData, const Picture& target) {
  const size_t inBytes = static_cast<size_t>(m_inStride) * m_inHeight;
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_workers.empty()) {
    const unsigned workers = ScaleWorkers();
    try {
      for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { ScaleOnWorker(); });
    } catch (const std::system_error&) {
      if (m_workers.empty()) return E_OUTOFMEMORY;
    }
  }
  // One copy more than workers, so that the next picture is copied while every worker scales: the copies bound
  // the memory and the pictures in flight.
  if (m_inputs.size() <= m_workers.size() && m_freeInputs.empty()) {
    try {
      // Not cleared: every byte is copied over before it is read.
      m_inputs.emplace_back(new BYTE[inBytes]);
      m_freeInputs.push_back(m_inputs.back().get());
    } catch (const std::bad_alloc&) {
      if (m_inputs.empty()) return E_OUTOFMEMORY;
    }
  }
  m_jobDone.wait(lock, [this] { return !m_freeInputs.empty(); });
  Job job;
  job.pInput = m_freeInputs.back();
  m_freeInputs.pop_back();
  job.target = target;
  target->ready = false;
  target->hr = S_OK;
  lock.unlock();
  std::memcpy(job.pInput, pData, inBytes);
  lock.lock();
  m_jobs.push_back(std::move(job));
  m_jobQueued.notify_one();
  return S_OK;
}

void CFramewright::ScaleOnWorker() {
  // Each worker has a scaler of its own; one picture is scaled on one thread.
  std::unique_ptr<CAvPictureConverter> scaler(new (std::nothrow) CAvPictureConverter(AvRounding::Accurate));
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_jobQueued.wait(lock, [this] { return m_bStopping || !m_jobs.empty(); });
    if (m_jobs.empty()) return;
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    ++m_busy;
    lock.unlock();
    const HRESULT hr = Scale(job.pInput, job.target->pixels.data(), scaler.get());
    lock.lock();
    --m_busy;
    job.target->hr = hr;
    job.target->ready = true;
    m_freeInputs.push_back(job.pInput);
    m_jobDone.notify_all();
  }
}

void CFramewright::WaitForWorkers() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_jobDone.wait(lock, [this] { return m_jobs.empty() && m_busy == 0; });
}

void CFramewright::StopWorkers() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bStopping = true;
  }
  m_jobQueued.notify_all();
  for (std::thread& worker : m_workers) worker.join();
  m_workers.clear();
}

REFERENCE_TIME CFramewright::OutputTime(LONGLONG index) const {
  return m_base + std::llround(static_cast<double>(index) * UNITS / m_outRate);
}

bool CFramewright::SlotWithin(LONGLONG index, REFERENCE_TIME end) const {
  // The slot's middle: the picture then ends within half a frame of the source, before or after it.
  return static_cast<double>(m_base) + (static_cast<double>(index) + 0.5) * UNITS / m_outRate <
         static_cast<double>(end);
}

void CFramewright::EmitHeldSlots(REFERENCE_TIME before, REFERENCE_TIME end) {
  while (OutputTime(m_nextSlot) < before) {
    const LONGLONG slot = m_nextSlot++;
    if (!SlotWithin(slot, end)) {
      m_pending = m_held;
      m_pendingSlot = slot;
      return;
    }
    Emit(m_held, OutputTime(slot));
  }
}

void CFramewright::Emit(const Picture& picture, REFERENCE_TIME time) {
  Output output;
  output.picture = picture;
  output.time = time;
  m_ready.push_back(std::move(output));
}

HRESULT CFramewright::PutSample(BYTE* pData, LONG cbActual, LONG cbBuffer, REFERENCE_TIME tStart,
                                REFERENCE_TIME tStop) {
  if (!m_bOpen) return E_UNEXPECTED;
  if (!pData) return E_POINTER;
  const LONGLONG inBytes = static_cast<LONGLONG>(m_inStride) * m_inHeight;
  if (cbActual < inBytes || cbBuffer < cbActual) return E_INVALIDARG;
  if (tStop <= tStart) tStop = tStart + std::llround(UNITS / m_inRate);

  const bool sameSize = m_inWidth == m_outWidth && m_inHeight == m_outHeight && !m_bInTopDown;
  if (SameRate() && sameSize) {
    Output output;
    output.pForeign = pData;
    output.time = tStart;
    m_ready.push_back(std::move(output));
    return S_OK;
  }

  Picture picture = NewPicture();
  if (!picture) return E_OUTOFMEMORY;
  const bool sameShape = m_inWidth == m_outWidth && m_inHeight == m_outHeight;
  // Turning a picture the right way up is a copy: done here.
  HRESULT hr = sameShape ? Scale(pData, picture->pixels.data(), nullptr) : QueueScale(pData, picture);
  if (FAILED(hr)) return hr;

  if (SameRate()) {
    Emit(picture, tStart);
    return S_OK;
  }
  if (!m_held) {
    m_base = tStart;
    m_nextSlot = 0;
  } else {
    // This picture shows that the stream lasts until its stop.
    if (m_pending && SlotWithin(m_pendingSlot, tStop)) {
      Emit(m_pending, OutputTime(m_pendingSlot));
      m_pending.reset();
    }
    // The held picture covers every slot before this picture's start; a picture that starts before the
    // next slot replaces it unseen (dropped).
    if (!m_pending) EmitHeldSlots(tStart, tStop);
  }
  m_held = std::move(picture);
  m_heldStop = tStop;
  return S_OK;
}

HRESULT CFramewright::GetSample(BYTE** ppFrame, LONG* pcbFrame, REFERENCE_TIME* ptTime) {
  if (!ppFrame || !pcbFrame || !ptTime) return E_POINTER;
  *ppFrame = nullptr;
  *pcbFrame = 0;
  *ptTime = 0;
  m_current = Output();
  if (m_ready.empty()) return S_OK;
  if (const Picture& next = m_ready.front().picture) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!next->ready) return S_OK;
    if (FAILED(next->hr)) {
      const HRESULT hr = next->hr;
      m_ready.pop_front();
      return hr;
    }
  }
  m_current = std::move(m_ready.front());
  m_ready.pop_front();
  if (m_current.picture) {
    *ppFrame = m_current.picture->pixels.data();
    *pcbFrame = static_cast<LONG>(m_current.picture->pixels.size());
  } else {
    *ppFrame = m_current.pForeign;
    *pcbFrame = m_inStride * m_inHeight;
  }
  *ptTime = m_current.time;
  return S_OK;
}

HRESULT CFramewright::SetFlushInProcess() {
  WaitForWorkers();
  if (m_held) {
    if (!m_pending) EmitHeldSlots(m_heldStop, m_heldStop);
    // A slot still waiting lies mostly past the stream's end, and past the audio that came with it.
    m_pending.reset();
    m_held.reset();
  }
  return m_ready.empty() ? S_FALSE : S_OK;
}

HRESULT CFramewright::GetFilter(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent) {
  if (!pDocument || !pParent) return E_POINTER;
  return AppendDescribedElement(pDocument, pParent, u"filter", CLSID_FramewrightFilter,
                                {{u"type", u"video"},
                                 {u"name", u"Framewright"},
                                 {u"standard", u"Scales pictures to the frame size and converts the frame rate"}});
}

HRESULT CFramewright::SetFilter(IXMLDOMNode* pFilter) {
  if (!pFilter) return E_POINTER;
  return XmlDomHelper::CheckNodeName(pFilter, u"filter");
}

HRESULT CFramewright::SetLabel(IXMLDOMNode* pLabel) {
  if (!pLabel) return E_POINTER;
  return XmlDomHelper::CheckNodeName(pLabel, u"label");
}
