// The movie writer's input pins: which media types it takes, and what the video pin's type tells the writer.
#pragma once

#include "EncoderPins.h"
#include "FCPCodecSetup.h"

#include <string>

// "Audio": uncompressed PCM of at most 48 kHz.
class CFCPAudioPin : public CEncoderAudioPin {
 public:
  CFCPAudioPin(CEncoderEx* pWriter, CCritSec* pLock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;

 private:
  GUID m_subtype = GUID_NULL;
};

// "Video": RGB24 for every codec; compressed video only for the matching Direct Convert codec, whose frames
// pass the compressor unchanged. After connection it records whether the source suits the chosen Direct
// Convert codec.
class CFCPVideoPin : public CEncoderVideoPin {
 public:
  CFCPVideoPin(CEncoderEx* pWriter, FCPWriterOptions* pOptions, CCritSec* pLock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  // Why the last media type offered was refused, in the user's words, when the pin can say more than that its
  // subtype does not suit the codec; empty otherwise.
  const std::string& Refusal() const { return m_refusal; }

 private:
  FCPWriterOptions* m_pOptions;
  GUID m_subtype = GUID_NULL;
  std::string m_refusal;
};
