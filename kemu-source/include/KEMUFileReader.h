// The engine of the KEMU source filter: reads a KEMU stream from a file (also while it grows) or from the
// shared-memory feed, and hands its video and audio frames to the pins through two bounded queues filled
// by one reader thread.
#pragma once

#include "BufferPool.h"
#include "InputFile.h"
#include "KEMUFormat.h"
#include "KEMUFrameQueue.h"
#include "KEMUFrameWalker.h"
#include "KEMUReadReport.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A source that does not begin with "KEMU"; the media layer's VFW_E_INVALID_FILE_FORMAT.
constexpr HRESULT KEMU_E_NOT_KEMU_STREAM = (HRESULT)0x8004022F;

// The shared-memory feed: a mapping whose first KEMU_FEED_DATA_SIZE bytes carry one block of the stream
// and whose next 32-bit word (native order) is that block's length; 0 ends the feed.
constexpr DWORD KEMU_FEED_DATA_SIZE = 0x80000;
constexpr DWORD KEMU_FEED_MAPPING_SIZE = KEMU_FEED_DATA_SIZE + 4;

// A stream header the reader refuses: a track whose picture, rate or samples no source has.
constexpr HRESULT KEMU_E_INVALID_HEADER = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);

// The feed as the filter opened it; a member is null when that part could not be opened.
struct KEMUSharedMemoryFeed {
  const BYTE* pView = nullptr;   // KEMU_FEED_MAPPING_SIZE bytes
  HANDLE hReady = nullptr;       // set by the producer when a block is in place
  HANDLE hDone = nullptr;        // set by the reader when it has copied the block
};

// What the reader needs from the filter that owns it. Called from the reader thread too.
class IKEMUFileReaderOwner {
 public:
  virtual HRESULT ReportError(LPCWSTR text, HRESULT hr) = 0;
  virtual KEMUSharedMemoryFeed GetSharedMemoryFeed() = 0;

 protected:
  ~IKEMUFileReaderOwner() = default;
};

// Waits and limits, taken by each reader when it is created; tests shorten them.
struct KEMUReaderLimits {
  DWORD firstFrameWaitMs = 10000;   // Init's wait for the first video, then the first audio frame
  DWORD queueRoomWaitMs = 10000;    // a push's wait for room before the queue grows
  // While Init waits for a declared track's first frame, the reader queues at most this many payload
  // bytes without waiting for room, so that a track whose first frame comes late is still found.
  ULONGLONG startupReadAheadBytes = 256ull << 20;
};
KEMUReaderLimits& KEMUReaderDefaultLimits();

// The metadata of one video frame for the Blank pin: none, a finished metadata blob (it begins with the
// word 'atom'), or a record with timecode and caption bytes 0 (an atom pair whose value is no blob).
struct KEMUFrameMetadata {
  enum class Kind { None, Blob, EmptyRecord };
  Kind kind = Kind::None;
  std::vector<BYTE> blob;
};

class CKEMUFileReader : private IKEMUStreamWindow {
 public:
  static constexpr DWORD kFirstFrameCopy = 1024;
  static constexpr DWORD kVideoQueueEntries = 30;
  static constexpr DWORD kAudioQueueEntries = 90;

  CKEMUFileReader();
  // Stops the reader thread wherever it waits and joins it.
  ~CKEMUFileReader();
  CKEMUFileReader(const CKEMUFileReader&) = delete;
  CKEMUFileReader& operator=(const CKEMUFileReader&) = delete;

  // Opens the file at path (UTF-8), or with a null path and sharedMemory the owner's feed, reads and
  // checks the stream header, starts the reader thread and waits for the first frame of each declared
  // track. openFile reads a file that may still be growing, with retryCount and retrySleep (ms; 0 keeps
  // the input file's own values). True when the header was read and the thread started. Once per reader.
  bool Init(LPCSTR path, IKEMUFileReaderOwner* pOwner, bool sharedMemory, bool openFile, DWORD retryCount,
            DWORD retrySleep);
  // Why Init returned false: the Win32 error of a file that cannot be opened, KEMU_E_NOT_KEMU_STREAM for a
  // source that is no KEMU stream, KEMU_E_TRUNCATED or KEMU_E_INVALID_HEADER for a stream header refused
  // (those two are also reported to the owner), else E_FAIL.
  HRESULT InitFailure() const { return m_initFailure; }
  // Ends the reader's reads and walks, and Init's wait for a first frame, from any thread: its job is going away
  // (opening a capture walks through any damage before its first frame, which can take long). The pins then end.
  void Stop();

  // The next video frame, written into pBuffer (cbBuffer bytes), for the video pin's thread. *pSize gets
  // the frame's size; when that is above cbBuffer the frame did not fit and nothing was written. False at
  // the end of the stream, and when hWake (may be null) was signalled before a frame was there.
  bool GetNextMediaSample(BYTE* pBuffer, DWORD cbBuffer, DWORD* pSize, DWORD* pTimecode,
                          KEMUFrameMetadata* pMetadata, HANDLE hWake = nullptr);

  // Up to one second of audio as little-endian PCM, never more than cbBuffer bytes in whole sample frames,
  // for the audio pin's thread. False when the stream has ended and nothing is left, and when hWake (may be
  // null) was signalled while the reader waited for a frame: the samples placed so far are then dropped.
  bool GetNextAudioSample(BYTE* pBuffer, DWORD cbBuffer, DWORD* pSize, HANDLE hWake = nullptr);

  // For the pins, once Init has returned. Of the header only the tracks and global pairs: its frame
  // header belongs to the reader thread.
  const CKEMUHeader& Header() const { return m_header; }
  const CKEMUTrack* VideoTrack() const { return m_pVideoTrack; }   // the first of its type, or null
  const CKEMUTrack* AudioTrack() const { return m_pAudioTrack; }
  bool HasFirstVideoFrame() const;
  bool HasFirstAudioFrame() const;
  // The first video frame with data: its leading bytes (at most kFirstFrameCopy) and its whole payload length; an
  // empty frame tells nothing of the video.
  const BYTE* FirstVideoFrame() const { return m_firstFrame; }
  DWORD FirstVideoFrameCopyLength() const { return m_firstFrameCopied; }
  DWORD FirstVideoFramePayloadLength() const { return m_firstFramePayloadLength; }
  DWORD LatestTimecode() const { return m_latestTimecode.load(); }
  // The sample format code of the first audio frame, 0 before one was read.
  DWORD FirstAudioFormat() const { return m_firstAudioFormat.load(); }
  // What the reader thread made of the stream so far; final once the thread has queued its end entries.
  KEMUReadReport ReadReport() const;

 private:
  static DWORD WINAPI ThreadProc(LPVOID pParam);
  void ReadFrames();
  // While Init waits: a declared track has not brought its first frame (video: its first frame with data).
  bool StartupTrackMissing() const;

  // A pointer to the next n contiguous bytes of the stream, valid until the next call; null at its end.
  const BYTE* ReadStream(DWORD n);
  // IKEMUStreamWindow, for the frame walker on the reader thread.
  const BYTE* PeekStream(size_t n, size_t* pAvailable) override;
  void ConsumeStream(size_t n) override;
  ULONGLONG StreamPosition() const override { return m_streamOffset + m_streamStart; }
  bool StreamMayGrow() override;
  bool StreamStopped() override;
  bool MakeStreamRoom(size_t bytes);
  // Moves the unread bytes to the front of the stream buffer.
  void CompactStream();
  bool FetchFileBlock(BYTE* pTarget, DWORD* pGot);
  bool FetchFeedBlock(BYTE* pTarget, DWORD* pGot);

  // Picks the first video and audio tracks; why their fields cannot be read, or "".
  std::string CheckTracks();
  void WaitForFirstFrame(HANDLE hEvent);
  bool PushFrame(KEMUFrameQueue& queue, KEMUFrameEntry entry);
  static KEMUFrameEntry LostVideoFrame(const CKEMUFrameHeader& next, DWORD timecode);
  KEMUFrameEntry SilentAudioFrame(const CKEMUFrameHeader& next, DWORD bytes);
  // Gives a taken entry's payload buffer back for a later frame of its queue.
  static void RecyclePayload(KEMUFrameQueue& queue, CBufferPool& pool, KEMUFrameEntry& entry);
  void ReportFailRecord(const CKEMUFrameHeader& frame);
  void Report(LPCWSTR text, HRESULT hr);

  KEMUReaderLimits m_limits;
  CKEMUHeader m_header;
  const CKEMUTrack* m_pVideoTrack = nullptr;
  const CKEMUTrack* m_pAudioTrack = nullptr;
  IKEMUFileReaderOwner* m_pOwner = nullptr;
  bool m_initCalled = false;
  HRESULT m_initFailure = E_FAIL;

  // Source: a file, or the owner's feed.
  std::unique_ptr<CInputFile> m_pFile;
  COpenInputFile* m_pOpenFile = nullptr;   // m_pFile, when it is a file that may still be written
  bool m_sharedMemory = false;
  KEMUSharedMemoryFeed m_feed;

  // Stream bytes [m_streamStart, m_streamEnd) are read and not yet handed out; m_pStream[0] is the byte at
  // m_streamOffset of the stream. m_streamEnded: the source gave all it has for now; m_streamFailed: for good.
  std::unique_ptr<BYTE[]> m_pStream;
  size_t m_streamCapacity = 0;
  size_t m_streamStart = 0;
  size_t m_streamEnd = 0;
  ULONGLONG m_streamOffset = 0;
  bool m_streamEnded = false;
  bool m_streamFailed = false;

  mutable std::mutex m_reportLock;
  KEMUReadReport m_report;

  HANDLE m_hThread = nullptr;
  HANDLE m_hStop;          // manual reset: the reader is going away
  HANDLE m_hFrameTaken;    // manual reset, set by the pins
  HANDLE m_hFirstVideo;    // manual reset
  HANDLE m_hFirstAudio;    // manual reset
  KEMUFrameQueue m_videoQueue{kVideoQueueEntries};
  KEMUFrameQueue m_audioQueue{kAudioQueueEntries};
  // Payload buffers the pins have used, for the next frames of each queue.
  CBufferPool m_videoPayloads{kVideoQueueEntries};
  CBufferPool m_audioPayloads{kAudioQueueEntries};

  BYTE m_firstFrame[kFirstFrameCopy] = {};
  DWORD m_firstFrameCopied = 0;
  DWORD m_firstFramePayloadLength = 0;
  bool m_haveFirstFrame = false;   // the first video frame with data was copied
  std::atomic<DWORD> m_latestTimecode{0};
  std::atomic<DWORD> m_firstAudioFormat{0};

  // Start-up read-ahead, while Init waits; the flags and count belong to the reader thread.
  std::atomic<bool> m_starting{false};
  bool m_sawVideo = false;
  bool m_sawAudio = false;
  ULONGLONG m_startupBytes = 0;

  // Video pin's side.
  bool m_videoEnded = false;

  // Audio pin's side: the frame being cut into media samples and how far it has been used.
  KEMUFrameEntry m_audioFrame;
  bool m_haveAudioFrame = false;
  DWORD m_audioOffset = 0;
  bool m_audioEnded = false;
};
