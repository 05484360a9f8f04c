// What the outside encoders share: a compressor object with one libavcodec encoder fed on the caller's thread.
// Each compressed frame is delivered inside ProcessVideo as soon as the encoder lets it go; what it holds back
// goes at EndOfStream or Shutdown, before either returns.
#pragma once

#include "av_stream_encoder.h"

#include "CompressorObject.h"

class CAvCompressorCore : public CCompressorCore {
 public:
  // Mode 0: flushes the encoder and delivers what it held. S_OK.
  STDMETHODIMP EndOfStream() override;

 protected:
  CAvCompressorCore();
  ~CAvCompressorCore() override;

  // Opens the encoder for the stream; E_INVALIDARG when libavcodec refuses it. Frames must then be
  // width x height x 3 bytes.
  HRESULT OpenEncoder(const AvStreamSetup& setup, const char* owner);
  BOOL EncoderOpen();

  // A frame of another size than the stream's: E_INVALIDARG, not taken. After the end: E_UNEXPECTED.
  HRESULT EncodeFrame(const BYTE* data, LONG size) override;
  void FinishEncoding() override;

 private:
  void DeliverPacket(const AVPacket* packet);

  // Held while the encoder is used: ProcessVideo and the end may come on different threads.
  CRITICAL_SECTION m_encoderLock;
  CAvStreamEncoder m_encoder;
  LONG m_frameBytes = 0;
  const char* m_owner = "CAvCompressorCore";
};
