// The writer thread's video: the movie's start on the first frame (file header, descriptions, tracks, chunk
// writer), the framing of each frame into its sample, and MPEG-4 compression.
#include "FCPCodecNumbers.h"
#include "FCPEncoder.h"
#include "MediaChunkWriter.h"
#include "Mpeg2BitRate.h"
#include "ReelscribeAudioTrack.h"
#include "ReelscribeThread.h"
#include "VideoDescriptions.h"
#include "WriterTrace.h"

#include "quicktime/qt_memory.h"
#include "quicktime/qt_offscreen.h"

#include <cstring>
#include <new>

namespace {

constexpr int16_t kMpeg4Depth = 24;
constexpr CodecQ kMpeg4Quality = codecNormalQuality;
constexpr int32_t kMpeg4KeyFrameRate = 5;
constexpr int32_t kAudioChunkSize = 4 << 20;
const DWORD kHighQualityPlaybackTypes[] = {MakeFourcc("dvc "), MakeFourcc("dvcp"), MakeFourcc("dvpp")};

std::string QuickTimeError(OSErr error) { return " (QuickTime error " + std::to_string(error) + ")"; }

// An IMX movie's bit rate class is its first frame's, not the rate announced before: a source whose first frame
// held no sequence header announces a stand-in one.
LONG MovieBitRate(LONG codec, const BYTE* pFrame, LONG size, LONG announced) {
  DWORD bitRate = 0;
  if (codec == FCPCodecIMX && pFrame && size > 0 && SUCCEEDED(GetMpeg2BitRate(pFrame, static_cast<DWORD>(size), &bitRate)))
    return static_cast<LONG>(ImxWrittenBitRate(bitRate));
  return announced;
}

}  // namespace

OSErr CReelscribeThread::MakeVideoDescription(const BYTE* pFrame, LONG size) {
  if (!pFrame || size <= 0) return paramErr;
  if (m_videoDescription) return noErr;
  if (m_mpeg4) {
    if (!m_mpeg4Description) return paramErr;
    Handle copy = nullptr;
    const auto source = reinterpret_cast<Handle>(m_mpeg4Description);
    const OSErr error = PtrToHand(*source, &copy, GetHandleSize(source));
    m_videoDescription = reinterpret_cast<ImageDescriptionHandle>(copy);
    return error;
  }
  VideoSourceFacts facts;
  facts.codecNumber = m_params.codecNumber;
  facts.videoBitRate = MovieBitRate(m_params.codecNumber, pFrame, size, m_params.videoBitRate);
  facts.frameRate = m_timing.frameRate;
  facts.frameWidth = m_params.width;
  facts.frameHeight = m_params.height;
  facts.compressionId = m_params.compressionId;
  VideoCodecChoice choice;
  const HRESULT hr = ChooseVideoCodecType(facts, pFrame, static_cast<size_t>(size), &choice);
  if (hr == S_FALSE) return noErr;   // no sequence header: no description
  if (FAILED(hr)) return noCodecErr;
  return NewVideoDescription(facts, choice, &m_videoDescription);
}

OSErr CReelscribeThread::MakeSoundDescription(LONG sampleRate, LONG, LONG channelsPerTrack, LONG bitsPerSample,
                                              BOOL bigEndian) {
  if (m_audioDescription) return noErr;
  return NewPcmSoundDescription(sampleRate, bitsPerSample, channelsPerTrack, bigEndian, &m_audioDescription);
}

OSErr CReelscribeThread::CreateTracks(Movie movie, const BYTE* pFrame, LONG size) {
  if (!movie) return paramErr;
  if (pFrame && !m_videoDescription)
    if (const OSErr error = MakeVideoDescription(pFrame, size)) return error;
  if (!m_audioTracks.empty() && !m_audioDescription)
    if (const OSErr error = MakeSoundDescription(m_params.sampleRate, m_bytesPerSample, m_params.channelsPerTrack,
                                                 m_params.bitsPerSample, m_params.bigEndian))
      return error;
  if (pFrame && m_videoDescription) {
    const ImageDescription& d = **m_videoDescription;
    const LONG width = VideoTrackDisplayWidth(d.cType, d.width, m_params.height);
    m_videoTrack = NewMovieTrack(movie, width << 16, d.height << 16, kNoVolume);
    if (!m_videoTrack) return GetMoviesError();
    m_videoMedia = NewTrackMedia(m_videoTrack, VideoMediaType, m_timing.timeScale, m_mediaDataRef, kAliasDataHandlerType);
    if (!m_videoMedia) return GetMoviesError();
    for (const DWORD type : kHighQualityPlaybackTypes)
      if (d.cType == type) SetTrackLoadSettings(m_videoTrack, 0, 0, 0, hintsHighQuality);
    OSErr error = SetMediaPreferredChunkSize(m_videoMedia, ChunkLayoutForCodec(m_params.codecNumber).chunkSize);
    if (error == noErr) error = BeginMediaEdits(m_videoMedia);
    if (error != noErr) return error;
  }
  for (auto& track : m_audioTracks) {
    track->track = NewMovieTrack(movie, 0, 0, kFullVolume);
    if (!track->track) return GetMoviesError();
    track->media = NewTrackMedia(track->track, SoundMediaType, m_params.sampleRate, m_mediaDataRef, kAliasDataHandlerType);
    if (!track->media) return GetMoviesError();
    OSErr error = SetMediaPreferredChunkSize(track->media, kAudioChunkSize);
    if (error == noErr) error = BeginMediaEdits(track->media);
    if (error != noErr) return error;
  }
  return noErr;
}

void CReelscribeThread::StartMovie(const BYTE* pFrame, LONG size) {
  m_firstSample = FALSE;
  const LONG codec = m_params.codecNumber;
  if (pFrame && codec == FCPCodecIMX)
    m_videoSampleSize = ImxSampleSize(size, m_timing.frameRate, MovieBitRate(codec, pFrame, size, m_params.videoBitRate));
  if (pFrame && codec == FCPCodecProRes)
    m_videoSampleSize = ProResSampleSize(m_params.width, m_params.height, m_params.compressionId);
  const LONG maxFramesPerChunk = codec == FCPCodecHDV ? static_cast<LONG>(m_timing.frameRate * 0.4 + 0.5) : 0;
  const ChunkLayout layout = ChunkLayoutForCodec(codec);

  OSErr error = WriteMovieFileHeader(m_dataHandler, layout.alignment);
  if (error != noErr) {
    Fail(error == dskFulErr ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : E_FAIL,
         "CReelscribeThread::ThreadProc() : cannot write the file header" + QuickTimeError(error));
    return;
  }
  error = DataHGetDataRef(m_dataHandler, &m_mediaDataRef);
  if (error == noErr && pFrame) {
    error = MakeVideoDescription(pFrame, size);
    if (error == noErr && !m_videoDescription) {
      Fail(E_FAIL, "CReelscribeThread::MakeVideoDescription() : the first frame holds no MPEG-2 sequence header");
      return;
    }
    if (error == noCodecErr) {
      Fail(E_FAIL, "CReelscribeThread::MakeVideoDescription() : no QuickTime codec type for this source's raster, "
                   "rate and bit rate");
      return;
    }
  }
  if (error == noErr) error = CreateTracks(m_movie, pFrame, size);
  if (error != noErr) {
    Fail(E_FAIL, "CReelscribeThread::CreateTracks() : cannot describe the media or make the tracks" + QuickTimeError(error));
    return;
  }

  m_pChunkWriter.reset(new (std::nothrow) MediaChunkWriter(m_dataHandler, layout.chunkSize, layout.alignment,
                                                           maxFramesPerChunk, m_timing.timeScale,
                                                           m_timing.frameDuration, layout.alignment));
  if (!m_pChunkWriter) {
    Fail(E_POINTER, "CReelscribeThread::ThreadProc() : no memory for the media chunk writer");
    return;
  }
  // Frames written in place go back to the queue's spares once their chunk is on the disk.
  m_pChunkWriter->SetFrameRelease(
      [this](std::unique_ptr<CFCPSample> frame) { m_pQueues->RecycleVideo(std::move(frame)); });
  for (auto& track : m_audioTracks)
    if (m_pChunkWriter->AddAudioTrack(track->media, m_audioDescription) != noErr) error = memFullErr;
  if (m_videoMedia && m_pChunkWriter->SetVideo(m_videoDescription, m_videoMedia) != noErr) error = memFullErr;
  if (error != noErr) {
    m_pChunkWriter.reset();
    Fail(E_POINTER, "CReelscribeThread::ThreadProc() : no memory for the media chunk writer");
  }
}

void CReelscribeThread::WriteVideoFrame(std::unique_ptr<CFCPSample>* pOwner, const BYTE* pFrame, LONG size,
                                        BOOL keyFrame) {
  if (!m_pChunkWriter || !m_videoMedia) return;
  OSErr error = noErr;
  if (m_params.codecNumber == FCPCodecIMX) {
    if (!WrapImxFrame(pFrame, size, m_videoSampleSize, &m_staging)) {
      Fail(E_OUTOFMEMORY, "CReelscribeThread::ThreadProc() : cannot frame an IMX frame of " + std::to_string(size) + " bytes");
      return;
    }
    if (static_cast<LONG>(m_staging.size()) != m_videoSampleSize)
      WriterTrace("CReelscribeThread::ThreadProc() : an IMX frame of %d bytes is larger than the sample size %d\n",
                  static_cast<int>(size), static_cast<int>(m_videoSampleSize));
    error = m_pChunkWriter->AddVideoSample(m_staging.data(), static_cast<LONG>(m_staging.size()), keyFrame);
  } else {
    // A ProRes sample is the frame followed by zeros up to the fixed size.
    LONG sampleSize = size;
    if (m_params.codecNumber == FCPCodecProRes) {
      if (size <= m_videoSampleSize)
        sampleSize = m_videoSampleSize;
      else
        WriterTrace("CReelscribeThread::ThreadProc() : a ProRes frame of %d bytes is larger than the sample size %d\n",
                    static_cast<int>(size), static_cast<int>(m_videoSampleSize));
    }
    // Only a compressed MPEG-4 frame lies elsewhere: it is copied into the chunk.
    if (*pOwner && pFrame == (*pOwner)->data.get() && static_cast<DWORD>(size) == (*pOwner)->size)
      error = m_pChunkWriter->AddVideoFrame(std::move(*pOwner), sampleSize, keyFrame);
    else
      error = m_pChunkWriter->AddVideoSample(pFrame, size, keyFrame);
  }
  if (error == -1) {
    // A long-GOP frame without a picture header, or out of display order, keeps its slot as an empty one does.
    WriterTrace("CReelscribeThread::ThreadProc() : a frame without a usable picture header shows the picture "
                "before it\n");
    return RepeatVideoFrame();
  }
  if (error != noErr) return FailWrite(error, "writing the media failed");
  ++m_videoSamples;
}

void CReelscribeThread::RepeatVideoFrame() {
  if (!m_pChunkWriter || !m_videoMedia || !m_havePicture) return;
  if (const OSErr error = m_pChunkWriter->RepeatVideoSample()) return FailWrite(error, "writing the media failed");
  ++m_videoSamples;
}

HRESULT CReelscribeThread::SetupCompression() {
  const LONG width = m_params.width, height = m_params.height;
  if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) {
    Fail(E_INVALIDARG, "CReelscribeThread::ThreadProc() : no MPEG-4 compression for a frame of " + std::to_string(width) +
                           " x " + std::to_string(height));
    return E_INVALIDARG;
  }
  const Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
  const DWORD codecType = m_params.mpeg4CodecType ? m_params.mpeg4CodecType : kMPEG4VisualCodecType;
  m_offscreenBuffer.reset(new (std::nothrow) BYTE[static_cast<size_t>(width) * height * 3]);
  OSErr error = m_offscreenBuffer ? OSErr{noErr} : OSErr{memFullErr};
  if (error == noErr)
    error = QTNewGWorldFromPtr(&m_offscreen, k24BGRPixelFormat, &bounds, nullptr, nullptr, 0,
                               reinterpret_cast<Ptr>(m_offscreenBuffer.get()), width * 3);
  if (error == noErr) {
    m_pixMap = GetGWorldPixMap(m_offscreen);
    error = GetMaxCompressionSize(m_pixMap, &bounds, kMpeg4Depth, kMpeg4Quality, codecType, anyCodec, &m_maxCompressedSize);
  }
  if (error == noErr) {
    m_compressed.reset(new (std::nothrow) BYTE[static_cast<size_t>(m_maxCompressedSize)]);
    m_mpeg4Description = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    if (!m_compressed || !m_mpeg4Description) error = memFullErr;
  }
  if (error == noErr)
    error = CompressSequenceBegin(&m_sequence, m_pixMap, nullptr, &bounds, nullptr, kMpeg4Depth, codecType, anyCodec,
                                  kMpeg4Quality, kMpeg4Quality, kMpeg4KeyFrameRate, nullptr, codecFlagUpdatePrevious,
                                  m_mpeg4Description);
  if (error != noErr) {
    Fail(E_FAIL, "CReelscribeThread::ThreadProc() : cannot start the MPEG-4 compression" + QuickTimeError(error));
    return E_FAIL;
  }
  return S_OK;
}

BOOL CReelscribeThread::CompressFrame(const CFCPSample& frame, LONG* pSize, BOOL* pKeyFrame) {
  const size_t rowBytes = static_cast<size_t>(m_params.width) * 3;
  const size_t rows = static_cast<size_t>(m_params.height);
  if (frame.size < rowBytes * rows) {
    WriterTrace("CReelscribeThread::ThreadProc() : a frame of %u bytes is smaller than its picture; it is left out\n",
                static_cast<unsigned>(frame.size));
    return FALSE;
  }
  // The frame is bottom-up, the picture top-down.
  LockPixels(m_pixMap);
  BYTE* picture = reinterpret_cast<BYTE*>(GetPixBaseAddr(m_pixMap));
  const size_t pitch = static_cast<size_t>(GetPixRowBytes(m_pixMap));
  for (size_t row = 0; row < rows; ++row)
    std::memcpy(picture + row * pitch, frame.data.get() + (rows - 1 - row) * rowBytes, rowBytes);
  UnlockPixels(m_pixMap);
  const Rect bounds = {0, 0, static_cast<int16_t>(m_params.height), static_cast<int16_t>(m_params.width)};
  int32_t size = 0;
  uint8_t similarity = 0;
  const OSErr error = CompressSequenceFrame(m_sequence, m_pixMap, &bounds, codecFlagUpdatePrevious,
                                            reinterpret_cast<Ptr>(m_compressed.get()), &size, &similarity, nullptr);
  if (error != noErr) {
    WriterTrace("CReelscribeThread::ThreadProc() : a frame could not be compressed (QuickTime error %d); it is left out\n",
                static_cast<int>(error));
    return FALSE;
  }
  *pSize = size;
  *pKeyFrame = similarity == 0;
  return TRUE;
}
