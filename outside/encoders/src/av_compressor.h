// What the outside encoders share: a compressor object over libavcodec whose frames are worked on by a pool of
// threads (CEncoderPool), with a bounded number in flight. Each thread converts
// frames to the encoder's picture format; a codec whose frames stand alone (DV) is encoded there too, one encoder
// per thread, while a codec whose encoder carries state from frame to frame (MPEG-2's rate control and references)
// is encoded by one encoder on the pool's collector thread, frame by frame in input order, so that its stream is
// the one a single thread would write. Compressed frames reach the callback in input order, from the collector
// thread; what the encoder holds back goes at EndOfStream or Shutdown, before either returns.
#pragma once

#include "av_stream_encoder.h"

#include "CompressorObject.h"
#include "EncoderPool.h"

#include <atomic>
#include <memory>

class CAvCompressorCore : public CCompressorCore {
 public:
  // Mode 0: delivers every frame taken and what the encoder held. S_OK, or E_FAIL when a frame did not encode.
  STDMETHODIMP EndOfStream() override;
  // As the base's, and E_FAIL when a frame did not encode.
  STDMETHODIMP Shutdown() override;

 protected:
  CAvCompressorCore();
  ~CAvCompressorCore() override;

  // How the frames of a stream are encoded.
  struct EncodeOptions {
    // Every frame codes alone into at most this many bytes: the pool's threads encode. 0: the frames go through
    // one encoder on the collector thread.
    LONG standaloneFrameBytes = 0;
  };

  // Opens the encoder for the stream; E_INVALIDARG when libavcodec refuses it. Frames must then be
  // width x height x 3 bytes.
  HRESULT OpenEncoder(const AvStreamSetup& setup, const EncodeOptions& options, const char* owner);
  BOOL EncoderOpen();

  // A frame of another size than the stream's: E_INVALIDARG, not taken. After the end: E_UNEXPECTED.
  HRESULT EncodeFrame(const BYTE* data, LONG size) override;
  void FinishEncoding() override;

 private:
  HRESULT StartPool();
  // On the collector thread: a standalone frame's packet, or a converted picture for the stream's encoder.
  void DeliverResult(BYTE* data, LONG size);
  void DeliverPacket(const AVPacket* packet);
  void Report(const char* method, const char* what, int averror);
  // A frame taken did not encode (the pool dropped it, or the stream's encoder refused it).
  bool FramesLost();

  // Held while the stream's state changes: ProcessVideo and the end may come on different threads.
  CRITICAL_SECTION m_encoderLock;
  AvStreamSetup m_setup;
  EncodeOptions m_options;
  // Encodes on the collector thread unless the frames stand alone.
  CAvStreamEncoder m_encoder;
  BOOL m_open = FALSE;
  std::unique_ptr<CEncoderPool> m_pool;
  LONG m_frameBytes = 0;
  BOOL m_ended = FALSE;
  std::atomic<bool> m_encodeFailed{false};
  const char* m_owner = "CAvCompressorCore";
};
