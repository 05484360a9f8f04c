// Framewright, the writer's video processing chain: bottom-up RGB24 pictures in, bottom-up RGB24 pictures out,
// scaled to the output size and brought to the output frame rate by the samples' times (pictures dropped or
// repeated). With equal sizes and rates the pictures pass unchanged.
#pragma once

#include <dshow.h>
#include <msxml.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CAvPictureConverter;

// How the output pictures are scanned. Interlaced output is scaled field by field, so that the two fields of
// a picture stay apart.
enum OutputFrameType : LONG {
  OutputFrameNone = 0,
  OutputFrameUpperFirst = 1,
  OutputFrameLowerFirst = 2,
  OutputFrameProgressive = 3,
};

DEFINE_GUID(CLSID_FramewrightFilter, 0x7B2E5C14, 0x3F8A, 0x4D61, 0x9C, 0x07, 0x5E, 0x21, 0xA8, 0x6D, 0x34, 0xB9);

class CFramewright {
 public:
  CFramewright();
  virtual ~CFramewright();
  CFramewright(const CFramewright&) = delete;
  CFramewright& operator=(const CFramewright&) = delete;

  // Sizes in pixels (a negative input height is a top-down picture, turned bottom-up on the way), rates in
  // frames per second. Both subtypes must be MEDIASUBTYPE_RGB24; dwFlags is reserved (0). E_INVALIDARG for
  // sizes, rates or subtypes it cannot take, E_OUTOFMEMORY when the scaler cannot be made.
  HRESULT Open(LONG inWidth, LONG inHeight, double inRate, REFGUID inSubtype, LONG outWidth, LONG outHeight,
               double outRate, REFGUID outSubtype, DWORD dwFlags, OutputFrameType frameType);
  HRESULT Open(LONG inWidth, LONG inHeight, double inRate, REFGUID inSubtype, LONG outWidth, LONG outHeight,
               double outRate, REFGUID outSubtype, DWORD dwFlags, int frameType);

  // One input picture of at least the input picture's bytes (rows padded to 4 bytes). Times in 100 ns; a stop
  // not after the start means one input frame's length. E_UNEXPECTED before Open, E_INVALIDARG for a short
  // picture.
  HRESULT PutSample(BYTE* pData, LONG cbActual, LONG cbBuffer, REFERENCE_TIME tStart, REFERENCE_TIME tStop);
  // The next output picture, or a null picture with S_OK when none is ready: pictures are scaled on worker
  // threads, a few frames at a time, and come out in input order once scaled. The failure of a picture's
  // scaling is answered in its place. The picture stays valid until
  // the next call of PutSample, GetSample or SetFlushInProcess; when nothing had to change it is the caller's
  // own input buffer, which must stay valid as long.
  HRESULT GetSample(BYTE** ppFrame, LONG* pcbFrame, REFERENCE_TIME* ptTime);
  // At the end of the stream: waits for the pictures being scaled and releases the pictures still held for the
  // frame-rate change. S_OK when output is waiting to be taken, S_FALSE when there is none.
  HRESULT SetFlushInProcess();

  // The job's side: the filter description appended to a container description, the job's filter element
  // (named "filter") and label elements (named "label"; labels change nothing here).
  HRESULT GetFilter(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent);
  HRESULT SetFilter(IXMLDOMNode* pFilter);
  HRESULT SetLabel(IXMLDOMNode* pLabel);

 private:
  // An output picture; a scaled one is ready once its worker has finished it.
  struct Scaled {
    std::vector<BYTE> pixels;
    bool ready = true;
    HRESULT hr = S_OK;
  };
  using Picture = std::shared_ptr<Scaled>;
  struct Output {
    Picture picture;          // null: the caller's own buffer below
    BYTE* pForeign = nullptr;
    REFERENCE_TIME time = 0;
  };
  struct Job {
    BYTE* pInput = nullptr;   // a copy of the input picture, since the caller's buffer is lent
    Picture target;
  };

  bool SameRate() const;
  Picture NewPicture();
  HRESULT Scale(const BYTE* pSource, BYTE* pTarget, CAvPictureConverter* pScaler) const;
  HRESULT QueueScale(const BYTE* pData, const Picture& target);
  void ScaleOnWorker();
  void WaitForWorkers();
  void StopWorkers();
  REFERENCE_TIME OutputTime(LONGLONG index) const;
  void Emit(const Picture& picture, REFERENCE_TIME time);
  // Whether more than half of output slot `index` lies within a stream known to last until `end`.
  bool SlotWithin(LONGLONG index, REFERENCE_TIME end) const;
  // Hands out the slots that the held picture stands for and that start before `before`, while they lie within a
  // stream that lasts until `end`; the first that does not waits.
  void EmitHeldSlots(REFERENCE_TIME before, REFERENCE_TIME end);

  bool m_bOpen = false;
  LONG m_inWidth = 0;
  LONG m_inHeight = 0;   // rows, always positive
  bool m_bInTopDown = false;
  double m_inRate = 0;
  LONG m_outWidth = 0;
  LONG m_outHeight = 0;
  double m_outRate = 0;
  OutputFrameType m_frameType = OutputFrameNone;
  LONG m_inStride = 0;
  LONG m_outStride = 0;

  // Frame-rate change: the latest picture stands for the output slots up to the next picture's start. A slot
  // goes out once the stream is known to last past its middle, so that the video lasts as long as the source
  // within half a frame: the slot whose middle lies past the latest picture's stop waits (at most one), and is
  // dropped at the end.
  Picture m_held;
  REFERENCE_TIME m_heldStop = 0;
  REFERENCE_TIME m_base = 0;
  LONGLONG m_nextSlot = 0;
  Picture m_pending;
  LONGLONG m_pendingSlot = 0;

  std::deque<Output> m_ready;
  Output m_current;                // what GetSample handed out last
  std::vector<Picture> m_pool;     // every picture made; one only the pool holds is free for reuse

  // Scaling workers. m_lock guards the jobs, the free input copies, the workers' count of jobs in hand and
  // the readiness of every picture.
  std::mutex m_lock;
  std::condition_variable m_jobQueued;
  std::condition_variable m_jobDone;
  std::deque<Job> m_jobs;
  std::vector<std::unique_ptr<BYTE[]>> m_inputs;
  std::vector<BYTE*> m_freeInputs;
  int m_busy = 0;
  bool m_bStopping = false;
  std::vector<std::thread> m_workers;
};
