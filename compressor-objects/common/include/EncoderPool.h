// The encoding machinery that Korbpack and Centpack share: frames are copied and numbered from 1 on the caller's
// thread, encoded on N encoder threads at once, each with an encoder of its own made on that thread, and handed
// on in input order by one collector thread.
//
// Nothing is lost and nothing waits for ever: a frame that fails to encode (or comes in a size its encoder
// refuses) is dropped and counted, and the collector goes on with the next; an encoder that cannot be made
// leaves its frames to the others, and when no encoder could be made, the frames still queued are dropped and
// Submit reports the failure. Finish waits until every accepted frame was delivered or dropped, then ends
// every thread through a stop event, so no wait depends on room in a queue.
#pragma once

#include "BufferPool.h"
#include "SampleQueue.h"

#include <functional>
#include <memory>
#include <vector>

// One encoder of a pool, made, used and destroyed on its own encoder thread.
class CPoolEncoder {
 public:
  virtual ~CPoolEncoder() = default;
  // Bytes of the largest compressed frame: the size of each output buffer.
  virtual LONG MaxOutputSize() = 0;
  // Encodes one frame (the pool's copy, which the encoder may change) into output; sets *written.
  virtual HRESULT Encode(BYTE* input, LONG size, BYTE* output, LONG* written) = 0;
};

struct EncoderPoolSetup {
  const char* name;     // the owner's class, in messages: "CKorbpack"
  DWORD encoders;       // threads, at least 1
  LONG inputCapacity;   // frames waiting for an encoder
  LONG resultCapacity;  // encoded frames waiting for the collector
  // Copies of input frames that may exist at once: buffers made with the first frame and reused, of its size or
  // of frameBytes, whichever is larger (a larger frame is refused). At least encoders + 1.
  LONG inputBuffers;
  LONG frameBytes;  // the size the frames should have
};

class CEncoderPool {
 public:
  // Runs on encoder thread `index`; a failure leaves that thread without an encoder.
  using MakeEncoder = std::function<HRESULT(DWORD index, std::unique_ptr<CPoolEncoder>* encoder)>;
  // Hands one compressed frame on; runs on the collector thread.
  using Deliver = std::function<void(BYTE* data, LONG size)>;

  CEncoderPool(const EncoderPoolSetup& setup, MakeEncoder makeEncoder, Deliver deliver);
  CEncoderPool(const CEncoderPool&) = delete;
  CEncoderPool& operator=(const CEncoderPool&) = delete;
  // Finishes first.
  ~CEncoderPool();

  // Copies one frame and queues it for an encoder; the first frame starts the threads and makes the buffers.
  // Blocks while every input buffer is in use or the input queue is full. E_UNEXPECTED after Finish; E_INVALIDARG
  // for a null frame, a negative size or a frame larger than the buffers; E_OUTOFMEMORY when the threads or buffers
  // cannot be made; the encoders' failure once none of them could be made. A refused frame is not accepted: it
  // takes no number and is never delivered.
  HRESULT Submit(const BYTE* data, LONG size);

  // Returns once every accepted frame has been delivered or dropped and every thread has ended. Later calls,
  // and calls on a pool that never started, return at once.
  void Finish();

  LONG Accepted();
  LONG Delivered();
  LONG Dropped();

 private:
  struct EncodeJob;
  struct ThreadStart {
    CEncoderPool* pool;
    DWORD index;
  };

  HRESULT Start(LONG firstSize);
  void StopThreads();
  void ReleaseInput(EncodeJob* job);
  void EncodeFrames(DWORD index);
  void CollectFrames();
  static DWORD WINAPI EncoderThreadProc(LPVOID start);
  static DWORD WINAPI CollectorThreadProc(LPVOID pool);

  const EncoderPoolSetup m_setup;
  const MakeEncoder m_makeEncoder;
  const Deliver m_deliver;
  SampleQueue m_inputQueue;
  SampleQueue m_resultQueue;
  SampleQueue m_freeBuffers;
  std::vector<std::unique_ptr<BYTE[]>> m_buffers;  // the input buffers
  // Output buffers come back once delivered: a fresh one for every frame is paged in anew each time.
  CBufferPool m_outputs;
  LONG m_bufferSize = 0;
  std::vector<ThreadStart> m_starts;
  std::vector<HANDLE> m_threads;  // the collector, then the encoders
  HANDLE m_hStop;                 // manual reset: every thread ends its waits
  HANDLE m_hHandled;              // auto reset: the collector delivered or dropped a frame
  LONG volatile m_started = FALSE;
  LONG volatile m_finished = FALSE;
  LONG volatile m_lastId = 0;   // of the last frame accepted
  LONG volatile m_handled = 0;  // frames delivered or dropped, in order
  LONG volatile m_delivered = 0;
  LONG volatile m_dropped = 0;
  LONG volatile m_encodersLeft = 0;    // encoder threads that made their encoder, or still may
  LONG volatile m_setupResult = S_OK;  // why the last encoder could not be made (an HRESULT)
};
