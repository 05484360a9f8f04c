// The engine's part of a conversion that the components leave to it: each video frame reaches the movie writer
// with its metadata blob right behind its data, where the writer reads the source timecode. The source hands
// its Blank pin one blob per video frame, in order, so the i-th frame is paired with the i-th blob; a frame
// whose blob never comes (no Blank stream, or one that ended) goes on without. The blob is written into the
// source's own buffer behind the frame, which then goes on uncopied; only a buffer without room for it is copied.
//
// Where no decompressor stands before it (Direct Convert), a frame without a picture of the stream's format (an
// empty one, one that is plainly not of the format, or a long-GOP frame a decoder cannot show after the frames
// before it) goes on as an empty sample with its own times and blob: the writer keeps its slot with the picture
// before it, or, before the first picture, with the first one. No frame is copied for it.
#pragma once

#include "direct_frame_check.h"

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

  // Frames the writer took, for progress: with a kept timeline every slot, else the frames with data.
  const std::atomic<long>* Frames() const { return &m_frames; }
  // Frames with a picture the writer took.
  long Pictures() const { return m_pictures.load(); }
  // Frames that went on without their picture (empty, or not of the stream's format), and how many of them
  // came before the first picture.
  long StandIns() const { return m_standIns.load(); }
  // Of them, the frames with data that are not of the stream's format.
  long Foreign() const { return m_foreign.load(); }
  long LeadingStandIns() const { return m_leadingStandIns.load(); }
  // Set before the graph runs: frames without a picture of this format keep their slots as empty samples.
  void KeepTimeline(const DirectStreamFormat& format) {
    m_keepTimeline = true;
    m_format = format;
    m_frameCheck = CDirectFrameCheck(format);
  }
  // With a kept timeline: frames with data came and none was one a decoder can start from.
  bool NoStartingFrame() const { return m_noStartingFrame.load(); }
  // Set before the graph runs for uncompressed frames going to an encoder, which takes no empty sample: an empty
  // frame goes on as a copy of the frame before it. Each frame is then copied as it passes, since the source
  // takes its buffer back.
  void RepeatUncompressed() { m_repeatUncompressed = true; }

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
  std::atomic<long> m_pictures{0};
  std::atomic<long> m_standIns{0};
  std::atomic<long> m_foreign{0};
  std::atomic<long> m_leadingStandIns{0};
  bool m_keepTimeline = false;
  DirectStreamFormat m_format;
  CDirectFrameCheck m_frameCheck;   // the streaming thread's, renewed when the graph starts
  std::atomic<bool> m_noStartingFrame{false};
  bool m_repeatUncompressed = false;
  std::vector<BYTE> m_previous;   // the last uncompressed frame, while it may have to be repeated

  std::mutex m_blobLock;
  std::condition_variable m_blobArrived;
  std::deque<std::vector<BYTE>> m_blobs;
  std::atomic<size_t> m_blobCount{0};   // m_blobs.size(), for a look without the lock
  bool m_blankEnded = false;
  bool m_released = false;
};

}  // namespace engine
