// `zarn extract`'s sink: writes what one output pin of the source delivers into the output folder. Video, the
// bulk of the data, is written on threads of the sink's own, from the samples themselves: each sample is held
// until written, and Receive returns at once, having given the sample its place in the file and its line in
// video.txt in the order received. A video file left from an earlier run is deleted on a thread of its own, so
// that freeing a large file does not hold the job up.
#pragma once

#include <streams.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {

enum class DumpKind { Video, Audio, Blank };

class CDumpPin;

class CDumpSink : public CBaseFilter {
 public:
  // Video goes to videoFile and video.txt, audio to audio.wav, metadata blobs to blank.txt, in folder.
  CDumpSink(DumpKind kind, const std::filesystem::path& folder, HRESULT* phr, const char* videoFile = "video.raw");
  ~CDumpSink() override;

  // Set once the pin's stream has ended, or once writing failed.
  HANDLE EndedEvent() const { return m_hEnded; }
  void SetEnded() { SetEvent(m_hEnded); }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* InputPin();

  // Creates the files; false when they cannot be written.
  bool Open();
  HRESULT Write(IMediaSample* pSample);
  bool WriteFailed();
  // Returns once every sample received so far is written.
  void Drain();
  // Ends the writing; S_OK, or the first failure to write a sample. A video file ends with the last whole
  // sample written before the failure, and an audio file is a WAV file of the samples written.
  HRESULT Finish();
  // What the first failure to write met ("No space left on device"); empty when there was none.
  std::string FailureText();
  // Samples received, for progress.
  const std::atomic<long>* Samples() const { return &m_samples; }
  // After Finish: the video samples the file keeps, whole, before the first that was not written.
  long VideoSamplesKept();

 private:
  struct QueuedSample {
    IMediaSample* pSample;
    uint64_t offset;   // in the video file
  };

  HRESULT WriteNow(IMediaSample* pSample);
  HRESULT WriteVideoText(IMediaSample* pSample);
  HRESULT WriteVideoAt(const QueuedSample& queued);
  bool OpenVideo();
  void FinishFiles();
  // Writes audio.wav's header for the samples written and closes it; caller holds m_writeLock.
  void FinishAudio(HRESULT* phr, int* pError);
  void WriteQueued();
  // The first failure ends the run: upstream stops delivering to a pin that fails, so this stream will not end
  // of itself.
  void NoteFailure(HRESULT hr, int error = 0, uint64_t videoOffset = UINT64_MAX);
  HRESULT WriteAudio(const BYTE* p, LONG length);
  // Writes what is queued, then ends the writer threads.
  void StopWriter();

  CCritSec m_lock;
  CCritSec m_writeLock;
  DumpKind m_kind;
  std::filesystem::path m_folder;
  const char* m_videoFile;
  CDumpPin* m_pPin = nullptr;
  HANDLE m_hEnded = nullptr;
  std::ofstream m_text;
  int m_audioFd = -1;
  uint64_t m_audioBytes = 0;   // written after the WAV header
  int m_audioError = 0;        // errno of the last audio write that failed; the audio pin's thread only
  std::atomic<long> m_samples{0};
  int m_videoFd = -1;
  uint64_t m_videoEnd = 0;   // where the next video sample goes
  std::thread m_deleter;     // deletes the video file of an earlier run
  std::vector<std::thread> m_writers;
  bool m_writesAhead = false;   // set before the graph runs, never changed
  std::mutex m_queueLock;
  std::condition_variable m_queueChanged;
  std::deque<QueuedSample> m_queue;
  int m_writing = 0;   // writer threads with a sample in hand
  bool m_stopWriter = false;
  HRESULT m_writeResult = S_OK;
  int m_writeError = 0;                      // errno of the first failure, 0 when it had none
  uint64_t m_videoCut = UINT64_MAX;          // where the first video sample that was not written begins
  std::vector<uint64_t> m_videoStarts;       // where each queued video sample begins, in order
};

}  // namespace engine
