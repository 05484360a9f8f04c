// The filter skeleton of the decompressors: one input pin of compressed video, one output pin of bottom-up
// RGB24 frames, N decoder threads each with its own decoder object, and one delivery thread that restores
// input order. A module adds its decoder class, its description and its CheckInputType.
#pragma once

#include <streams.h>

#include "DecodeReport.h"
#include "SampleQueue.h"

#include <atomic>
#include <memory>
#include <vector>

class DecompressorInputPin;
class DecompressorOutputPin;

// What a module's filter says of itself.
struct DecompressorDescription {
  LPCSTR filterClass;        // "CMovunpack": the prefix of the filter's diagnostics
  LPCSTR inputPinClass;      // "CMovunpackInputPin"
  LPCSTR decodeMethod;       // "DecodeSamples": names the decoder threads' body in their messages
  LPCSTR instantiateLabel;   // "Movunpack": "\n Movunpack: Instantiating %u Decoder Objects"
  LPCSTR settingsValue;      // the filter's own decoder-count value; "Global.Load.Control" is the fallback
  DWORD defaultDecoders;     // when neither value gives a count
  bool halveSetting;         // a value v gives v / 2 decoders (else v)
};

// Every settings value, however large, gives at most this many decoders: each has two frame buffers and a
// codec instance of its own.
constexpr DWORD kMaxDecoders = 64;
// The one output buffer asked of the downstream allocator (1920 x 1080 x 4).
constexpr LONG kOutputBufferSize = 8294400;

// One compressed sample on its way through the threads.
struct DecodeJob;
// An input or output buffer; all of them belong to the filter and circulate through its queues.
struct FrameBuffer {
  BYTE* pData = nullptr;
  DWORD cbSize = 0;
  bool Grow(DWORD size);

 private:
  win32::VirtualBytes m_block;   // frames are large: whole pages, large ones where the system gives them
};

class DecompressorFilter : public CBaseFilter, public IDecodeReport {
 public:
  // The class-factory entry; each module defines it for its own filter class.
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  ~DecompressorFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // IDecodeReport: the counts so far.
  STDMETHODIMP GetFrameCounts(LONG* pDecoded, LONG* pUndecodable) override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  LPAMOVIESETUP_FILTER GetSetupData() override { return nullptr; }

  // Accepts or refuses an input type and initialises every decoder for it (E_INVALIDARG wrong major type or a
  // decoder refused, E_FAIL wrong subtype). Called by the input pin with no frame being decoded.
  virtual HRESULT CheckInputType(const CMediaType* pmt) = 0;
  // Called by the decoders' initialisation.
  HRESULT SetFrameSize(DWORD height, DWORD width);
  // Turns a frame of the current frame size upside down in place.
  HRESULT NormalizeImage(BYTE* pFrame);

  DWORD DecoderCount() const { return m_nDecoders; }
  DWORD FrameWidth() const { return m_FrameWidth; }
  DWORD FrameHeight() const { return m_FrameHeight; }
  REFERENCE_TIME AvgTimePerFrame() const { return m_AvgTimePerFrame; }
  const DecompressorDescription& Description() const { return m_Description; }
  DecompressorInputPin* InputPin() const { return m_pInput; }
  DecompressorOutputPin* OutputPin() const { return m_pOutput; }

  // The format block of a type as a VIDEOINFOHEADER, or null when the type does not carry a whole one.
  static const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE* pmt);

 protected:
  DecompressorFilter(const DecompressorDescription& description, LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr,
                     REFCLSID clsid);

  // The decoder contract, over the module's decoder objects: decode one compressed frame into a top-down
  // blue-green-red frame (*pcbDest holds the buffer size and may be lowered to the bytes written); release
  // what the initialisation acquired (also on a decoder that holds nothing).
  virtual HRESULT DecodeWith(DWORD index, BYTE* pData, DWORD cbData, BYTE* pDest, DWORD* pcbDest) = 0;
  virtual void CloseDecoder(DWORD index) = 0;
  // Runs on the streaming thread right after the delivery thread is created, before the decoder threads are.
  virtual void OnDeliveryThreadCreated(HANDLE /*hThread*/) {}

  // True once the last frame went downstream after the end of stream (or the stream ended before any sample).
  bool StreamDone() const { return m_bDone != 0; }

  // Ends and joins every thread and closes the decoders; the most derived destructor calls it while the
  // decoders still exist. Safe to call more than once.
  void ShutdownThreads();

  // What the accepted input type said, kept by CheckInputType.
  REFERENCE_TIME m_AvgTimePerFrame;
  DWORD m_BitRate;
  DWORD m_Compression;

 private:
  friend class DecompressorInputPin;
  friend class DecompressorOutputPin;
  struct DecoderThreadParam {
    DecompressorFilter* filter;
    DWORD index;
  };

  // Streaming, on the upstream thread under the streaming lock.
  HRESULT QueueSample(IMediaSample* pSample);
  HRESULT EndOfStream();
  HRESULT StartThreads(DWORD cbFirstSample);
  void StopDecoders();
  // A run begins: frames still queued from the last one are stale, and the counts and the failure start anew.
  void BeginRun();
  // Waits until every frame queued so far has been delivered or dropped; a flush ends the wait.
  void WaitUntilDelivered();
  // Runs CheckInputType while no decoder is decoding.
  HRESULT CheckInputTypeLocked(const CMediaType* pmt);
  void BeginFlushing();
  void EndFlushing();

  static DWORD WINAPI DeliveryThreadProc(LPVOID pv);
  static DWORD WINAPI DecoderThreadProc(LPVOID pv);
  HRESULT DecodeSamples(DWORD index);
  HRESULT DeliverSamples();
  void DeliverJob(DecodeJob* pJob);
  // Delivers cbFrame bytes of pFrame with the job's times; false when the frame could not go downstream.
  bool DeliverFrame(const DecodeJob* pJob, const BYTE* pFrame, DWORD cbFrame);
  void NoteDelivered(LONG id);
  // The end of stream downstream, after the last frame; a stream of which no frame could be decoded fails.
  HRESULT DeliverEnd();
  // Posts EC_ERRORABORT for the first failure after which no frame can be delivered.
  void AbortStream(HRESULT hr);
  // Ends every thread's waits and joins them; the decoders stay as they are.
  void JoinThreads();
  void ReleaseResources();

  const DecompressorDescription m_Description;
  DecompressorInputPin* m_pInput;
  DecompressorOutputPin* m_pOutput;
  std::atomic<LONG> m_bEnding;
  std::atomic<LONG> m_bDone;
  DWORD m_nDecoders;
  CCritSec m_csFilter;
  DWORD m_FrameWidth;
  DWORD m_FrameHeight;
  std::unique_ptr<DecoderThreadParam[]> m_ThreadParams;
  std::atomic<LONG> m_LastId;
  std::unique_ptr<SampleQueue> m_WorkQueue;
  std::unique_ptr<SampleQueue> m_DecodedQueue;
  std::unique_ptr<SampleQueue> m_FreeInputQueue;
  std::unique_ptr<SampleQueue> m_FreeOutputQueue;
  HANDLE m_hDeliveryThread;
  std::unique_ptr<HANDLE[]> m_hDecoderThreads;
  BOOL m_bFirstSample;

  // Decoder i is used under lock i only, so that a new input type never meets a frame being decoded.
  std::unique_ptr<CCritSec[]> m_DecoderLocks;
  std::vector<std::unique_ptr<FrameBuffer>> m_Buffers;
  // The delivery thread's copy of the last picture that went downstream (black before the first): it goes
  // again in place of a frame that could not be decoded. The output buffer of each decoded frame delivered
  // takes its place, and the buffer it held goes back to the free-output queue.
  FrameBuffer* m_pPrevious = nullptr;
  DWORD m_cbPrevious = 0;
  std::atomic<LONG> m_Decoded{0};
  std::atomic<LONG> m_Undecodable{0};
  bool m_bDecodersClosed;
  HANDLE m_hStop;       // manual reset: every thread ends its waits
  HANDLE m_hFlushing;   // manual reset, set from BeginFlush to EndFlush: the streaming thread ends its waits
  HANDLE m_hDelivered;  // auto reset: another frame was delivered or dropped
  // Frames queued before the latest BeginFlush are stale and dropped.
  std::atomic<LONG> m_FlushEpoch;
  std::atomic<LONG> m_DeliveredId;
  std::atomic<LONG> m_bAborted;
  // Held across each delivery, so that EndFlush knows no frame from before the flush is still on its way.
  CCritSec m_csDeliver;
  // Serialises the streaming calls (Receive, EndOfStream, NewSegment). They wait for the decoders, and the
  // filter lock must stay free meanwhile for the state changes that end those waits.
  CCritSec m_csReceive;
};

// The skeleton over an array of the module's decoder objects, default-constructed, decoder i used only by
// decoder thread i.
template <class Decoder>
class DecompressorFilterOf : public DecompressorFilter {
 public:
  ~DecompressorFilterOf() override { ShutdownThreads(); }

  Decoder& GetDecoder(DWORD index) { return m_Decoders[index]; }

 protected:
  DecompressorFilterOf(const DecompressorDescription& description, LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr,
                       REFCLSID clsid)
      : DecompressorFilter(description, pName, pUnk, phr, clsid) {
    if (SUCCEEDED(*phr) && DecoderCount()) {
      m_Decoders.reset(new (std::nothrow) Decoder[DecoderCount()]);
      if (!m_Decoders) *phr = E_OUTOFMEMORY;
    }
  }

  HRESULT DecodeWith(DWORD index, BYTE* pData, DWORD cbData, BYTE* pDest, DWORD* pcbDest) override {
    return m_Decoders[index].DecodeSample(pData, cbData, pDest, pcbDest);
  }
  void CloseDecoder(DWORD index) override {
    if (m_Decoders) m_Decoders[index].Close();
  }

 private:
  std::unique_ptr<Decoder[]> m_Decoders;
};

class DecompressorInputPin : public CBaseInputPin {
 public:
  DecompressorInputPin(DecompressorFilter* pFilter, CCritSec* pLock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin*) override { return S_OK; }
  // Leaving the stopped state: a new run.
  HRESULT Active() override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;

  void SetOutputPin(DecompressorOutputPin* pOutput) { m_pOutput = pOutput; }

 private:
  DecompressorFilter* m_pOwner;
  DecompressorOutputPin* m_pOutput;
};

class DecompressorOutputPin : public CBaseOutputPin {
 public:
  DecompressorOutputPin(DecompressorFilter* pFilter, CCritSec* pLock, HRESULT* phr, DecompressorInputPin* pInput);
  ~DecompressorOutputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // Waits for a delivery in progress: the delivery thread outlives a stop, and disconnecting releases the
  // allocator it takes buffers from.
  HRESULT BreakConnect() override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  // Delivers and releases the sample.
  HRESULT Deliver(IMediaSample* pSample) override;
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

 private:
  HRESULT CheckOutputType(const CMediaType* pmt, HRESULT hrNoInput);

  DecompressorFilter* m_pOwner;
  DecompressorInputPin* m_pInput;
  IUnknown* m_pPosition;   // the seeking pass-through, owned
};

// The trace function of the decompressors: takes printf-style arguments and discards them.
void DebugPrint(LPCSTR format, ...);
