#include "MediaChunkWriter.h"

#include "FCPCodecNumbers.h"
#include "FCPFourcc.h"
#include "Mpeg2Headers.h"
#include "Mpeg2RepeatPictures.h"
#include "VideoDescriptions.h"

#include "quicktime/qt_corefoundation.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace {

constexpr LONG kDefaultMaxFramesPerChunk = 100;

// The file header: 'ftyp' (brand 'qt  ', minor version 20 05 03 00), an 8-byte 'wide', and the header of an
// 'mdat' of size 0 that the movie resource closes when it is stored after the media.
constexpr BYTE kFileHeader[48] = {
    0x00, 0x00, 0x00, 0x20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0x20, 0x05, 0x03, 0x00,
    'q',  't',  ' ',  ' ',  0,   0,   0,   0,   0,   0,   0,   0,   0,    0,    0,    0,
    0x00, 0x00, 0x00, 0x08, 'w', 'i', 'd', 'e', 0x00, 0x00, 0x00, 0x00, 'm', 'd', 'a', 't'};

constexpr BYTE kImxPictureKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                     0x0D, 0x01, 0x03, 0x01, 0x05, 0x01, 0x01, 0x00};
constexpr BYTE kImxFillKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01,
                                  0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
constexpr LONG kKlvHeaderBytes = 20;       // 16-byte key, then 0x83 and a 3-byte length
constexpr LONG kKlvMaxLength = 0xFFFFFF;

// IMX size classes: the first frame's size (with both KLV headers) and the bit rate each pick one.
constexpr LONG kImxClassLimits[2] = {125440, 166912};
constexpr LONG kImxClasses[3] = {125440, 166912, 208896};
constexpr LONG kImxClasses25[3] = {150528, 200192, 250368};

struct ProResSizeRow {
  LONG width;
  LONG height;   // 0: any
  LONG sampleSize;
};
const ProResSizeRow kProResSampleSizes[] = {
    {720, 576, 229376}, {720, 0, 196608}, {960, 0, 294912}, {1280, 0, 344064}, {1440, 0, 589824}, {1920, 0, 688128},
};
constexpr LONG kProResDefaultSampleSize = 196608;


BYTE* PutKlvHeader(BYTE* p, const BYTE (&key)[16], LONG length) {
  std::memcpy(p, key, sizeof key);
  p[16] = 0x83;
  p[17] = static_cast<BYTE>(length >> 16);
  p[18] = static_cast<BYTE>(length >> 8);
  p[19] = static_cast<BYTE>(length);
  return p + kKlvHeaderBytes;
}

wide Wide(LONGLONG value) { return wide{static_cast<uint32_t>(value), static_cast<int32_t>(value >> 32)}; }

}  // namespace

ChunkLayout ChunkLayoutForCodec(LONG codecNumber) {
  switch (codecNumber) {
    case FCPCodecIMX:
    case FCPCodecProRes:
      return {2 << 20, 512};
    case FCPCodecDV:
      return {1 << 20, 512};
    default:
      return {4 << 20, 4096};
  }
}

OSErr WriteMovieFileHeader(DataHandler dh, LONG alignment) {
  if (alignment < static_cast<LONG>(sizeof kFileHeader)) return paramErr;
  std::unique_ptr<BYTE[]> header(new (std::nothrow) BYTE[static_cast<size_t>(alignment)]());
  if (!header) return memFullErr;
  std::memcpy(header.get(), kFileHeader, sizeof kFileHeader);
  const wide zero = Wide(0);
  return DataHWrite64(dh, reinterpret_cast<Ptr>(header.get()), &zero, alignment, nullptr, 0);
}

LONG ImxSampleSize(LONG firstFrameSize, double frameRate, LONG videoBitRate) {
  const LONG* classes = frameRate == 25.0 ? kImxClasses25 : kImxClasses;
  const LONGLONG wrapped = LONGLONG{firstFrameSize} + 2 * kKlvHeaderBytes;
  const LONG bySize = wrapped <= kImxClassLimits[0] ? classes[0] : wrapped <= kImxClassLimits[1] ? classes[1] : classes[2];
  const LONG byRate = videoBitRate == 40000000 ? classes[1] : videoBitRate == 50000000 ? classes[2] : classes[0];
  return std::max(bySize, byRate);
}

BOOL WrapImxFrame(const BYTE* pFrame, LONG size, LONG sampleSize, std::vector<BYTE>* pSample) {
  if (!pSample || size < 0 || size > kKlvMaxLength || (!pFrame && size > 0)) return FALSE;
  const LONGLONG fill = LONGLONG{sampleSize} - size - 2 * kKlvHeaderBytes;
  const bool withFill = fill >= 0;
  try {
    pSample->resize(static_cast<size_t>(kKlvHeaderBytes + size + (withFill ? kKlvHeaderBytes + fill : 0)));
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  BYTE* p = PutKlvHeader(pSample->data(), kImxPictureKey, size);
  if (size > 0) std::memcpy(p, pFrame, static_cast<size_t>(size));
  if (withFill) {
    p = PutKlvHeader(p + size, kImxFillKey, static_cast<LONG>(fill));
    std::memset(p, 0, static_cast<size_t>(fill));
  }
  return TRUE;
}

LONG ProResSampleSize(LONG width, LONG height, DWORD compressionId) {
  LONG size = kProResDefaultSampleSize;
  for (const ProResSizeRow& row : kProResSampleSizes) {
    if (row.width == width && (row.height == 0 || row.height == height)) {
      size = row.sampleSize;
      break;
    }
  }
  return compressionId == MakeFourcc("apch") ? size * 3 / 2 : size;
}

// One chunk's bytes of an audio track, or the video bytes that were copied rather than written in place.
class MediaChunkWriter::CChunkBuffer {
 public:
  BOOL Allocate(size_t capacity) {
    m_data.reset(new (std::nothrow) BYTE[capacity]);
    m_capacity = m_data ? capacity : 0;
    m_size = 0;
    return m_data != nullptr;
  }
  size_t Size() const { return m_size; }
  BOOL Fits(size_t bytes) const { return bytes <= m_capacity - m_size; }
  // Appends to an empty buffer of any size, growing it; to a non-empty one only what Fits.
  BOOL Append(const BYTE* pData, size_t bytes, size_t alignment) {
    if (!Fits(bytes)) {
      if (m_size > 0) return FALSE;
      const size_t grown = (bytes + alignment - 1) / alignment * alignment;
      if (!Allocate(grown)) return FALSE;
    }
    if (bytes > 0) std::memcpy(m_data.get() + m_size, pData, bytes);
    m_size += bytes;
    return TRUE;
  }
  const BYTE* Data() const { return m_data.get(); }
  void Clear() { m_size = 0; }

 private:
  std::unique_ptr<BYTE[]> m_data;
  size_t m_capacity = 0;
  size_t m_size = 0;
};

struct MediaChunkWriter::AudioTrack {
  Media media = nullptr;
  SoundDescriptionHandle description = nullptr;
  CChunkBuffer buffer;
  AudioEntry entries[kEntriesPerChunk] = {};
  size_t entryCount = 0;
};

MediaChunkWriter::MediaChunkWriter(DataHandler dh, LONG chunkSize, LONG alignment, LONG maxFramesPerChunk,
                                   TimeScale videoTimeScale, TimeValue frameDuration, LONGLONG fileOffset)
    : m_dh(dh),
      m_chunkSize(chunkSize),
      m_alignment(alignment > 0 ? alignment : 1),
      m_maxFramesPerChunk(maxFramesPerChunk > 0 ? maxFramesPerChunk : kDefaultMaxFramesPerChunk),
      m_videoTimeScale(videoTimeScale),
      m_frameDuration(frameDuration),
      m_fileOffset(fileOffset) {}

MediaChunkWriter::~MediaChunkWriter() = default;

OSErr MediaChunkWriter::SetVideo(ImageDescriptionHandle desc, Media media) {
  m_videoDescription = desc;
  m_videoMedia = media;
  m_longGop = desc && *desc && IsLongGopCodecType((*desc)->cType);
  m_videoEntryCount = 0;
  m_displayOrder = CMpeg2DisplayOrder();
  m_haveSequence = FALSE;
  m_videoBuffer.reset(new (std::nothrow) CChunkBuffer);
  try {
    // Every entry is at most two pieces, so that adding a sample never allocates.
    m_videoPieces.reserve(2 * kEntriesPerChunk);
    m_heldFrames.reserve(kEntriesPerChunk);
    m_writePieces.reserve(4 * kEntriesPerChunk);
  } catch (const std::bad_alloc&) {
    m_videoBuffer.reset();
  }
  if (!m_videoBuffer || !m_videoBuffer->Allocate(kChunkBufferBytes)) {
    m_videoBuffer.reset();
    return -1;
  }
  return noErr;
}

OSErr MediaChunkWriter::AddAudioTrack(Media media, SoundDescriptionHandle desc) {
  std::unique_ptr<AudioTrack> track(new (std::nothrow) AudioTrack);
  if (!track || !track->buffer.Allocate(kChunkBufferBytes)) return -1;
  track->media = media;
  track->description = desc;
  try {
    m_audioTracks.push_back(std::move(track));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return noErr;
}

OSErr MediaChunkWriter::BeginVideoSample(const BYTE* pData, LONG dataSize, LONG size, BOOL keyFrame) {
  Mpeg2PictureInfo picture;
  picture.keyFrame = keyFrame;
  picture.sampleFlags = keyFrame ? 0 : mediaSampleNotSync;
  // Only long-GOP frames are reordered; other frames, key frames or not, are shown in the order they come.
  LONGLONG displayOffset = 0;
  if (m_longGop) {
    if (FAILED(ParseMpeg2Picture(pData, static_cast<size_t>(dataSize), &picture))) return -1;
    const LONGLONG decoded = m_displayOrder.Decoded();
    const LONGLONG slot = m_displayOrder.TakePicture(picture);
    if (slot < 0) return -1;
    displayOffset = (slot - decoded) * m_frameDuration;
    if (!m_haveSequence) m_haveSequence = FindMpeg2Sequence(pData, static_cast<size_t>(dataSize), &m_sequence);
    m_topFieldFirst = picture.topFieldFirst;
    m_progressiveFrame = picture.progressiveFrame;
  }
  return ReserveVideoEntry(size, picture.keyFrame, picture.sampleFlags, displayOffset);
}

OSErr MediaChunkWriter::ReserveVideoEntry(LONG size, BOOL keyFrame, DWORD flags, LONGLONG displayOffset) {
  const bool full = m_videoBytes + static_cast<size_t>(size) > static_cast<size_t>(m_chunkSize) ||
                    (static_cast<LONG>(m_videoEntryCount) >= m_maxFramesPerChunk && keyFrame) ||
                    m_videoEntryCount == kEntriesPerChunk || !m_videoBuffer->Fits(static_cast<size_t>(size));
  if (full)
    if (const OSErr error = Flush()) return error;
  m_videoEntries[m_videoEntryCount] = VideoEntry{m_videoBytes, size, flags, displayOffset, -1};
  return noErr;
}

OSErr MediaChunkWriter::CopyVideoSample(const BYTE* pData, LONG size) {
  const size_t at = m_videoBuffer->Size();
  if (!m_videoBuffer->Append(pData, static_cast<size_t>(size), static_cast<size_t>(m_alignment))) return memFullErr;
  // The piece lists were reserved for two pieces per entry.
  m_videoPieces.push_back(VideoPiece{nullptr, at, static_cast<size_t>(size), false});
  m_videoBytes += static_cast<size_t>(size);
  ++m_videoEntryCount;
  return noErr;
}

OSErr MediaChunkWriter::AddVideoSample(const BYTE* pData, LONG size, BOOL keyFrame) {
  if (!m_videoBuffer || size < 0 || (!pData && size > 0)) return paramErr;
  if (const OSErr error = BeginVideoSample(pData, size, size, keyFrame)) return error;
  return CopyVideoSample(pData, size);
}

OSErr MediaChunkWriter::AddVideoFrame(std::unique_ptr<CFCPSample> frame, LONG sampleSize, BOOL keyFrame) {
  if (!m_videoBuffer || !frame || frame->size > 0x7FFFFFFF || (!frame->data && frame->size > 0)) return paramErr;
  const LONG dataSize = static_cast<LONG>(frame->size);
  const LONG size = std::max(dataSize, sampleSize);
  if (const OSErr error = BeginVideoSample(frame->data.get(), dataSize, size, keyFrame)) return error;
  m_videoPieces.push_back(VideoPiece{frame->data.get(), 0, frame->size, false});
  if (size > dataSize) m_videoPieces.push_back(VideoPiece{nullptr, 0, static_cast<size_t>(size - dataSize), true});
  m_heldFrames.push_back(std::move(frame));
  m_videoBytes += static_cast<size_t>(size);
  ++m_videoEntryCount;
  return noErr;
}

OSErr MediaChunkWriter::RepeatVideoSample() {
  if (!m_videoBuffer || (m_videoEntryCount == 0 && m_lastStoredVideo.size == 0)) return paramErr;
  if (m_longGop) return RepeatLongGopPicture();
  if (m_videoEntryCount == kEntriesPerChunk)
    if (const OSErr error = Flush()) return error;
  const VideoEntry last = m_videoEntryCount ? m_videoEntries[m_videoEntryCount - 1] : m_lastStoredVideo;
  m_videoEntries[m_videoEntryCount++] = last;
  return noErr;
}

OSErr MediaChunkWriter::RepeatLongGopPicture() {
  const BOOL canMake = m_haveSequence && CanRepeatMpeg2Pictures(m_sequence);
  const LONGLONG decoded = m_displayOrder.Decoded();
  CMpeg2DisplayOrder::StandIn kind;
  LONGLONG slot = 0;
  if (!m_displayOrder.TakeStandIn(canMake && !m_sequence.lowDelay, &kind, &slot)) return paramErr;
  const LONGLONG displayOffset = (slot - decoded) * m_frameDuration;
  // A stream whose pictures cannot be made (not MPEG-2) repeats the last sample as the other codecs do.
  if (kind == CMpeg2DisplayOrder::StandIn::RepeatLastB || !canMake) {
    if (m_videoEntryCount == kEntriesPerChunk)
      if (const OSErr error = Flush()) return error;
    VideoEntry last = m_videoEntryCount ? m_videoEntries[m_videoEntryCount - 1] : m_lastStoredVideo;
    last.displayOffset = displayOffset;
    m_videoEntries[m_videoEntryCount++] = last;
    return noErr;
  }
  const bool newer = kind == CMpeg2DisplayOrder::StandIn::RepeatNewer;
  const Mpeg2Repeat repeat = newer ? Mpeg2Repeat::NewerReference
                             : kind == CMpeg2DisplayOrder::StandIn::RepeatOlder ? Mpeg2Repeat::OlderReference
                                                                                 : Mpeg2Repeat::NewerReferenceBefore;
  if (!MakeMpeg2RepeatPicture(m_sequence, repeat, m_displayOrder.TemporalReference(slot), m_topFieldFirst,
                              m_progressiveFrame, &m_repeatPicture))
    return memFullErr;
  const LONG size = static_cast<LONG>(m_repeatPicture.size());
  if (const OSErr error = ReserveVideoEntry(size, FALSE, newer ? kPPictureFlags : kBPictureFlags, displayOffset))
    return error;
  return CopyVideoSample(m_repeatPicture.data(), size);
}

OSErr MediaChunkWriter::AddAudioSamples(LONG track, const BYTE* pData, LONG size, LONG frames) {
  if (track < 0 || static_cast<size_t>(track) >= m_audioTracks.size() || size < 0 || (!pData && size > 0))
    return paramErr;
  AudioTrack* t = m_audioTracks[static_cast<size_t>(track)].get();
  if (t->entryCount == kEntriesPerChunk || !t->buffer.Fits(static_cast<size_t>(size)))
    if (const OSErr error = Flush()) return error;
  const size_t offset = t->buffer.Size();
  if (!t->buffer.Append(pData, static_cast<size_t>(size), static_cast<size_t>(m_alignment))) return memFullErr;
  t->entries[t->entryCount++] = AudioEntry{offset, size, frames};
  return noErr;
}

void MediaChunkWriter::AddZeros(size_t bytes) {
  if (bytes > 0) m_writePieces.push_back(DataHPiece{nullptr, bytes});
}

size_t MediaChunkWriter::Padded(size_t length) const {
  const size_t alignment = static_cast<size_t>(m_alignment);
  return (length + alignment - 1) / alignment * alignment;
}

OSErr MediaChunkWriter::ReferenceAudio(AudioTrack& track, LONGLONG at) {
  SampleReference64Record refs[kEntriesPerChunk];
  int32_t count = 0;
  for (size_t i = 0; i < track.entryCount; ++i) {
    const AudioEntry& e = track.entries[i];
    if (e.frames < 1) continue;
    refs[count++] = SampleReference64Record{Wide(at + static_cast<LONGLONG>(e.offset)), static_cast<uint32_t>(e.size), 1,
                                            static_cast<uint32_t>(e.frames), 0};
  }
  if (count == 0) return noErr;
  return AddMediaSampleReferences64(track.media, reinterpret_cast<SampleDescriptionHandle>(track.description), count,
                                    refs, nullptr);
}

OSErr MediaChunkWriter::ReferenceVideo(LONGLONG at) {
  QTMutableSampleTableRef table = nullptr;
  QTSampleDescriptionID id = 0;
  OSErr result = QTSampleTableCreateMutable(kCFAllocatorDefault, m_videoTimeScale, nullptr, &table);
  if (result == noErr)
    result = QTSampleTableAddSampleDescription(table, reinterpret_cast<SampleDescriptionHandle>(m_videoDescription), 0, &id);
  for (size_t i = 0; i < m_videoEntryCount && result == noErr; ++i) {
    VideoEntry& e = m_videoEntries[i];
    if (e.fileOffset < 0) e.fileOffset = at + static_cast<LONGLONG>(e.offset);
    result = QTSampleTableAddSampleReferences(table, e.fileOffset, static_cast<ByteCount>(e.size), m_frameDuration,
                                              e.displayOffset, 1, e.flags, id, nullptr);
  }
  if (result == noErr) result = AddSampleTableToMedia(m_videoMedia, table, 1, static_cast<int64_t>(m_videoEntryCount), nullptr);
  if (table) QTSampleTableRelease(table);
  if (result == noErr) {
    m_videoSamplesStored += static_cast<LONG>(m_videoEntryCount);
    if (m_videoEntryCount > 0) m_lastStoredVideo = m_videoEntries[m_videoEntryCount - 1];
  }
  return result;
}

OSErr MediaChunkWriter::Flush() {
  LONGLONG at = m_fileOffset;
  std::vector<LONGLONG> trackAt(m_audioTracks.size(), 0);
  LONGLONG videoAt = 0;
  OSErr result = noErr;
  // The whole chunk is one write, and on the disk before any of it is referenced, so that a movie finished after
  // a failed write refers to nothing that is missing.
  try {
    m_writePieces.clear();
    for (size_t t = 0; t < m_audioTracks.size(); ++t) {
      trackAt[t] = at;
      const CChunkBuffer& buffer = m_audioTracks[t]->buffer;
      if (buffer.Size() == 0) continue;
      m_writePieces.push_back(DataHPiece{buffer.Data(), buffer.Size()});
      AddZeros(Padded(buffer.Size()) - buffer.Size());
      at += static_cast<LONGLONG>(Padded(buffer.Size()));
    }
    if (m_videoBytes > 0) {
      videoAt = at;
      for (const VideoPiece& piece : m_videoPieces) {
        if (piece.zeros)
          AddZeros(piece.size);
        else
          m_writePieces.push_back(
              DataHPiece{piece.data ? piece.data : m_videoBuffer->Data() + piece.bufferOffset, piece.size});
      }
      AddZeros(Padded(m_videoBytes) - m_videoBytes);
      at += static_cast<LONGLONG>(Padded(m_videoBytes));
    }
  } catch (const std::bad_alloc&) {
    result = memFullErr;
  }
  if (result == noErr && at > m_fileOffset) {
    const wide offset = Wide(m_fileOffset);
    result = DataHWritePieces64(m_dh, m_writePieces.data(), static_cast<int32_t>(m_writePieces.size()), &offset);
  }
  if (result == noErr) {
    m_fileOffset = at;
    for (size_t t = 0; t < m_audioTracks.size() && result == noErr; ++t) result = ReferenceAudio(*m_audioTracks[t], trackAt[t]);
    if (result == noErr && m_videoEntryCount > 0) result = ReferenceVideo(videoAt);
  }
  ResetChunk();
  return result;
}

void MediaChunkWriter::ResetChunk() {
  m_videoEntryCount = 0;
  m_videoBytes = 0;
  m_videoPieces.clear();
  for (auto& frame : m_heldFrames)
    if (m_release) m_release(std::move(frame));
  m_heldFrames.clear();
  if (m_videoBuffer) m_videoBuffer->Clear();
  for (auto& track : m_audioTracks) {
    track->entryCount = 0;
    track->buffer.Clear();
  }
}
