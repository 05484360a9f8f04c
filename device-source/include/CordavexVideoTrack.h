// The video track of a live capture. The device streams in real time and cannot be paused, the graph
// consumes at its own pace: the track's receive thread copies the chunks of the data connection into a
// ring, its writer thread writes full slots to a spool file with unbuffered writes, and the video pin reads
// the spool back frame by frame, handing each frame's audio to the audio track. The spool is a KEMU file:
// the stream header from the SDP, the frames as the device sent them, zeros. A disk that cannot keep up,
// a device that stops sending and, when the job asks, a gap in the frame numbers abort the capture.
#pragma once

#include "CordavexTrack.h"
#include "KEMUFileReader.h"
#include "SpoolReader.h"

#include <atomic>
#include <memory>
#include <string>

class CCordavexVideoTrack : public CCordavexTrack {
 public:
  CCordavexVideoTrack();
  // Ends the capture (the session stops), joins the threads and deletes the spool file unless the job
  // named it, and its debug log unless ZARN_DEBUG asks for debugging.
  ~CCordavexVideoTrack() override;

  // Opens the spool file and its debug log (the session's) and starts the receive and writer threads. The
  // error of a spool file that cannot be made or opened, without threads.
  HRESULT Init(CCordavexSession* pSession) override;
  // Stop, then the sample index starts again at 0.
  HRESULT Stop() override;

  // The next frame, for the video pin's thread: its payload into pBuffer (cut to cbBuffer bytes), its size,
  // sample index, timecode word and metadata. 0 with a frame; 1 at the end of the stream, on a failure
  // (which also ends the audio track) and when hWake (may be null) is signalled while it waits. After an
  // abort every frame that reached the ring before the receive side ended is still delivered.
  int GetNextMediaSample(BYTE* pBuffer, DWORD cbBuffer, DWORD* pSize, LONGLONG* pIndex, DWORD* pTimecode,
                         KEMUFrameMetadata* pMetadata, HANDLE hWake = nullptr);

  // The receiver's callback: each chunk goes into the ring; user is the track.
  static BYTE* OnKemuData(BYTE* data, DWORD length, void* user);

  // From the session's receive start, on the receive thread.
  void SetFrameCount(DWORD frames) { m_frameCount = frames; }
  void PreallocateIfWanted();
  // The chunks (a video frame with its audio) received so far; on the receive thread.
  DWORD ChunksReceived() const { return m_chunksReceived; }

  // A failure reported to the filter aborts the read-back.
  void SignalAbort() { SetEvent(m_abort); }
  const std::string& SpoolFileName() const { return m_spoolName; }

 protected:
  // Writes one slot to the spool.
  virtual BOOL WriteSpool(const BYTE* data, DWORD length);
  // Stops the session and joins the threads; a class that overrides WriteSpool calls it from its destructor.
  void EndThreads();

 private:
  static DWORD WINAPI ReceiveThreadProc(LPVOID pParam);
  static DWORD WINAPI FileWriteThreadProc(LPVOID pParam);
  void Receive();
  void WriteSlots();
  void OnData(const BYTE* data, DWORD length);
  void Overrun();
  // The device was lost: the capture fails with text (the device's end as the receive side saw it).
  void Disconnected(const std::u16string& text);
  // A silence of the receive time-out after data: the device stopped sending though its connections stay
  // open. The capture fails and the receive loop ends now.
  void StoppedSending();
  // A slot that did not reach the spool: the capture fails, and the spool keeps what was written before.
  void SpoolWriteFailed(DWORD error);
  HRESULT ChooseSpoolFile();
  DWORD FetchBlock(BYTE* pBlock, DWORD size);

  LONGLONG m_sampleIndex = 0;
  bool m_dataSeen = false;
  bool m_headerWritten = false;
  bool m_aborted = false;   // receive thread: the capture was aborted, later chunks are dropped
  DWORD m_chunksReceived = 0;   // receive thread
  std::atomic<bool> m_spoolFailed{false};   // set by the writer thread: nothing more reaches the spool
  bool m_flushed = false;   // receive thread: the ring holds its end marker
  bool m_firstRead = true;
  bool m_abortSeen = false;   // reader: the abort is acknowledged, the read-back takes what arrived before it
  HANDLE m_firstSlotsWritten;
  CSpoolReader m_reader;
  std::unique_ptr<BYTE[]> m_audioScratch;
  DWORD m_lastSequence = 0xFFFFFFFF;
  bool m_preallocate = false;
  bool m_keepSpool = false;   // the job named the spool file
  std::string m_spoolName;
  HANDLE m_hWriter = INVALID_HANDLE_VALUE;
  HANDLE m_hReader = INVALID_HANDLE_VALUE;
  HANDLE m_hReceiveThread = nullptr;
  HANDLE m_hWriterThread = nullptr;
};

// Whether a file name is one the capture's spool files take: "fj", up to four hexadecimal digits and ".tmp",
// or that with ".debug" appended (its log), in any case.
bool IsCaptureSpoolFileName(const char* name);
// Deletes the spool files of earlier captures in folder; a file that some process holds open stays.
void DeleteStaleSpoolFiles(const std::string& folder);
