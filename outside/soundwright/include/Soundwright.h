// Soundwright, the writer's audio processing chain: interleaved PCM in, interleaved PCM of the output format
// out, converted in sample format, sample rate and channel count with libswresample (the channel layouts are
// the usual ones for each count, as ffmpeg guesses them). With equal formats the samples pass unchanged.
#pragma once

#include <dshow.h>
#include <msxml.h>

#include <deque>
#include <vector>

struct SwrContext;

// The audio filter identifier that a Soundwright filter description carries.
DEFINE_GUID(CLSID_SoundwrightFilter, 0x455EE98A, 0x761E, 0x4641, 0x8A, 0x20, 0xBC, 0x87, 0xBB, 0xBD, 0x46, 0xEE);

class CSoundwright {
 public:
  CSoundwright();
  virtual ~CSoundwright();
  CSoundwright(const CSoundwright&) = delete;
  CSoundwright& operator=(const CSoundwright&) = delete;

  // Input: PCM (format tag 1) of 8, 16, 24 or 32 bits, or 32-bit IEEE float (tag 3); output: PCM of 16, 24 or
  // 32 bits. 1 to 64 channels, 1 to 768,000 samples per second. E_POINTER, E_INVALIDARG for a format it cannot
  // take, E_OUTOFMEMORY when the converter cannot be made.
  HRESULT Open(const WAVEFORMATEX* pInput, const WAVEFORMATEX* pOutput);

  // Interleaved input of any length; a partial sample frame at the end waits for the next buffer. tStart (100 ns)
  // of the first buffer is the time of the first output sample; later outputs are timed by their sample count.
  HRESULT PutSample(BYTE* pData, LONG cbData, REFERENCE_TIME tStart);
  // The next output buffer, or a null buffer with S_OK when none is ready. The buffer stays valid until the
  // next call of PutSample, GetSample or SetFlushInProcess.
  HRESULT GetSample(BYTE** ppData, LONG* pcbData, REFERENCE_TIME* ptTime);
  // At the end of the stream: releases what the resampler still holds. S_OK when output is waiting to be taken,
  // S_FALSE when there is none.
  HRESULT SetFlushInProcess();

  // The job's side: the filter description appended to a container description, the job's filter element
  // (named "filter") and label elements (named "label"; labels change nothing here).
  HRESULT GetFilter(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent);
  HRESULT SetFilter(IXMLDOMNode* pFilter);
  HRESULT SetLabel(IXMLDOMNode* pLabel);

 private:
  struct Output {
    std::vector<BYTE> data;
    REFERENCE_TIME time = 0;
  };

  void Close();
  HRESULT Convert(const BYTE* pFrames, LONG frames);
  HRESULT Queue(std::vector<BYTE> data, LONGLONG frames);

  bool m_bOpen = false;
  bool m_bIdentity = false;
  WAVEFORMATEX m_in{};
  WAVEFORMATEX m_out{};
  SwrContext* m_pResampler = nullptr;
  int m_inFormat = -1;    // AVSampleFormat the resampler is fed (24-bit input is widened to 32 bits first)
  int m_outFormat = -1;   // AVSampleFormat it produces (24-bit output is narrowed from 32 bits after)

  std::vector<BYTE> m_partial;   // bytes of an incomplete input sample frame
  std::vector<BYTE> m_widened;
  bool m_bTimed = false;
  REFERENCE_TIME m_base = 0;
  LONGLONG m_framesOut = 0;

  std::deque<Output> m_ready;
  Output m_current;
};
