// Media samples, the allocator state machine and the heap allocator.
#include "dshow/allocator.h"

#include <limits>
#include <cstdlib>
#include <cstring>
#include <new>

CMediaSample::CMediaSample(LPCSTR /*pName*/, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : m_dwFlags(0),
      m_dwTypeSpecificFlags(0),
      m_pBuffer(pBuffer),
      m_lActual(length),
      m_cbBuffer(length),
      m_pAllocator(pAllocator),
      m_pNext(nullptr),
      m_Start(0),
      m_End(0),
      m_MediaStart(0),
      m_MediaEnd(0),
      m_pMediaType(nullptr),
      m_dwStreamId(AM_STREAM_MEDIA),
      m_bMediaTimeValid(FALSE),
      m_cRef(0) {
  if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() {
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSample || riid == IID_IMediaSample2 || riid == IID_IUnknown) {
    *ppv = static_cast<IMediaSample2*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  LONG cRef = InterlockedDecrement(&m_cRef);
  if (cRef == 0) {
    ResetProperties();
    // The allocator may free this sample while taking it back: nothing of it is touched afterwards.
    m_pAllocator->ReleaseBuffer(this);
  }
  return static_cast<ULONG>(cRef);
}

void CMediaSample::ResetProperties() {
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  m_dwFlags = 0;
  m_dwTypeSpecificFlags = 0;
  m_dwStreamId = AM_STREAM_MEDIA;
  m_bMediaTimeValid = FALSE;
}

HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
  if (!ptr) return E_POINTER;
  if (cBytes < 0) return E_INVALIDARG;
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  if (m_dwFlags & AM_SAMPLE_STOPVALID) {
    *pTimeEnd = m_End;
    return S_OK;
  }
  *pTimeEnd = m_Start + 1;
  return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= AM_SAMPLE_TIMEVALID;
  if (pTimeEnd) {
    m_End = *pTimeEnd;
    m_dwFlags |= AM_SAMPLE_STOPVALID;
  } else {
    m_dwFlags &= ~AM_SAMPLE_STOPVALID;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  if (bIsSyncPoint)
    m_dwFlags |= AM_SAMPLE_SPLICEPOINT;
  else
    m_dwFlags &= ~AM_SAMPLE_SPLICEPOINT;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
  if (bIsPreroll)
    m_dwFlags |= AM_SAMPLE_PREROLL;
  else
    m_dwFlags &= ~AM_SAMPLE_PREROLL;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lActual) {
  if (lActual < 0) return E_INVALIDARG;
  if (lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = lActual;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) return S_FALSE;
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  if (!pMediaType) {
    m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
    return S_OK;
  }
  m_pMediaType = CreateMediaType(pMediaType);
  if (!m_pMediaType) {
    m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
    return E_OUTOFMEMORY;
  }
  m_dwFlags |= AM_SAMPLE_TYPECHANGED;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
  return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
  if (bDiscontinuity)
    m_dwFlags |= AM_SAMPLE_DATADISCONTINUITY;
  else
    m_dwFlags &= ~AM_SAMPLE_DATADISCONTINUITY;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaStart + m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart) {
    m_bMediaTimeValid = FALSE;
    return S_OK;
  }
  if (!pTimeEnd) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd - *pTimeStart;
  m_bMediaTimeValid = TRUE;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  if (!pbProperties) return E_POINTER;
  if (cbProperties > sizeof(AM_SAMPLE2_PROPERTIES)) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES props;
  props.cbData = cbProperties;
  props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  props.dwSampleFlags = m_dwFlags;
  props.lActual = m_lActual;
  props.tStart = m_Start;
  props.tStop = m_End;
  props.dwStreamId = m_dwStreamId;
  props.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
  props.pbBuffer = m_pBuffer;
  props.cbBuffer = m_cbBuffer;
  std::memcpy(pbProperties, &props, cbProperties);
  return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  if (!pbProperties) return E_POINTER;
  if (cbProperties > sizeof(AM_SAMPLE2_PROPERTIES)) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES props{};
  std::memcpy(&props, pbProperties, cbProperties);
  auto present = [cbProperties](size_t offset, size_t size) { return offset + size <= cbProperties; };
  if (present(offsetof(AM_SAMPLE2_PROPERTIES, cbData), sizeof(DWORD)) && props.cbData > cbProperties)
    return E_INVALIDARG;
  // The buffer itself cannot be changed through its properties.
  if (present(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), sizeof(BYTE*)) && props.pbBuffer &&
      props.pbBuffer != m_pBuffer)
    return E_INVALIDARG;
  if (present(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), sizeof(LONG)) && props.cbBuffer &&
      props.cbBuffer != m_cbBuffer)
    return E_INVALIDARG;
  if (present(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG)) &&
      (props.lActual < 0 || props.lActual > m_cbBuffer))
    return VFW_E_BUFFER_OVERFLOW;

  if (present(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), sizeof(AM_MEDIA_TYPE*)) &&
      present(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD))) {
    if (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
      HRESULT hr = SetMediaType(props.pMediaType);
      if (FAILED(hr)) return hr;
    } else {
      SetMediaType(nullptr);
    }
  }
  if (present(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags), sizeof(DWORD)))
    m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
  if (present(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD)))
    m_dwFlags = (props.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED) | (m_dwFlags & AM_SAMPLE_TYPECHANGED);
  if (present(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG))) m_lActual = props.lActual;
  if (present(offsetof(AM_SAMPLE2_PROPERTIES, tStart), sizeof(REFERENCE_TIME))) m_Start = props.tStart;
  if (present(offsetof(AM_SAMPLE2_PROPERTIES, tStop), sizeof(REFERENCE_TIME))) m_End = props.tStop;
  if (present(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), sizeof(DWORD))) m_dwStreamId = props.dwStreamId;
  return S_OK;
}

CBaseAllocator::CBaseAllocator(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL /*bEvent*/,
                               BOOL /*fEnableReleaseCallback*/)
    : CUnknown(pName, pUnk),
      m_hSem(CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr)),
      m_lWaiting(0),
      m_lCount(0),
      m_lAllocated(0),
      m_lSize(0),
      m_lAlignment(0),
      m_lPrefix(0),
      m_bChanged(FALSE),
      m_bCommitted(FALSE),
      m_bDecommitInProgress(FALSE) {
  if (!m_hSem && phr) *phr = E_OUTOFMEMORY;
}

CBaseAllocator::~CBaseAllocator() {
  if (m_hSem) CloseHandle(m_hSem);
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  CAutoLock lock(&m_cs);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  *pActual = *pRequest;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  m_bChanged = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  CAutoLock lock(&m_cs);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  CAutoLock lock(&m_cs);
  if (m_bCommitted) return S_OK;
  if (m_bDecommitInProgress) {
    // Buffers are still out from before the decommit: the memory was never freed.
    m_bDecommitInProgress = FALSE;
    m_bCommitted = TRUE;
    return S_OK;
  }
  HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  m_bCommitted = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  CAutoLock lock(&m_cs);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = FALSE;
  if (m_lFree.GetCount() < m_lAllocated)
    m_bDecommitInProgress = TRUE;
  else
    Free();
  SignalWaiters();
  return S_OK;
}

void CBaseAllocator::SignalWaiters() {
  if (m_lWaiting > 0) {
    ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
    m_lWaiting = 0;
  }
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/,
                                       REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* pSample = nullptr;
  for (;;) {
    {
      CAutoLock lock(&m_cs);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      pSample = m_lFree.RemoveHead();
      if (pSample) break;
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      m_lWaiting++;
    }
    // Woken by a returned buffer or by Decommit.
    WaitForSingleObject(m_hSem, INFINITE);
  }
  pSample->m_cRef = 1;
  // A lent sample keeps its allocator alive until it comes back.
  AddRef();
  *ppBuffer = pSample;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (!pBuffer) return E_POINTER;
  {
    CAutoLock lock(&m_cs);
    m_lFree.Add(static_cast<CMediaSample*>(pBuffer));
    if (m_lWaiting > 0) {
      ReleaseSemaphore(m_hSem, 1, nullptr);
      m_lWaiting--;
    }
    if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
      Free();
      m_bDecommitInProgress = FALSE;
    }
  }
  Release();
  return S_OK;
}

LONG CBaseAllocator::BuffersOutstanding() {
  CAutoLock lock(&m_cs);
  return m_lAllocated - m_lFree.GetCount();
}

HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  return S_OK;
}

CMemAllocator::CMemAllocator(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr), m_pBlock(nullptr), m_pBuffer(nullptr), m_lStride(0) {}

CMemAllocator::~CMemAllocator() {
  Decommit();
  ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CUnknown* p = new (std::nothrow) CMemAllocator(NAME("CMemAllocator"), pUnk, phr);
  if (!p && phr) *phr = E_OUTOFMEMORY;
  return p;
}

namespace {
LONGLONG RoundUp(LONGLONG value, LONGLONG alignment) { return (value + alignment - 1) / alignment * alignment; }
}  // namespace

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  if (pRequest->cbAlign <= 0 || (pRequest->cbAlign & (pRequest->cbAlign - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  CAutoLock lock(&m_cs);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;

  // Each buffer: the prefix, padded so that the data starts aligned, then the data padded to the alignment.
  const LONGLONG dataOffset = RoundUp(pRequest->cbPrefix, pRequest->cbAlign);
  const LONGLONG stride = RoundUp(dataOffset + pRequest->cbBuffer, pRequest->cbAlign);
  if (stride > std::numeric_limits<LONG>::max()) return E_OUTOFMEMORY;

  m_lCount = pRequest->cBuffers;
  m_lSize = static_cast<LONG>(stride - dataOffset);
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  m_lStride = static_cast<LONG>(stride);
  m_bChanged = TRUE;
  pActual->cBuffers = m_lCount;
  pActual->cbBuffer = m_lSize;
  pActual->cbAlign = m_lAlignment;
  pActual->cbPrefix = m_lPrefix;
  return S_OK;
}

HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (m_pBuffer && !m_bChanged) return S_OK;   // the buffers of the last commit still fit
  ReallyFree();

  const LONGLONG dataOffset = m_lStride - m_lSize;
  const LONGLONG total = static_cast<LONGLONG>(m_lCount) * m_lStride;
  // Blocks are page-aligned; a larger alignment takes room to move the start.
  constexpr LONGLONG kPage = 4096;
  const LONGLONG alignment = m_lAlignment > 64 ? m_lAlignment : 64;
  const LONGLONG rounded = RoundUp(total, alignment) + (alignment > kPage ? alignment : 0);
  m_pBlock = static_cast<LPBYTE>(VirtualAlloc(nullptr, static_cast<SIZE_T>(rounded), MEM_COMMIT | MEM_RESERVE,
                                              PAGE_READWRITE));
  if (!m_pBlock) return E_OUTOFMEMORY;
  const auto start = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(m_pBlock));
  m_pBuffer = m_pBlock + (RoundUp(start, alignment) - start);

  for (LONG i = 0; i < m_lCount; ++i) {
    HRESULT hrSample = S_OK;
    LPBYTE data = m_pBuffer + static_cast<LONGLONG>(i) * m_lStride + dataOffset;
    auto* pSample = new (std::nothrow) CMediaSample(NAME("Default memory media sample"), this, &hrSample, data, m_lSize);
    if (!pSample) {
      ReallyFree();
      return E_OUTOFMEMORY;
    }
    m_lFree.Add(pSample);
    m_lAllocated++;
  }
  m_bChanged = FALSE;
  return S_OK;
}

void CMemAllocator::Free() {
  // The memory stays until the properties change or the allocator goes, so that a new commit is cheap.
}

void CMemAllocator::ReallyFree() {
  while (CMediaSample* pSample = m_lFree.RemoveHead()) delete pSample;
  m_lAllocated = 0;
  if (m_pBlock) VirtualFree(m_pBlock, 0, MEM_RELEASE);
  m_pBlock = nullptr;
  m_pBuffer = nullptr;
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  *ppAllocator = nullptr;
  HRESULT hr = S_OK;
  CUnknown* p = CMemAllocator::CreateInstance(nullptr, &hr);
  if (!p) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete p;
    return hr;
  }
  return p->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
}
