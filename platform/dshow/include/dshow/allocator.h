// Media samples and the memory allocator that lends them out.
#pragma once

#include "dshow/base.h"
#include "dshow/media_type.h"

class CBaseAllocator;

// One buffer of an allocator with its times, flags and an optional media type change. When its last
// reference goes the sample returns to its allocator instead of being deleted.
class CMediaSample : public IMediaSample2 {
 public:
  CMediaSample(LPCSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer = nullptr, LONG length = 0);
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;
  virtual ~CMediaSample();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // Points the sample at a buffer; E_POINTER for null, E_INVALIDARG for a negative length.
  HRESULT SetPointer(BYTE* ptr, LONG cBytes);

  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(LONG lActual) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
  STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

 protected:
  friend class CBaseAllocator;

  // Back to the state of a fresh buffer: no times, no flags, no type change.
  void ResetProperties();

  DWORD m_dwFlags;   // AM_SAMPLE_* flags
  DWORD m_dwTypeSpecificFlags;
  LPBYTE m_pBuffer;
  LONG m_lActual;
  LONG m_cbBuffer;
  CBaseAllocator* m_pAllocator;
  CMediaSample* m_pNext;   // free list link
  REFERENCE_TIME m_Start;
  REFERENCE_TIME m_End;
  LONGLONG m_MediaStart;
  LONGLONG m_MediaEnd;   // offset from m_MediaStart
  AM_MEDIA_TYPE* m_pMediaType;
  DWORD m_dwStreamId;
  BOOL m_bMediaTimeValid;

 public:
  LONG volatile m_cRef;
};

// The allocator's state machine: properties, commit, the free list and the wait for a free buffer.
// GetBuffer blocks while every buffer is out and fails with VFW_E_NOT_COMMITTED once decommitted; a decommit
// with buffers out frees the memory when the last of them comes back.
class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent = TRUE, BOOL fEnableReleaseCallback = FALSE);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  // Samples lent out and not returned.
  LONG BuffersOutstanding();

 protected:
  // Makes m_lCount buffers of the current properties; called by Commit.
  virtual HRESULT Alloc();
  // Releases the buffers once all are back; called by Decommit or the last ReleaseBuffer after it.
  virtual void Free() = 0;

  class CSampleList {
   public:
    CSampleList() : m_List(nullptr), m_nOnList(0) {}
    CMediaSample* Head() const { return m_List; }
    CMediaSample* Next(CMediaSample* pSample) const { return pSample->m_pNext; }
    int GetCount() const { return m_nOnList; }
    void Add(CMediaSample* pSample) {
      pSample->m_pNext = m_List;
      m_List = pSample;
      m_nOnList++;
    }
    CMediaSample* RemoveHead() {
      CMediaSample* pSample = m_List;
      if (pSample) {
        m_List = pSample->m_pNext;
        m_nOnList--;
      }
      return pSample;
    }

   private:
    CMediaSample* m_List;
    int m_nOnList;
  };

  CCritSec m_cs;
  CSampleList m_lFree;
  HANDLE m_hSem;   // one count per free buffer a waiter may take
  LONG m_lWaiting;
  LONG m_lCount;
  LONG m_lAllocated;
  LONG m_lSize;
  LONG m_lAlignment;
  LONG m_lPrefix;
  BOOL m_bChanged;
  BOOL m_bCommitted;
  BOOL m_bDecommitInProgress;

 private:
  void SignalWaiters();
};

// An allocator of heap memory: the granted buffer size covers the request; each buffer's data pointer is
// aligned to cbAlign with cbPrefix bytes available before it.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;

  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

 protected:
  HRESULT Alloc() override;
  void Free() override;
  void ReallyFree();

  LPBYTE m_pBlock;    // from VirtualAlloc, as DirectShow's allocator takes its memory
  LPBYTE m_pBuffer;   // the first buffer, aligned within the block
  LONG m_lStride;     // bytes from one buffer's data to the next
};

// A new CMemAllocator through its IMemAllocator.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);
