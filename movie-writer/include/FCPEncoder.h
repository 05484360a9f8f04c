// Reelscribe's filter class: the movie writer on the encoder filter framework. It chooses and drives the
// compressor object of the chosen codec, carries compressed frames and PCM through the sample queues to the
// writer thread, takes the source timecode from the first video sample's metadata blob, and finishes the movie
// when the last connected stream has ended.
#pragma once

#include "CompressorHost.h"
#include "EncoderFilter.h"
#include "FCPCodecNumbers.h"
#include "FCPCodecSetup.h"
#include "FCPSampleQueue.h"
#include "ReelscribeThread.h"

#include <memory>
#include <mutex>
#include <string>

DEFINE_GUID(CLSID_Reelscribe, 0xE5E75F21, 0x08AF, 0x46BD, 0xB6, 0x8F, 0x1A, 0xAB, 0x15, 0x26, 0x2A, 0x13);
// The product's filter category, in which the writer registers itself.
DEFINE_GUID(CLSID_ZarnServerFilterCategory, 0x95727004, 0x7FDA, 0x4E08, 0xAF, 0xF3, 0x8C, 0x16, 0x59, 0x44, 0xDA,
            0xAF);

constexpr char kEnableMp4Setting[] = "fcp.encode.enable.mp4";

class CFCPEncoder : public CEncoderEx, public IPluginError {
 public:
  // *phr: E_OUTOFMEMORY when a part cannot be made. Reads "fcp.encode.enable.mp4" once, here.
  CFCPEncoder(LPUNKNOWN pUnk, HRESULT* phr);
  // A run that never reached its end is finished first, with the frames it received.
  ~CFCPEncoder() override;

  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPluginError: the first failure of the job in one line (start, compressor, writer thread); S_FALSE while
  // there was none.
  STDMETHODIMP GetErrorText(BSTR* pText) override;

  // A source that does not suit the chosen Direct Convert codec fails the pause, as the framework decides; the
  // reason is kept for GetErrorText.
  STDMETHODIMP Pause() override;

  HRESULT EndOfStream(CBasePin* pPin) override;
  HRESULT ReceiveMetadata(BYTE* pBlob, REFERENCE_TIME tStart, REFERENCE_TIME tStop) override;
  HRESULT InitVideoProcessing() override;
  HRESULT InitAudioProcessing() override;
  HRESULT StartFileWriter() override;
  HRESULT EncodeVideoSample(BYTE* pData, LONG cbData, REFERENCE_TIME tTime) override;
  HRESULT EncodeAudioSample(BYTE* pData, LONG cbData, REFERENCE_TIME tTime) override;

  // Shuts the compressor down, ends the queues and waits until the writer thread has finished the movie.
  HRESULT CompressorEndOfStream();

  // The compressor's delivery of one frame; user is the writer.
  static HRESULT VideoOutputFunction(BYTE* pData, LONG cbData, void* pUser);

  // Read by tests and by the pins.
  FCPWriterOptions m_options;
  LONG m_codecNumber = FCPCodecNone;
  DWORD m_dnxhdCompressionId = 0;
  BOOL m_bHasAudio = FALSE;
  BOOL m_bHasVideo = FALSE;
  LONG m_mpeg2EncoderType = 1;
  CCompressorHost* GetCompressor() const { return m_pCompressor.get(); }
  CReelscribeThread* GetWriterThread() const { return m_pWriterThread.get(); }
  CFCPSampleQueue* GetSampleQueues() const { return m_pQueues.get(); }
  // Shortens the queues' wait for room in tests.
  void SetSampleQueueLimits(const FCPSampleQueueLimits& limits) { m_queueLimits = limits; }

 private:
  // What StartFileWriter hands the compressor's VideoInit.
  struct VideoInitArgs {
    LONG mode = 0;
    LONG bitRate = 0;
    LONG mpegParam1 = 0;
    LONG mpegParam2 = 0;
    LONG mpegParam3 = 0;
    double frameRate = 0;
    LONG width = 0;
    LONG height = 0;
    LONG codecParam1 = 0;
    LONG codecParam2 = 0;
  };

  HRESULT CreateCompressor(VideoInitArgs* pArgs);
  HRESULT StartCompressor(const VideoInitArgs& args);
  // The movie's start timecode to the IMX and HDV encoders, whose GOP headers count from it; an encoder that does
  // not know the property leaves them as they are (S_OK).
  HRESULT HandCompressorStartTimecode(const TimecodeRecord& start);
  HRESULT StartWriterThread();
  // The end of a run: Shutdown, the end markers, the wait for the writer thread; a failed run is kept for
  // GetErrorText and, while the graph runs, reported as EC_ERRORABORT.
  HRESULT FinishRun(bool notifyGraph);
  // Releases what a finished run left, before the writer starts again.
  void ReleaseRun();
  // Keeps the first failure of the job and, while the graph runs, reports it as EC_ERRORABORT.
  void NoteFailure(HRESULT hr, const std::string& text, bool notifyGraph);
  // After the writer thread's run: its failure, with the text of how the run ended.
  void NoteWriterFailure(bool notifyGraph);
  // The writer thread's first failure, on that thread: the job ends here rather than at the streams' end.
  void OnWriterFailure(HRESULT hr);
  bool WriterHasFailed() const;
  // Once per run: at the video's end, or at the end of the run when the video never ended.
  HRESULT ShutdownCompressor();
  // The video pin's end: the compressor delivers what it holds, then the video end marker.
  void EndVideoStream();
  // Rewrites an IMX frame's sequence header to the nearest rate Final Cut Pro takes, in a copy of the writer's.
  HRESULT QueueVideoFrame(const BYTE* pData, LONG cbData);

  std::unique_ptr<CCompressorHost> m_pCompressor;
  std::unique_ptr<CFCPSampleQueue> m_pQueues;
  std::unique_ptr<CReelscribeThread> m_pWriterThread;
  FCPSampleQueueLimits m_queueLimits;
  BOOL m_bRunActive = FALSE;   // a writer thread runs and its movie is not finished yet
  std::mutex m_shutdownLock;
  BOOL m_bCompressorShutDown = FALSE;
  HRESULT m_hrShutdown = S_OK;

  std::mutex m_errorLock;
  HRESULT m_firstFailure = S_OK;
  std::string m_errorText;
  BOOL m_bWriterFailure = FALSE;   // the first failure is the writer thread's
};

// The bit rate an IMX frame is written with: exactly 30, 40 or 50 Mb/s stay; others go to the nearest class.
DWORD ImxWrittenBitRate(DWORD bitRate);
