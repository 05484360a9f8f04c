// A writer of the tests' own on the encoder framework: the writer's pins and codec table, Framewright and
// Soundwright opened as the movie writer opens them, and every frame, audio buffer and blob it is handed
// recorded instead of written.
#pragma once

#include "EncoderFilter.h"
#include "FCPCodecIds.h"
#include "FCPCodecSetup.h"
#include "FCPEncoder.h"
#include "FCPPins.h"
#include "MetadataAtomList.h"
#include "WriterTrace.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct EncodedItem {
  std::vector<BYTE> data;
  REFERENCE_TIME time = 0;
};

struct MetadataItem {
  std::vector<BYTE> blob;   // empty: ReceiveMetadata was called without a blob
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
};

class CTestEncoder : public CEncoderEx {
 public:
  explicit CTestEncoder(HRESULT* phr, bool mp4Enabled = false)
      : CEncoderEx("CTestEncoder", nullptr, CLSID_Reelscribe, &g_ReelscribeContainer, phr) {
    m_options.mp4Enabled = mp4Enabled;
    m_pCodecList = new CFCPCodecSetup(this, &m_options, phr);
    m_pVideoPin = new CFCPVideoPin(this, &m_options, &m_csFilter, phr);
    m_pAudioPin = new CFCPAudioPin(this, &m_csFilter, phr);
    NonDelegatingAddRef();
  }

  // What the stubs answer.
  HRESULT m_initAudioResult = S_OK;
  HRESULT m_startResult = S_OK;
  HRESULT m_encodeResult = S_OK;
  FCPWriterOptions m_options;

  HRESULT InitVideoProcessing() override {
    if (!m_pVideoPin->IsConnected() || m_bDirectVideo) return S_OK;
    return m_pFramewright->Open(m_pVideoPin->InputWidth(), m_pVideoPin->InputHeight(), m_pVideoPin->InputFrameRate(),
                                MEDIASUBTYPE_RGB24, m_frameWidth, m_frameHeight, m_frameRate, MEDIASUBTYPE_RGB24, 0,
                                OutputFrameProgressive);
  }
  HRESULT InitAudioProcessing() override {
    if (FAILED(m_initAudioResult)) return m_initAudioResult;
    if (!m_pAudioPin->IsConnected()) {
      m_audioFormat.nChannels = 0;
      return S_OK;
    }
    HRESULT hr = m_options.CompleteAudioFormat(&m_audioFormat);
    return SUCCEEDED(hr) ? m_pSoundwright->Open(&m_pAudioPin->InputFormat(), &m_audioFormat) : hr;
  }
  HRESULT StartFileWriter() override {
    Note([&] { ++m_starts; });
    return m_startResult;
  }
  HRESULT EncodeVideoSample(BYTE* pData, LONG cbData, REFERENCE_TIME tTime) override {
    Note([&] { m_video.push_back({std::vector<BYTE>(pData, pData + cbData), tTime}); });
    return m_encodeResult;
  }
  HRESULT EncodeAudioSample(BYTE* pData, LONG cbData, REFERENCE_TIME tTime) override {
    Note([&] { m_audio.push_back({std::vector<BYTE>(pData, pData + cbData), tTime}); });
    return S_OK;
  }
  HRESULT ReceiveMetadata(BYTE* pBlob, REFERENCE_TIME tStart, REFERENCE_TIME tStop) override {
    MetadataItem item{{}, tStart, tStop};
    if (pBlob) {
      DWORD total = 0;
      std::memcpy(&total, pBlob + 4, sizeof total);
      item.blob.assign(pBlob, pBlob + total);
    }
    Note([&] { m_metadata.push_back(std::move(item)); });
    return S_OK;
  }
  HRESULT AllStreamsEnded() override {
    Note([&] { ++m_allEnded; });
    return S_OK;
  }

  std::vector<EncodedItem> Video() { return Read(m_video); }
  std::vector<EncodedItem> Audio() { return Read(m_audio); }
  std::vector<MetadataItem> Metadata() { return Read(m_metadata); }
  int Starts() { return Read(m_starts); }
  int AllEnded() { return Read(m_allEnded); }

  // Waits until done() holds for the records; false after the time-out.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, done);
  }
  size_t VideoCount() { return m_video.size(); }   // inside WaitFor only
  size_t AudioCount() { return m_audio.size(); }

 private:
  template <class Change>
  void Note(Change change) {
    std::lock_guard<std::mutex> lock(m_lock);
    change();
    m_changed.notify_all();
  }
  template <class T>
  T Read(const T& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    return value;
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<EncodedItem> m_video;
  std::vector<EncodedItem> m_audio;
  std::vector<MetadataItem> m_metadata;
  int m_starts = 0;
  int m_allEnded = 0;
};
