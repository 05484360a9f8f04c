// How the movie's media bytes reach the file: the fixed header that opens it, the media chunks (the audio of
// every track, then the video frames, each part at an aligned offset), and the sample references that tell
// QuickTime where each sample lies; plus the framings that give IMX frames (KLV to a fixed size) and ProRes
// frames (a fixed size) their samples. Used by the writer thread alone.
#pragma once

#include "FCPSampleQueue.h"
#include "Mpeg2DisplayOrder.h"
#include "Mpeg2Headers.h"

#include "quicktime/qt_datahandler.h"
#include "quicktime/qt_movies.h"
#include "quicktime/qt_samples.h"

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

struct ChunkLayout {
  LONG chunkSize;   // bytes of video a chunk collects before it is written
  LONG alignment;   // every part of a chunk, and the media after the file header, start at a multiple of it
};

// By codec number: IMX and ProRes 2 MiB at 512, DV 1 MiB at 512, the others 4 MiB at 4,096.
ChunkLayout ChunkLayoutForCodec(LONG codecNumber);

// Writes the file header ('ftyp' qt, 'wide', an open 'mdat') as the first `alignment` bytes of the file; the
// media start at offset `alignment`.
OSErr WriteMovieFileHeader(DataHandler dh, LONG alignment);

// The fixed size of the IMX samples, from the first frame's size, the rate and the video bit rate.
LONG ImxSampleSize(LONG firstFrameSize, double frameRate, LONG videoBitRate);

// The KLV-wrapped sample of one IMX frame: a picture item of the frame, then a fill item of zeros up to
// sampleSize. A frame too large for that keeps its picture item alone (sampleSize is then not met). The bytes
// go to pSample, which is resized; FALSE when the frame cannot be wrapped (over 16 MiB) or memory runs out.
BOOL WrapImxFrame(const BYTE* pFrame, LONG size, LONG sampleSize, std::vector<BYTE>* pSample);

// The fixed size of the ProRes samples, by frame width (and height at 720), larger by half for 'apch'.
LONG ProResSampleSize(LONG width, LONG height, DWORD compressionId);

class MediaChunkWriter {
 public:
  static constexpr size_t kEntriesPerChunk = 60;         // per chunk, for the video and for each audio track
  static constexpr size_t kChunkBufferBytes = 4 << 20;   // each chunk buffer; one larger item grows its buffer

  // maxFramesPerChunk 0 means 100. Sample times are in units of videoTimeScale, frameDuration per frame.
  MediaChunkWriter(DataHandler dh, LONG chunkSize, LONG alignment, LONG maxFramesPerChunk, TimeScale videoTimeScale,
                   TimeValue frameDuration, LONGLONG fileOffset);
  MediaChunkWriter(const MediaChunkWriter&) = delete;
  MediaChunkWriter& operator=(const MediaChunkWriter&) = delete;
  ~MediaChunkWriter();

  // The video's description and media; the long-GOP types make AddVideoSample read each frame's picture header.
  // 0, or -1 without memory.
  OSErr SetVideo(ImageDescriptionHandle desc, Media media);
  // Appends an audio track; 0, or -1 without memory.
  OSErr AddAudioTrack(Media media, SoundDescriptionHandle desc);

  // One video sample. Long-GOP frames take their key flag, sample flags and display offset from their picture
  // header (a frame without a usable one is refused with -1); other frames are key frames unless keyFrame is
  // FALSE (then not sync samples). A full chunk is written first.
  OSErr AddVideoSample(const BYTE* pData, LONG size, BOOL keyFrame = TRUE);
  // The same for a frame written from its own buffer, uncopied: the frame's bytes, then zeros up to sampleSize
  // where that is larger (a fixed-size framing). The chunk writer keeps the frame until its chunk has been
  // written (or has failed), then hands it to the release function.
  OSErr AddVideoFrame(std::unique_ptr<CFCPSample> frame, LONG sampleSize, BOOL keyFrame = TRUE);
  // One more sample showing the picture shown before it. Of the last video sample's bytes, which are not written
  // again: its entry points at them, in this chunk or in one written before; in a long-GOP movie, where decoding
  // a P picture twice does not give its picture again, a coded picture that repeats a reference picture (or
  // the last B picture), shown in the next slot. paramErr before the first video sample.
  OSErr RepeatVideoSample();
  // Frames came before the first video sample and keep their slots as repeats of it (a long-GOP movie shows it
  // first).
  void HoldSlotsBeforeFirstSample() { m_displayOrder.HoldSlotsBeforeFirstPicture(); }
  // Where frames go once their chunk is done; without one they are freed.
  void SetFrameRelease(std::function<void(std::unique_ptr<CFCPSample>)> release) { m_release = std::move(release); }
  // One audio entry of a track: size bytes holding frames sample frames (or one AAC packet, frames 1).
  OSErr AddAudioSamples(LONG track, const BYTE* pData, LONG size, LONG frames);

  // Writes the chunk (each audio track's part, then the video part, each rounded up to the alignment with
  // zeros) in one gathered write and only then hands QuickTime the references to what was written. On a write
  // failure nothing of the chunk is referenced and the file offset stays where the chunk began. The chunk is
  // emptied either way.
  OSErr Flush();

  // Where the next chunk goes; after a failed write, where the failed chunk began.
  LONGLONG GetFileOffset() const { return m_fileOffset; }
  // Video samples referenced so far.
  LONG GetVideoSamplesStored() const { return m_videoSamplesStored; }

 private:
  class CChunkBuffer;
  struct VideoEntry {
    size_t offset;   // in the chunk's video part
    LONG size;
    DWORD flags;
    LONGLONG displayOffset;
    LONGLONG fileOffset = -1;   // from 0: the bytes lie there in the file, written by an earlier chunk
  };
  struct AudioEntry {
    size_t offset;
    LONG size;
    LONG frames;
  };
  struct AudioTrack;
  // A run of the video part: bytes in the video chunk buffer, a frame's own bytes, or zeros.
  struct VideoPiece {
    const BYTE* data;     // null: in the chunk buffer at bufferOffset, or zeros
    size_t bufferOffset;
    size_t size;
    bool zeros;
  };

  // Takes a sample of size bytes, of which the frame's dataSize, into the chunk (flushing first when it does not
  // fit): its picture facts and its entry at the end of the video part. -1 for a long-GOP frame without a
  // usable picture header, or one out of display order.
  OSErr BeginVideoSample(const BYTE* pData, LONG dataSize, LONG size, BOOL keyFrame);
  // The entry of a sample of size bytes at the end of the video part, after a flush when the chunk is full.
  OSErr ReserveVideoEntry(LONG size, BOOL keyFrame, DWORD flags, LONGLONG displayOffset);
  // Copies size bytes into the chunk buffer as the reserved entry's sample.
  OSErr CopyVideoSample(const BYTE* pData, LONG size);
  // The long-GOP stand-in of RepeatVideoSample.
  OSErr RepeatLongGopPicture();
  // A part of length bytes rounded up to the alignment.
  size_t Padded(size_t length) const;
  // Pieces of zeros for the flush's write.
  void AddZeros(size_t bytes);
  OSErr ReferenceVideo(LONGLONG at);
  OSErr ReferenceAudio(AudioTrack& track, LONGLONG at);
  void ResetChunk();

  DataHandler m_dh;
  LONG m_chunkSize;
  LONG m_alignment;
  LONG m_maxFramesPerChunk;
  TimeScale m_videoTimeScale;
  TimeValue m_frameDuration;
  LONGLONG m_fileOffset;

  Media m_videoMedia = nullptr;
  ImageDescriptionHandle m_videoDescription = nullptr;
  std::unique_ptr<CChunkBuffer> m_videoBuffer;
  std::vector<VideoPiece> m_videoPieces;
  std::vector<std::unique_ptr<CFCPSample>> m_heldFrames;   // the frames the chunk's pieces lie in
  size_t m_videoBytes = 0;                                  // of the chunk's video part, before its padding
  std::vector<DataHPiece> m_writePieces;                    // the flush's gathered write, kept for reuse
  std::function<void(std::unique_ptr<CFCPSample>)> m_release;
  VideoEntry m_videoEntries[kEntriesPerChunk] = {};
  size_t m_videoEntryCount = 0;
  VideoEntry m_lastStoredVideo{};   // the last video sample referenced, with its fileOffset; size 0: none yet
  BOOL m_longGop = FALSE;
  // Long-GOP movies: the display order, and what repeat pictures are made of (the sequence header of the first
  // picture, the field order and scan of the last one).
  CMpeg2DisplayOrder m_displayOrder;
  Mpeg2SequenceInfo m_sequence;
  BOOL m_haveSequence = FALSE;
  BOOL m_topFieldFirst = FALSE;
  BOOL m_progressiveFrame = TRUE;
  std::vector<BYTE> m_repeatPicture;
  std::vector<std::unique_ptr<AudioTrack>> m_audioTracks;
  LONG m_videoSamplesStored = 0;
};
