// Source filters whose output pins each push samples from a streaming thread of their own.
#pragma once

#include "dshow/filter.h"

#include <vector>

class CSourceStream;

// A filter of source streams; the pins add and remove themselves. The filter's lock is its state lock.
class CSource : public CBaseFilter {
 public:
  CSource(LPCSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  CSource(LPCSTR pName, LPUNKNOWN lpunk, CLSID clsid);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  CCritSec* pStateLock() { return &m_cStateLock; }
  HRESULT AddPin(CSourceStream* pStream);
  HRESULT RemovePin(CSourceStream* pStream);
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  // The index of a pin, or -1.
  int FindPinNumber(IPin* iPin);

 protected:
  std::vector<CSourceStream*> m_paStreams;
  CCritSec m_cStateLock;
};

// An output pin with a streaming thread: started when the filter pauses (only for a connected pin), it calls
// FillBuffer for each buffer and delivers it, until FillBuffer returns S_FALSE (end of stream) or an error
// (end of stream and EC_ERRORABORT), or a stop request comes between two buffers.
class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  CSourceStream(LPCSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  ~CSourceStream() override;

  using CBaseOutputPin::Run;

 protected:
  CSource* m_pFilter;

  // S_OK delivers the sample, S_FALSE ends the stream, an error ends it and aborts the graph.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

 public:
  // Starts the thread on the way from stopped to paused; Inactive stops and joins it.
  HRESULT Active() override;
  HRESULT Inactive() override;

  enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }

 protected:
  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* pCom) {
    DWORD param = 0;
    BOOL pending = CAMThread::CheckRequest(&param);
    if (pending && pCom) *pCom = static_cast<Command>(param);
    return pending;
  }

  DWORD ThreadProc() override;
  virtual HRESULT DoBufferProcessingLoop();

  // A single proposed type: GetMediaType(CMediaType*) gives it, CheckMediaType accepts exactly it.
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  virtual HRESULT GetMediaType(CMediaType* /*pMediaType*/) { return E_UNEXPECTED; }

 public:
  STDMETHODIMP QueryId(LPWSTR* Id) override;

 private:
  // Stops and joins the thread; the allocator is decommitted first so that a wait for a buffer ends.
  HRESULT StopThread();
};
