// Kemusource: the DirectShow source filter of KEMU files and of the shared-memory feed. It owns one KEMU
// reader, offers the pins "Video", "Audio" and "Blank" for what the source holds, and reports errors to the
// graph and to IPluginError.
#pragma once

// The media layer first: it defines the error codes that the input files otherwise define for themselves.
#include "KEMUStreams.h"
#include "SourceFilterBase.h"

#include "KEMUFileReader.h"
#include "KEMUReadReportInterface.h"

DEFINE_GUID(CLSID_Kemusource, 0x5EE743C8, 0x3751, 0x4898, 0xBA, 0xA4, 0x29, 0xFC, 0x68, 0x27, 0xD9, 0x02);

// Settings read at each open, under HKEY_LOCAL_MACHINE.
constexpr const char* kKemusourceSettingsKey = "Software\\Ombrevia\\Zarn Server\\Settings";

class CKemusource : public CSourceFilterBase,
                    public IFileSourceFilter,
                    public IPluginFile,
                    public IPluginPipe,
                    public IPluginError,
                    public IKEMUReadReport,
                    public IKEMUFileReaderOwner,
                    public IBlankStreamOwner {
 public:
  static constexpr size_t kMaxPathLength = 260;

  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  CKemusource(LPUNKNOWN pUnk, HRESULT* phr);
  ~CKemusource() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFileSourceFilter
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;
  // IPluginFile
  STDMETHODIMP SetFile(IXMLDOMNode* pFileNode) override;
  // IPluginPipe
  STDMETHODIMP SetPipe(IXMLDOMNode* pPipeNode) override;
  // IPluginSettings2
  STDMETHODIMP GetDescription(IXMLDOMDocument* pDocument, IXMLDOMElement** ppElement) override;
  STDMETHODIMP SetStream(IXMLDOMNode* pStreamNode) override;
  // IPluginError
  STDMETHODIMP GetErrorText(BSTR* pText) override;
  // IKEMUReadReport
  STDMETHODIMP GetReadReport(KEMUReadReport* pReport) override;
  STDMETHODIMP StopReading() override;

  // IKEMUFileReaderOwner: keeps the first text and sends EC_ERRORABORT with hr. Any thread.
  HRESULT ReportError(LPCWSTR text, HRESULT hr) override;
  KEMUSharedMemoryFeed GetSharedMemoryFeed() override;

  // For the pins.
  CKEMUFileReader& Reader() { return *m_pReader; }
  // True when a video pin exists and is connected: only then do metadata items come.
  bool VideoStreaming() const override;
  // Hands a frame's metadata item (null: the end) to the Blank pin when it is connected; drops it otherwise.
  // False when hWake was signalled while the push waited for room.
  bool HandOverMetadata(std::unique_ptr<FrameMetadataItem> item, HANDLE hWake);
  double VideoFrameRate() const override;

 private:
  HRESULT OpenContainer();
  HRESULT CreatePins();
  // Reports why the reader could not open the source, unless the reader did already; returns the failure.
  HRESULT ReportOpenFailure();
  HRESULT OpenFeed(LPCSTR mapping, LPCSTR readyEvent, LPCSTR doneEvent);
  void CloseFeed();

  std::unique_ptr<CKEMUFileReader> m_pReader;
  BSTR m_bstrSource = nullptr;
  CKEMUVideoStream* m_pVideo = nullptr;
  CKEMUAudioStream* m_pAudio = nullptr;
  CKEMUBlankStream* m_pBlank = nullptr;
  bool m_bOpened = false;

  CCritSec m_errorLock;   // reports come from the reader's and the pins' threads
  BSTR m_bstrError = nullptr;
  LONG m_reports = 0;

  HANDLE m_hMapping = nullptr;
  HANDLE m_hReady = nullptr;
  HANDLE m_hDone = nullptr;
  BYTE* m_pView = nullptr;
};
