// The capture filter's output pins, each a source stream with a streaming thread of its own: "Video" (the
// device's compressed frames as read back from the spool), "Audio" (the interleaved audio as 8-channel PCM)
// and "Blank" (one metadata sample per video frame, as Kemusource's Blank pin delivers them). The video and
// audio pins keep each other within a second through the filter's pacing gate.
#pragma once

// The media layer first: it defines the error codes that the input files otherwise define for themselves.
#include "KEMUStreams.h"

#include "CordavexAudioTrack.h"
#include "CordavexMediaTypes.h"
#include "CordavexVideoTrack.h"

#include <memory>

class CWiresource;
class CCordavexSession;

class CCordavexVideoStream : public CKEMUStream {
 public:
  static constexpr DWORD kBufferSize = 0x200000;

  // Makes and initialises the video track with the session; *phr is its error.
  CCordavexVideoStream(HRESULT* phr, CWiresource* pFilter, CCordavexSession* pSession);
  ~CCordavexVideoStream() override;

  REFERENCE_TIME FrameDuration() const { return m_format.frameDuration; }
  CCordavexVideoTrack* Track() const { return m_track.get(); }

 protected:
  HRESULT GetMediaType(CMediaType* pMediaType) override;
  using CSourceStream::GetMediaType;
  HRESULT SetMediaType(const CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;

 private:
  CWiresource* const m_pWire;
  CCordavexSession* const m_pSession;
  std::unique_ptr<CCordavexVideoTrack> m_track;
  CordavexVideoFormat m_format;
  DWORD m_calls = 0;
};

class CCordavexAudioStream : public CKEMUStream {
 public:
  static constexpr DWORD kChannels = CCordavexAudioTrack::kChannels;
  static constexpr DWORD kSampleRate = 48000;

  // *pbNoTrack is set when no audio track could be made: the pin must then be released.
  CCordavexAudioStream(HRESULT* phr, CWiresource* pFilter, CCordavexSession* pSession, bool* pbNoTrack);
  ~CCordavexAudioStream() override;

 protected:
  HRESULT GetMediaType(CMediaType* pMediaType) override;
  using CSourceStream::GetMediaType;
  HRESULT SetMediaType(const CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadDestroy() override;

 private:
  CWiresource* const m_pWire;
  std::unique_ptr<CCordavexAudioTrack> m_track;
  LONGLONG m_samplesDelivered = 0;
};

// Kemusource's Blank pin, fed by the capture's video pin.
class CCordavexBlankStream : public CKEMUBlankStream {
 public:
  CCordavexBlankStream(HRESULT* phr, CWiresource* pFilter, REFERENCE_TIME frameDuration);
};
