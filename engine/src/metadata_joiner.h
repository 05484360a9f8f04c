// The engine's part of a conversion that the components leave to it: each video frame reaches the movie writer
// with its metadata blob right behind its data, where the writer reads the source timecode. The source hands
// its Blank pin one blob per video frame, in order, so the i-th frame is paired with the i-th blob; a frame
// whose blob never comes (no Blank stream, or one that ended) goes on without. The blob is written into the
// source's own buffer behind the frame, which then goes on uncopied; only a buffer without room for it is copied.
//
// Where no decompressor stands before it, the joiner keeps the timeline as a decompressor does for a frame it
// cannot decode: an empty frame goes on as a copy of the frame before it, with its own times and blob.
#pragma once

#include <streams.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace engine {

class CJoinerVideoInput;
class CJoinerBlankInput;
class CJoinerOutput;

class CMetadataJoiner : public CBaseFilter {
 public:
  explicit CMetadataJoiner(HRESULT* phr);
  ~CMetadataJoiner() override;

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override;
  IPin* VideoInput();
  IPin* BlankInput();
  IPin* Output();

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // Frames with data the writer took, for progress and for the job's end; stand-ins included.
  const std::atomic<long>* Frames() const { return &m_frames; }
  // Empty frames that went on as the frame before them.
  long StandIns() const { return m_standIns.load(); }
  // Set before the graph runs: empty frames go on as the frame before them. Each frame is then copied as it
  // passes, since the source takes its buffer back.
  void KeepTimeline(bool keep) { m_keepTimeline = keep; }

  // The pins' streams.
  HRESULT ReceiveVideo(IMediaSample* pSample);
  void ReceiveBlank(IMediaSample* pSample);
  void EndBlank();
  // Stops the wait for blobs (stop, flush) or lets it wait again.
  void ReleaseWaiters(bool released);

  // The largest blob passed on; a larger one is dropped (the Blank pins' buffers are smaller).
  static constexpr LONG kMaxBlob = 0x20000;

 private:
  // The next blob, waiting for it while the Blank stream runs; false without one.
  bool NextBlob(std::vector<BYTE>* pBlob);
  static bool PlaceBlob(BYTE* pData, LONG actual, LONG size, const std::vector<BYTE>& blob);

  CCritSec m_lock;
  CJoinerVideoInput* m_pVideoInput = nullptr;
  CJoinerBlankInput* m_pBlankInput = nullptr;
  CJoinerOutput* m_pOutput = nullptr;
  std::atomic<long> m_frames{0};
  std::atomic<long> m_standIns{0};
  bool m_keepTimeline = false;
  std::vector<BYTE> m_previous;   // the last frame with data, while the timeline is kept

  std::mutex m_blobLock;
  std::condition_variable m_blobArrived;
  std::deque<std::vector<BYTE>> m_blobs;
  std::atomic<size_t> m_blobCount{0};   // m_blobs.size(), for a look without the lock
  bool m_blankEnded = false;
  bool m_released = false;
};

}  // namespace engine
