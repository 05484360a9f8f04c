// The movie writer thread: owns the output file, pops compressed video frames and PCM audio buffers from the
// writer's sample queues, lays them out as interleaved media chunks (every video frame carries one frame's
// worth of audio in each audio track, by a five-frame cadence), builds the movie through QuickTime, and at the
// end stores the movie resource, adds the timecode track and, when asked, makes the fast-start file.
//
// The thread holds its run lock from before it answers the start request until the movie is finished, so a
// writer waits for the end of the run by entering and leaving that lock. Each stream ends with its own end
// marker, so a stream that has ended is never waited on. A failure stops the run at once: the queues refuse
// further samples with it (waking their producers), the owner hears of it, and the movie is finished from
// what reached the file, or reported as no movie.
#pragma once

#include "FCPFourcc.h"
#include "FCPSampleQueue.h"
#include "MovieTiming.h"
#include "Mpeg2DecodeChain.h"
#include "QTTimeCode.h"
#include "TimecodeConverter.h"

#include "quicktime/qt_compress.h"
#include "quicktime/qt_datahandler.h"
#include "quicktime/qt_descriptions.h"
#include "quicktime/qt_movies.h"
#include "quicktime/qt_sound.h"

#include <streams.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MediaChunkWriter;

// What the writer hands its thread at construction.
struct ReelscribeThreadParams {
  LONG codecNumber = 0;              // FCPCodecNumber
  LPCWSTR targetPath = nullptr;
  double frameRate = 29.97;
  LONG videoBitRate = 0;
  LONG width = 0;
  LONG height = 0;
  WORD channels = 0;                 // interleaved PCM channels of the audio queue; 0 without audio
  LONG aacBitRate = 128000;
  LONG sampleRate = 48000;
  LONG bitsPerSample = 16;
  LONG channelsPerTrack = 1;
  BOOL bigEndian = FALSE;            // PCM tracks hold big-endian samples
  DWORD mpeg4CodecType = 0;          // the MPEG-4 codec's compression type ('mp4v')
  DWORD audioFourcc = kFourccTwos;   // 'twos' or 'in24': PCM tracks; 'mp4a': AAC tracks
  BYTE trackEnabled[kMaxAudioTracks] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  DWORD compressionId = 0;           // DNxHD: the compression ID; compressed input: its compression fourcc
};

class CReelscribeThread : public CAMThread {
 public:
  // Creates (or empties) the target file and opens it for writing. *phr: S_OK; E_POINTER without a target
  // path, queues or memory; E_INVALIDARG for a frame rate or an audio layout the writer cannot hold (channels
  // not a whole number of tracks of channelsPerTrack, more than 32 tracks, a sample size other than 8, 16, 24
  // or 32 bits); the file's own failure when it cannot be created.
  CReelscribeThread(const ReelscribeThreadParams& params, CFCPSampleQueue* pQueues, HRESULT* phr);
  // Waits until a started run has ended, then closes the thread and frees what the run left.
  ~CReelscribeThread() override;

  // Set before the start.
  void SetTimecodeOptions(BOOL generate, BOOL visible, BOOL fcpCompatible);
  void SetLabelStartTimecode(const TimecodeRecord& label);
  void SetFastStart(BOOL fastStart);
  // Called on the writer thread at the run's first failure, after the queues refuse samples with it.
  void SetFailureNotify(std::function<void(HRESULT)> notify) { m_failureNotify = std::move(notify); }

  // A source timecode seen at a sample time (100 ns); any thread, before the end markers. The entry's index, or
  // -1 when it cannot be kept.
  int AddSourceTimeCode(const TimecodeRecord& record, LONGLONG sampleTime);

  // S_OK once the thread runs and has answered the start request; E_FAIL when it could not be created; the
  // set-up's failure (the MPEG-4 compression sequence, the AAC converters), after which the thread has ended.
  HRESULT StartThread();
  DWORD ThreadProc() override;

  // The writer's wait for the end of the run: enter and leave the run lock. Returns at once when the thread
  // was never started.
  CCritSec* GetRunLock() { return &m_runLock; }
  void WaitUntilFinished();

  // S_OK while nothing has failed, else the first failure, as soon as it happens (a write that failed on a full
  // disk is HRESULT_FROM_WIN32(ERROR_DISK_FULL)); after the run, the run's result.
  HRESULT GetResult() const { return m_result.load(); }
  // One line saying what failed and whether the file is a readable movie; empty while nothing failed.
  std::string GetErrorText() const;
  // Video samples handed to the movie.
  LONG GetVideoSampleCount() const { return m_videoSamples.load(); }

  // Steps of the run.
  OSErr MakeVideoDescription(const BYTE* pFrame, LONG size);
  OSErr MakeSoundDescription(LONG sampleRate, LONG bytesPerSample, LONG channelsPerTrack, LONG bitsPerSample,
                             BOOL bigEndian);
  OSErr CreateTracks(Movie movie, const BYTE* pFrame, LONG size);
  OSErr SetupAudioConverters();
  OSErr MakeSoundSettings(QTAtomContainer* pContainer);
  // The 115-byte decoder configuration of the settings, in a new array the caller frees.
  void codecAtomMPEG4Audio(BYTE** ppBlob, LONG* pSize);
  static Boolean ConverterFillProc(SoundComponentDataPtr* ppData, void* pThread);
  OSErr MakeFastStartFile(const char* path);

 private:
  struct AudioTrackState;
  struct PendingEntry {
    size_t offset;
    LONG size;
    LONG frames;
  };

  void ReleaseFile();
  void Fail(HRESULT hr, const std::string& text);
  void FailWrite(OSErr error, const char* what);
  HRESULT SetupCompression();
  HRESULT Run();
  BOOL CompressFrame(const CFCPSample& frame, LONG* pSize, BOOL* pKeyFrame);
  void StartMovie(const BYTE* pFrame, LONG size);
  // size bytes at pFrame, the frame's own bytes or its compressed form. A frame written from its own buffer
  // passes to the chunk writer (*pOwner then null), which hands it back to the queue once its chunk is written.
  void WriteVideoFrame(std::unique_ptr<CFCPSample>* pOwner, const BYTE* pFrame, LONG size, BOOL keyFrame);
  // The slot of an empty frame (a pass-through frame without a picture): the last picture again, its bytes not
  // written twice.
  void RepeatVideoFrame();
  // Pops audio until needed bytes are gathered; FALSE at the audio's end marker. While the video still comes,
  // the wait also ends (TRUE, with less) when the video producer waits for room.
  BOOL GatherAudio(size_t needed, BOOL videoEnded);
  void WriteAudioStep(LONG frames);
  OSErr ConvertTrack(AudioTrackState& track);
  void DrainConverters();
  HRESULT FinishMovie();
  // Takes the tracks that hold no sample out of the movie.
  void LeaveOutEmptyTracks();
  void CutBackToWrittenMedia();
  void AddTimecodeTrack();

  // Construction.
  ReelscribeThreadParams m_params;
  std::u16string m_targetPath;
  std::string m_ansiPath;
  CFCPSampleQueue* const m_pQueues;
  MovieTiming m_timing{};
  LONG m_bytesPerSample = 0;
  LONG m_audioTrackCount = 0;
  BOOL m_aac = FALSE;
  BOOL m_mpeg4 = FALSE;

  // The run.
  CCritSec m_runLock;
  CAMEvent m_done;
  BOOL m_started = FALSE;
  std::atomic<HRESULT> m_result{S_OK};
  mutable std::mutex m_errorLock;
  std::string m_errorText;
  std::atomic<LONG> m_videoSamples{0};
  BOOL m_writing = TRUE;       // cleared by a failure: the run then pops nothing more
  std::function<void(HRESULT)> m_failureNotify;
  BOOL m_writeFailed = FALSE;  // a media write failed: the movie is finished from what reached the file
  BOOL m_firstSample = TRUE;
  int m_cadenceIndex = 0;
  BOOL m_havePicture = FALSE;   // a picture is in the movie that an empty frame's slot can show
  LONG m_heldSlots = 0;         // empty frames before the first picture: they show it once it comes
  // Long-GOP movies: frames whose picture cannot be decoded after those before it keep their slots as empty
  // frames do.
  BOOL m_longGop = FALSE;
  CMpeg2DecodeChain m_decodeChain;

  // The file and the movie.
  Handle m_pathDataRef = nullptr;
  Handle m_mediaDataRef = nullptr;
  DataHandler m_dataHandler = nullptr;
  Movie m_movie = nullptr;
  Track m_videoTrack = nullptr;
  Media m_videoMedia = nullptr;
  ImageDescriptionHandle m_videoDescription = nullptr;
  SoundDescriptionHandle m_audioDescription = nullptr;
  std::unique_ptr<MediaChunkWriter> m_pChunkWriter;
  LONG m_videoSampleSize = 0;   // IMX and ProRes: the fixed sample size
  std::vector<BYTE> m_staging;

  // Audio.
  std::vector<std::unique_ptr<AudioTrackState>> m_audioTracks;
  std::vector<BYTE> m_gather;   // interleaved PCM popped and not yet distributed
  size_t m_gatherFill = 0;
  ExtendedSoundComponentData m_inputRecord{};
  const BYTE* m_pendingInput = nullptr;
  size_t m_pendingBytes = 0;
  LONG m_samplesPerPacket = 1;

  // MPEG-4.
  std::unique_ptr<BYTE[]> m_offscreenBuffer;
  GWorldPtr m_offscreen = nullptr;
  PixMapHandle m_pixMap = nullptr;
  std::unique_ptr<BYTE[]> m_compressed;
  LONG m_maxCompressedSize = 0;
  ImageSequence m_sequence = 0;
  ImageDescriptionHandle m_mpeg4Description = nullptr;

  // Timecode and fast start.
  CCritSec m_timecodeLock;
  CSrcTimeCodeArray m_sourceTimecodes{10};
  BOOL m_generateTimecode = FALSE;
  BOOL m_timecodeVisible = FALSE;
  BOOL m_timecodeFcpCompatible = FALSE;
  TimecodeRecord m_labelStart;
  BOOL m_fastStart = FALSE;
};
