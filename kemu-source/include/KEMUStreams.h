// Kemusource's output pins, each a source stream with a streaming thread of its own: "Video" (one frame per
// sample), "Audio" (PCM, up to one second per sample) and "Blank" (one metadata blob per video frame, in a
// sample of actual data length 0).
#pragma once

#include "FrameMetadataQueue.h"

#include <streams.h>

#include <atomic>
#include <memory>

class CKemusource;
struct KEMUFrameMetadata;

// The Blank pin's item for a video frame: its finished blob, an empty record, or a record of its timecode word.
std::unique_ptr<FrameMetadataItem> FrameMetadataItemOf(KEMUFrameMetadata&& metadata, DWORD timecodeWord);

// What a Blank pin asks of the filter that feeds it.
class IBlankStreamOwner {
 public:
  // True when a video pin exists and is connected: only then do metadata items come.
  virtual bool VideoStreaming() const = 0;
  // The video's frame rate, for the VANC entries' rate code.
  virtual double VideoFrameRate() const = 0;

 protected:
  ~IBlankStreamOwner() = default;
};

// What the pins share: the running stream time and an end of stream that reaches downstream once per run.
class CKEMUStream : public CSourceStream {
 public:
  CKEMUStream(LPCSTR pObjectName, HRESULT* phr, CSource* pFilter, LPCWSTR pName);

  // Quality messages are taken and ignored.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  HRESULT DeliverEndOfStream() override;

 protected:
  HRESULT OnThreadCreate() override;
  // Set while the streaming thread is asked to stop: a FillBuffer that waits for data wakes on it.
  HANDLE StopRequestHandle() const { return GetRequestHandle(); }
  bool StopRequested() const;
  void SetSampleTimes(IMediaSample* pSample, REFERENCE_TIME duration, bool discontinuity);

  REFERENCE_TIME m_rtStreamTime = 0;
  REFERENCE_TIME m_rtSampleDuration = 0;

 private:
  std::atomic<bool> m_bEndDelivered{false};
};

class CKEMUVideoStream : public CKEMUStream {
 public:
  // *pbAbsent is set when the reader has no video frame: the pin must then be released.
  CKEMUVideoStream(HRESULT* phr, CKemusource* pFilter, bool* pbAbsent);

  REFERENCE_TIME FrameDuration() const { return m_rtSampleDuration; }
  // Bytes per sample buffer: room for the largest frame of the track.
  DWORD BufferSize() const { return m_cbBuffer; }

 protected:
  HRESULT GetMediaType(CMediaType* pMediaType) override;
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;

 private:
  CKemusource* const m_pKemu;
  DWORD m_cbBuffer = 0;
  DWORD m_frames = 0;
};

class CKEMUAudioStream : public CKEMUStream {
 public:
  CKEMUAudioStream(HRESULT* phr, CKemusource* pFilter, bool* pbAbsent);

  DWORD BufferSize() const { return m_cbBuffer; }

 protected:
  HRESULT GetMediaType(CMediaType* pMediaType) override;
  using CSourceStream::GetMediaType;
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;

 private:
  CKemusource* const m_pKemu;
  DWORD m_outBytes = 2;     // bytes per sample delivered
  DWORD m_frameBytes = 0;   // bytes of one sample frame, every channel of the track included
  DWORD m_sampleRate = 0;
  DWORD m_cbBuffer = 0;
};

class CKEMUBlankStream : public CKEMUStream {
 public:
  static constexpr DWORD kBufferSize = 69120;

  // traceClass names the pin's class in its trace lines.
  CKEMUBlankStream(HRESULT* phr, CSource* pFilter, IBlankStreamOwner* pOwner, REFERENCE_TIME frameDuration,
                   const char* traceClass = "CKEMUBlankStream");

  // Takes the video pin's items; with no video pin the stream ends at once.
  CFrameMetadataQueue& Queue() { return m_queue; }

 protected:
  HRESULT GetMediaType(CMediaType* pMediaType) override;
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;

 private:
  // Copies a finished blob into the buffer, its 'vanc' entry rewritten in the byte order that travels
  // downstream; returns the bytes written.
  DWORD WriteBlob(const std::vector<BYTE>& blob, BYTE* pBuffer, DWORD cbBuffer);
  void WriteRecord(const FrameMetadataRecord& record, BYTE* pBuffer, DWORD cbBuffer);

  IBlankStreamOwner* const m_pOwner;
  const char* const m_traceClass;
  CFrameMetadataQueue m_queue;
  bool m_bEnded = false;
  bool m_bTimecodeEntries = true;
  bool m_bCaptionEntries = false;
};
