// Wiresource: the DirectShow source filter that captures a clip live from a Cordavex device. The engine hands
// it the clip's remote path (IPluginPipe, or IPluginFile) and the job's label (IPluginLabel); it then runs one
// capture session and offers the pins "Video", "Audio" and "Blank", and reports the first failure of the
// capture through IPluginError and to the graph.
#pragma once

// The pins first: the media layer defines the error codes that the input files otherwise define for themselves.
#include "CordavexStreams.h"

#include "CaptureOwner.h"
#include "CordavexSession.h"
#include "PacingGate.h"
#include "SourceFilterBase.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

DEFINE_GUID(CLSID_Wiresource, 0x06A9CABC, 0x4545, 0x4305, 0x8B, 0xDB, 0xE8, 0x72, 0x03, 0xC3, 0x3A, 0x5F);
DEFINE_GUID(IID_Wiresource, 0x36B0C866, 0x6350, 0x4BCC, 0x9A, 0xEB, 0x1D, 0x3E, 0x83, 0xEC, 0xAE, 0xFC);
// The uuid a label element carries.
DEFINE_GUID(CLSID_WiresourceLabel, 0xC9E5D677, 0xFE31, 0x419F, 0xA8, 0x31, 0xF6, 0x73, 0xE4, 0x34, 0x63, 0x18);
// The protocol the stream description offers.
DEFINE_GUID(CLSID_CordavexProtocol, 0x959A4623, 0x73AE, 0x4B77, 0x8C, 0x3B, 0xCE, 0xA4, 0xA9, 0xE3, 0x75, 0x66);

// Words the failure to write a file (cause hr) as the host's messages word it.
using DiskFailureWording = std::string (*)(const std::string& file, HRESULT hr);

class CWiresource : public CSourceFilterBase,
                    public IFileSourceFilter,
                    public IPluginFile,
                    public IPluginPipe,
                    public IPluginError,
                    public ICordavexCaptureOwner,
                    public IBlankStreamOwner {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  CWiresource(LPUNKNOWN pUnk, HRESULT* phr);
  ~CWiresource() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The pacing gate opens for good first: an audio pin waiting at it must see its stop.
  STDMETHODIMP Stop() override;

  // IFileSourceFilter: Load captures from the device "test" whatever the name; the name is kept.
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;
  // IPluginFile
  STDMETHODIMP SetFile(IXMLDOMNode* pFileNode) override;
  // IPluginPipe
  STDMETHODIMP SetPipe(IXMLDOMNode* pPipeNode) override;
  // IPluginSettings2
  STDMETHODIMP GetDescription(IXMLDOMDocument* pDocument, IXMLDOMElement** ppElement) override;
  STDMETHODIMP SetStream(IXMLDOMNode* pStreamNode) override;
  STDMETHODIMP GetStreamDescription(IXMLDOMDocument* pDocument, IXMLDOMElement** ppElement) override;
  // IPluginLabel: the marks and options of the capture. The session's wait for the label ends in every case.
  STDMETHODIMP SetLabel(IXMLDOMNode* pLabelNode) override;
  // IPluginError
  STDMETHODIMP GetErrorText(BSTR* pText) override;

  // ICordavexCaptureOwner: the session's and the tracks' side, on their threads.
  CordavexLabel GetLabel() override;
  HANDLE LabelEvent() override { return m_labelEvent; }
  bool WantsVideo() override { return m_videoWanted; }
  bool WantsAudio() override { return m_audioWanted; }
  void SetAudioWanted() override { m_audioWanted = true; }
  std::string OriginalPath() override;
  HRESULT ReportError(LPCWSTR text, HRESULT hr) override;
  void MarkFailed() override;
  void NotifyErrorAbort(HRESULT hr) override;
  std::u16string DiskFailureText(const std::string& file, HRESULT hr) override;
  void EndBlankFeed() override;
  void ReleasePacingHold() override { m_pacing.Release(); }

  // IBlankStreamOwner
  bool VideoStreaming() const override;
  double VideoFrameRate() const override;

  // For the pins.
  CPacingGate& Pacing() { return m_pacing; }
  bool Failed() const { return m_failed; }
  bool HasAudioPin() const { return m_pAudio != nullptr; }
  // Hands a frame's metadata item (null: the end) to the Blank pin when it is connected.
  void FeedBlank(std::unique_ptr<FrameMetadataItem> item, HANDLE hWake);

  // Ends a running capture from outside (the engine on SIGINT) as a failure with this text: the device's stream is
  // stopped and the pins deliver what reached the ring. Virtual so that a caller in another module runs this
  // module's code, which owns the session's handles.
  virtual void Interrupt(LPCWSTR text);
  // Whether the capture waits for its turn in the device's queue (the device is busy with another). Virtual for
  // the same reason.
  virtual bool WaitingForTurn() const;
  // The host's wording of a spool write failure, in place of the filter's own; before the graph runs. Virtual
  // for the same reason.
  virtual void SetDiskFailureWording(DiskFailureWording wording);
  // The timecode word of the last video frame the video pin delivered (hours, minutes, seconds, drop flag and
  // frames from the top); 0 before the first, or when the device sends none. Virtual for the same reason.
  virtual DWORD LastTimecode() const;
  // The video pin's, for each frame it delivers.
  void NoteTimecode(DWORD timecode) { m_lastTimecode = timecode; }

  // Tests: the connection values of the stream description, and the session.
  const std::string& ConnectionHost() const { return m_host; }
  DWORD ConnectionPort() const { return m_port; }
  CCordavexSession* Session() const { return m_session.get(); }

 private:
  HRESULT CreateSession(LPCSTR remotePath);
  HRESULT CreatePins();
  HRESULT ReadLabel(IXMLDOMNode* pLabelNode);
  // The frames per second the marks count: the device's, known once the session has found it.
  double DeviceFrameRate() const;
  void DestroyVideoPin();
  void DestroyAudioPin();

  std::string m_originalPath;
  std::string m_remotePath;
  std::string m_host;
  DWORD m_port = 21;
  std::unique_ptr<CCordavexSession> m_session;
  // The video pin is read by the capture's threads (a report aborts its track): it is changed under the lock.
  mutable std::mutex m_pinLock;
  CCordavexVideoStream* m_pVideo = nullptr;
  CCordavexAudioStream* m_pAudio = nullptr;
  CCordavexBlankStream* m_pBlank = nullptr;
  std::u16string m_currentFile;
  bool m_hasCurrentFile = false;

  std::mutex m_labelLock;
  CordavexLabel m_label;
  std::atomic<bool> m_audioWanted{true};
  std::atomic<bool> m_videoWanted{true};
  HANDLE m_labelEvent;

  CPacingGate m_pacing;
  std::atomic<bool> m_failed{false};

  std::mutex m_errorLock;
  BSTR m_errorText = nullptr;
  std::atomic<DiskFailureWording> m_diskFailureWording{nullptr};
  std::atomic<DWORD> m_lastTimecode{0};
};
