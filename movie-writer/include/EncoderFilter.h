// The encoder filter framework of the movie writer: a DirectShow sink filter with the host plug-in interfaces,
// video and audio input pins that rebase the samples' times to zero and hold every sample back until the writer
// has started, Framewright and Soundwright between the pins and the writer, and the virtual operations a
// concrete writer overrides (open the processing, start the file writer, encode a frame or an audio buffer,
// take a metadata blob, end the streams).
#pragma once

#include "EncoderPins.h"
#include "Framewright.h"
#include "Soundwright.h"
#include "TimecodeConverter.h"
#include "WriterInterfaces.h"

#include <streams.h>

#include <atomic>

class CCodecList;
class CEncoderPosPassThru;

// The base filter with IPluginSettings and IPluginLabel answering "not implemented" (E_NOTIMPL and S_FALSE),
// the position pass-through and the filter lock.
class CEncoderFilter : public CBaseFilter, public IPluginSettings, public IPluginLabel {
 public:
  CEncoderFilter(LPCSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
  ~CEncoderFilter() override;

  DECLARE_IUNKNOWN

  STDMETHODIMP SetSettings(IXMLDOMNode*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDescription(IXMLDOMDocument*, IXMLDOMNode**) override { return E_NOTIMPL; }
  STDMETHODIMP ReservedSettings3(void*) override { return E_NOTIMPL; }
  STDMETHODIMP ReservedSettings4(void*, void*) override { return E_NOTIMPL; }

  STDMETHODIMP SetLabel(IXMLDOMNode*) override { return S_FALSE; }
  STDMETHODIMP Reserved4(void*, void*) override { return S_FALSE; }
  STDMETHODIMP Reserved5(void*) override { return S_FALSE; }
  STDMETHODIMP Reserved6(void*, void*) override { return S_FALSE; }

 protected:
  friend class CEncoderVideoPin;
  friend class CEncoderAudioPin;

  CEncoderPosPassThru* m_pPosition = nullptr;   // owned; may be null
  CCritSec* m_pFilterLock;
};

// The encoder filter proper. A subclass supplies the container description, creates the video and audio pins
// and the codec table in its constructor, and implements the pure operations.
class CEncoderEx : public CEncoderFilter, public IFileSinkFilter, public IPluginFile {
 public:
  // *phr becomes E_OUTOFMEMORY when Framewright or Soundwright cannot be made.
  CEncoderEx(LPCSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, const EncoderContainerDescription* pContainer,
             HRESULT* phr);
  ~CEncoderEx() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // CBaseFilter.
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  LPAMOVIESETUP_FILTER GetSetupData() override { return nullptr; }
  // Stop clears the writer started flag and leaves the writer itself alone. Pause fails with E_FAIL, its pins
  // inactive, when audio set-up failed or the source does not suit the chosen codec. The first Run starts
  // the writer and opens the pins' receive gates.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // IPluginSettings: the job's container element, and the writer's plug-in description.
  STDMETHODIMP SetSettings(IXMLDOMNode* pContainer) override;
  STDMETHODIMP GetDescription(IXMLDOMDocument* pDocument, IXMLDOMNode** ppDescription) override;
  // IPluginLabel: timecode and editor labels, passed to Soundwright and Framewright first.
  STDMETHODIMP SetLabel(IXMLDOMNode* pLabel) override;
  // IPluginFile: the job's file element.
  STDMETHODIMP SetFile(IXMLDOMNode* pFileNode) override;
  // IFileSinkFilter: a job file holding a file element; the media type is not used.
  STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // The samples of the pins, after time rebasing and the receive gate.
  virtual HRESULT ReceiveVideo(IMediaSample* pSample);
  virtual HRESULT ReceiveAudio(IMediaSample* pSample);
  // Coordinates the end of the streams: the base end of stream of both pins once the last connected stream
  // has ended, with AllStreamsEnded before.
  virtual HRESULT EndOfStream(CBasePin* pPin);
  // The blob behind a video sample's data while metadata is wanted; null with zero times when it has none.
  virtual HRESULT ReceiveMetadata(BYTE* pBlob, REFERENCE_TIME tStart, REFERENCE_TIME tStop);
  virtual HRESULT AllStreamsEnded();
  virtual HRESULT InitVideoProcessing() = 0;
  virtual HRESULT InitAudioProcessing() = 0;
  virtual HRESULT StartFileWriter() = 0;
  // Drain what Framewright and Soundwright still hold into EncodeVideoSample and EncodeAudioSample.
  virtual HRESULT EndOfVideoStream();
  virtual HRESULT EndOfAudioStream();
  virtual HRESULT EncodeVideoSample(BYTE* pData, LONG cbData, REFERENCE_TIME tTime) = 0;
  virtual HRESULT EncodeAudioSample(BYTE* pData, LONG cbData, REFERENCE_TIME tTime) = 0;

  // Read and written by the pins, the codec table and the writer.
  CEncoderVideoPin* VideoPin() const { return m_pVideoPin; }
  CEncoderAudioPin* AudioPin() const { return m_pAudioPin; }

  // The lock handed to the base filter: Run, the default EndOfStream and SetFileName hold it.
  CCritSec m_csFilter;
  const EncoderContainerDescription* m_pContainer;
  CEncoderVideoPin* m_pVideoPin = nullptr;
  CEncoderAudioPin* m_pAudioPin = nullptr;
  CEncoderInputPin* m_pThirdPin = nullptr;
  std::atomic<BOOL> m_bMetadataWanted{FALSE};
  CFramewright* m_pFramewright = nullptr;
  CSoundwright* m_pSoundwright = nullptr;
  std::atomic<BOOL> m_bWriterStarted{FALSE};
  BOOL m_bVideoFilterSet = FALSE;   // a video filter went to Framewright: compressed input is refused
  BSTR m_bstrTargetPath = nullptr;
  BOOL m_bVideoEnded = FALSE;
  BOOL m_bAudioEnded = FALSE;
  std::atomic<BOOL> m_bDirectVideo{FALSE};   // compressed video passes Framewright by
  GUID m_videoCodecId = GUID_NULL;
  GUID m_audioCodecId = GUID_NULL;
  BITMAPINFOHEADER m_outputVideoFormat{};
  LONG m_frameWidth = 720;
  LONG m_frameHeight = 480;
  double m_frameRate = 29.97;
  DWORD m_videoBitRate = 6000000;
  DWORD m_frameWindow = 15;
  BSTR m_bstrFrameWindowText = nullptr;
  DWORD m_gopSubLength = 0;
  OutputFrameType m_outputFrameType = OutputFrameNone;
  WAVEFORMATEX m_audioFormat{};
  DWORD m_audioBitRate = 384000;
  LONG m_labelStartFrame = 0;
  LONG m_labelEndFrame = 0;
  TimecodeRecord m_labelStartTimecode;
  BOOL m_bCanRun = TRUE;
  BOOL m_bSourceQualifies = TRUE;
  CCodecList* m_pCodecList = nullptr;   // set by the subclass, deleted here

 protected:
  HRESULT ProcessTimeCodeLabel(IXMLDOMNode* pLabel);
  // The drain loop shared by the video path and the end of the video stream.
  HRESULT DrainFramewright();
  HRESULT DrainSoundwright(const char* failureTrace);
};
