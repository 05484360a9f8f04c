// The input pins of the encoder filter framework and the position pass-through they create.
#pragma once

#include <streams.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class CEncoderEx;

// The video pin's metadata buffer: the largest blob it passes on.
constexpr DWORD kEncoderMetadataBufferSize = 0x80000;

// Holds every sample back until the writer has started. Closed when made; Open lets samples through for good.
// A pin that stops or flushes releases the samples waiting at a closed gate, so that no streaming thread is
// kept waiting by a graph that never runs.
class CReceiveGate {
 public:
  void Open();
  // While released (stopped or flushing), Wait returns at once.
  void Release(bool released);
  // True when the gate is open, false when the wait was released.
  bool Wait();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
  bool m_released = false;
};

// An input pin with the receive gate and time rebasing: the first timed sample starts at 0 and later samples
// keep their distance to it. It forwards the end of its stream to the filter.
class CEncoderInputPin : public CRenderedInputPin {
 public:
  CEncoderInputPin(LPCSTR pObjectName, CEncoderEx* pEncoder, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CEncoderInputPin() override;

  // Gate, then rebasing, then the base pin's streaming checks; any success is S_OK.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
  // Lets the filter drain its processing, then hands the end to the filter's EndOfStream.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  HRESULT BreakConnect() override { return S_OK; }
  HRESULT Active() override;
  HRESULT Inactive() override;

  void OpenGate() { m_gate.Open(); }
  // The rendered pin's own end of stream (EC_COMPLETE), for the filter's coordination.
  HRESULT BaseEndOfStream() { return CRenderedInputPin::EndOfStream(); }
  void CurrentTimes(REFERENCE_TIME* ptStart, REFERENCE_TIME* ptStop) const;

 protected:
  // Drains the filter's processing of this pin's stream.
  virtual HRESULT EndOfProcessing() { return S_OK; }

  CCritSec* m_pPinLock;
  CEncoderEx* m_pEncoder;
  CReceiveGate m_gate;
  std::atomic<REFERENCE_TIME> m_tRebasedStart{0};
  std::atomic<REFERENCE_TIME> m_tRebasedStop{0};
  REFERENCE_TIME m_tBase = 0;
  BYTE* m_pMetadata = nullptr;   // 512 KB once the video pin first extracts a blob
};

// Pin "Video": records the input picture size and frame rate, passes each frame's metadata blob on while the
// writer wants it.
class CEncoderVideoPin : public CEncoderInputPin {
 public:
  CEncoderVideoPin(LPCSTR pObjectName, CEncoderEx* pEncoder, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName = u"Video");

  STDMETHODIMP Receive(IMediaSample* pSample) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  // The blob behind the sample's data, to the filter's ReceiveMetadata (null with zero times when none).
  HRESULT SendMetadata(IMediaSample* pSample);

  LONG InputWidth() const { return m_inputWidth; }
  LONG InputHeight() const { return m_inputHeight; }
  double InputFrameRate() const { return m_inputFrameRate; }

 protected:
  HRESULT EndOfProcessing() override;

  LONG m_inputWidth = 720;
  LONG m_inputHeight = 480;
  double m_inputFrameRate;
};

// Pin "Audio": records the input wave format.
class CEncoderAudioPin : public CEncoderInputPin {
 public:
  CEncoderAudioPin(LPCSTR pObjectName, CEncoderEx* pEncoder, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName = u"Audio");

  STDMETHODIMP Receive(IMediaSample* pSample) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  const WAVEFORMATEX& InputFormat() const { return m_inputFormat; }

 protected:
  HRESULT EndOfProcessing() override;

  WAVEFORMATEX m_inputFormat{};
};

// The filter's IMediaSeeking and IMediaPosition: passed upstream, with the current media time of the pin
// that made it.
class CEncoderPosPassThru : public CPosPassThru {
 public:
  CEncoderPosPassThru(LPUNKNOWN pUnk, HRESULT* phr, CEncoderInputPin* pPin);
  HRESULT GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) override;

 private:
  CEncoderInputPin* m_pEncoderPin;
};

// Rates within 0.01 of 23.976, 29.97 and 59.94 become 24000/1001, 30000/1001 and 60000/1001.
double SnapInputFrameRate(double rate);
