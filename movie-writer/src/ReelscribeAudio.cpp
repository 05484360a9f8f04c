// The writer thread's audio: gathering the interleaved PCM of a step, splitting it into the tracks, and the
// tracks' PCM entries or AAC packets.
#include "AacSettings.h"
#include "MediaChunkWriter.h"
#include "ReelscribeAudioTrack.h"
#include "ReelscribeThread.h"
#include "WriterTrace.h"

#include "quicktime/qt_atoms.h"
#include "quicktime/qt_components.h"
#include "quicktime/qt_endian.h"
#include "quicktime/qt_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int32_t kInputRecordFlags = 0x4080;
constexpr uint32_t kMaxFillBytes = 32000;
constexpr size_t kPackedBytes = 4 << 20;
constexpr size_t kMaxAacPacketBytesPerChannel = 768;
constexpr QTAtomType kSoundSettingsAtom = MakeFourcc("soun");

// Reverses the bytes of every sample: the pin's little-endian PCM becomes big-endian, and back.
void SwapSampleBytes(BYTE* p, size_t bytes, LONG bytesPerSample) {
  if (bytesPerSample < 2) return;
  for (size_t i = 0; i + static_cast<size_t>(bytesPerSample) <= bytes; i += static_cast<size_t>(bytesPerSample))
    std::reverse(p + i, p + i + bytesPerSample);
}

OSErr InsertBigEndian(QTAtomContainer container, QTAtom parent, const char (&type)[5], int16_t index, DWORD value,
                      int32_t size) {
  BYTE data[4];
  for (int32_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>(value >> (8 * (size - 1 - i)));
  return QTInsertChild(container, parent, MakeFourcc(type), 0, index, size, data, nullptr);
}

}  // namespace

BOOL CReelscribeThread::GatherAudio(size_t needed, BOOL videoEnded) {
  while (m_gatherFill < needed) {
    std::unique_ptr<CFCPSample> buffer;
    if (videoEnded)
      buffer = m_pQueues->PopAudio();
    else if (!m_pQueues->PopAudioUnlessVideoWaits(&buffer))
      return TRUE;   // the step goes on with the audio it has
    if (!buffer) return FALSE;
    try {
      if (m_gather.size() - m_gatherFill < buffer->size)
        m_gather.resize(std::max(2 * needed, m_gatherFill + buffer->size));
    } catch (const std::bad_alloc&) {
      Fail(E_OUTOFMEMORY, "CReelscribeThread::ThreadProc() : no memory to gather the audio");
      m_gatherFill = 0;
      return TRUE;   // the run stops at the failure
    }
    if (buffer->size > 0) std::memcpy(m_gather.data() + m_gatherFill, buffer->data.get(), buffer->size);
    m_gatherFill += buffer->size;
    m_pQueues->RecycleAudio(std::move(buffer));
  }
  return TRUE;
}

void CReelscribeThread::WriteAudioStep(LONG frames) {
  if (!m_pChunkWriter) return;
  const size_t trackBytes = static_cast<size_t>(m_params.channelsPerTrack) * static_cast<size_t>(m_bytesPerSample);
  const size_t frameBytes = trackBytes * m_audioTracks.size();
  // Channel c of a sample frame goes to track c / channelsPerTrack: a track's channels lie side by side.
  const BYTE* source = m_gather.data();
  for (LONG i = 0; i < frames; ++i, source += frameBytes)
    for (size_t t = 0; t < m_audioTracks.size(); ++t)
      std::memcpy(m_audioTracks[t]->gather.get() + static_cast<size_t>(i) * trackBytes, source + t * trackBytes, trackBytes);

  for (size_t t = 0; t < m_audioTracks.size() && m_writing; ++t) {
    AudioTrackState& track = *m_audioTracks[t];
    track.gatherFill = static_cast<size_t>(frames) * trackBytes;
    track.sourceFrames += frames;
    track.pending.clear();
    if (track.converter) {
      // The converter reads 'twos' and 'in24' as big-endian, as QuickTime defines them.
      SwapSampleBytes(track.gather.get(), track.gatherFill, m_bytesPerSample);
      if (const OSErr error = ConvertTrack(track)) {
        Fail(E_FAIL, "CReelscribeThread::ThreadProc() : the AAC encoding failed (QuickTime error " +
                         std::to_string(error) + ")");
        return;
      }
    } else {
      if (m_params.bigEndian) SwapSampleBytes(track.gather.get(), track.gatherFill, m_bytesPerSample);
      track.pending.push_back(PendingEntry{0, static_cast<LONG>(track.gatherFill), frames});
    }
    const BYTE* base = track.converter ? track.packed.get() : track.gather.get();
    for (const PendingEntry& entry : track.pending)
      if (const OSErr error = m_pChunkWriter->AddAudioSamples(static_cast<LONG>(t), base + entry.offset, entry.size, entry.frames))
        return FailWrite(error, "writing the media failed");
    track.pending.clear();
    track.gatherFill = 0;
    track.packedOffset = 0;
  }
}

OSErr CReelscribeThread::ConvertTrack(AudioTrackState& track) {
  m_pendingInput = track.gather.get();
  m_pendingBytes = track.gatherFill;
  track.packedOffset = 0;
  uint32_t outputFlags = kSoundConverterHasLeftOverData;
  do {
    uint32_t bytes = 0, frames = 0;
    const uint32_t room = static_cast<uint32_t>(std::min<size_t>(kMaxFillBytes, track.packedCapacity - track.packedOffset));
    const OSErr error = SoundConverterFillBuffer(track.converter, ConverterFillProc, this,
                                                 track.packed.get() + track.packedOffset, room, &bytes, &frames,
                                                 &outputFlags);
    if (error != noErr) return error;
    if (bytes == 0) continue;
    if (m_samplesPerPacket == 1) {
      track.pending.push_back(PendingEntry{track.packedOffset, static_cast<LONG>(bytes), static_cast<LONG>(frames)});
      track.packedOffset += bytes;
    } else {
      // Each packet its own entry; the converter hands out one packet per call, so each keeps its real size.
      const uint32_t share = frames ? bytes / frames : bytes;
      for (uint32_t p = 0; p < std::max<uint32_t>(frames, 1); ++p) {
        track.pending.push_back(PendingEntry{track.packedOffset, static_cast<LONG>(share), 1});
        track.packedOffset += share;
      }
    }
  } while (outputFlags & kSoundConverterHasLeftOverData);
  m_pendingInput = nullptr;
  m_pendingBytes = 0;
  return noErr;
}

Boolean CReelscribeThread::ConverterFillProc(SoundComponentDataPtr* ppData, void* pThread) {
  auto* self = static_cast<CReelscribeThread*>(pThread);
  ExtendedSoundComponentData& record = self->m_inputRecord;
  record.desc.flags = kExtendedSoundData;
  record.desc.sampleCount = 0;
  record.desc.buffer = const_cast<BYTE*>(self->m_pendingInput);
  record.recordSize = sizeof(ExtendedSoundComponentData);
  record.extendedFlags = kExtendedSoundBufferSizeValid | kExtendedSoundSampleCountNotValid;
  record.bufferSize = static_cast<int32_t>(self->m_pendingBytes);
  self->m_pendingInput = nullptr;
  self->m_pendingBytes = 0;
  *ppData = &record.desc;
  return record.desc.buffer != nullptr;
}

void CReelscribeThread::DrainConverters() {
  if (!m_pChunkWriter) return;
  std::vector<BYTE> packet(kMaxAacPacketBytesPerChannel * static_cast<size_t>(std::max<LONG>(m_params.channelsPerTrack, 1)));
  for (size_t t = 0; t < m_audioTracks.size() && m_writing; ++t) {
    if (!m_audioTracks[t]->converter) continue;
    for (;;) {
      uint32_t frames = 0, bytes = 0;
      OSErr error = SoundConverterEndConversion(m_audioTracks[t]->converter, packet.data(), &frames, &bytes);
      if (error != noErr) {
        Fail(E_FAIL, "CReelscribeThread::ThreadProc() : the AAC encoding failed (QuickTime error " + std::to_string(error) + ")");
        return;
      }
      if (frames == 0) break;
      if ((error = m_pChunkWriter->AddAudioSamples(static_cast<LONG>(t), packet.data(), static_cast<LONG>(bytes), 1)))
        return FailWrite(error, "writing the media failed");
    }
  }
}

void CReelscribeThread::codecAtomMPEG4Audio(BYTE** ppBlob, LONG* pSize) {
  WriterTrace("CReelscribeThread::codecAtomMPEG4Audio() : bitRate %d sampleRate %d\n",
              static_cast<int>(m_params.aacBitRate), static_cast<int>(m_params.sampleRate));
  *ppBlob = nullptr;
  *pSize = 0;
  const std::vector<BYTE> blob = Mpeg4AudioCodecAtom(m_params.aacBitRate, m_params.sampleRate, m_params.channelsPerTrack);
  *ppBlob = new (std::nothrow) BYTE[blob.size()];
  if (!*ppBlob) return;
  std::memcpy(*ppBlob, blob.data(), blob.size());
  *pSize = static_cast<LONG>(blob.size());
}

OSErr CReelscribeThread::MakeSoundSettings(QTAtomContainer* pContainer) {
  if (!pContainer) return paramErr;
  OSErr error = QTNewAtomContainer(pContainer);
  if (error != noErr) return error;
  QTAtomContainer container = *pContainer;
  error = QTInsertChild(container, kParentAtomIsContainer, kSoundSettingsAtom, 0, 0, 0, nullptr, nullptr);
  // Inserting moves atoms: the parent is found again for every child.
  const auto parent = [container] { return QTFindChildByIndex(container, kParentAtomIsContainer, kSoundSettingsAtom, 1, nullptr); };
  if (error == noErr) error = InsertBigEndian(container, parent(), "ssct", 1, MakeFourcc("mp4a"), 4);
  if (error == noErr)
    error = InsertBigEndian(container, parent(), "ssrt", 0, static_cast<DWORD>(m_params.sampleRate) << 16, 4);
  if (error == noErr) error = InsertBigEndian(container, parent(), "ssss", 0, static_cast<DWORD>(m_params.bitsPerSample), 2);
  if (error == noErr)
    error = InsertBigEndian(container, parent(), "sscc", 0, static_cast<DWORD>(m_params.channelsPerTrack), 2);
  BYTE* blob = nullptr;
  LONG size = 0;
  if (error == noErr) {
    codecAtomMPEG4Audio(&blob, &size);
    error = blob ? QTInsertChild(container, parent(), MakeFourcc("cdec"), 0, 0, size, blob, nullptr) : OSErr{memFullErr};
    delete[] blob;
  }
  if (error != noErr) {
    QTDisposeAtomContainer(container);
    *pContainer = nullptr;
  }
  return error;
}

OSErr CReelscribeThread::SetupAudioConverters() {
  SoundComponentData& input = m_inputRecord.desc;
  input.flags = kInputRecordFlags;
  input.format = m_params.bitsPerSample == 24 ? kFourccIn24 : kFourccTwos;
  input.numChannels = static_cast<int16_t>(m_params.channelsPerTrack);
  input.sampleSize = static_cast<int16_t>(m_params.bitsPerSample);
  input.sampleRate = static_cast<UnsignedFixed>(m_params.sampleRate) << 16;
  input.sampleCount = 0;
  input.buffer = nullptr;
  input.reserved = 0;
  SoundComponentData output = input;
  output.flags = 0;
  output.format = m_params.audioFourcc;

  for (auto& track : m_audioTracks) {
    OSErr error = SoundConverterOpen(&input, &output, &track->converter);
    if (error != noErr) return error;
    UnsignedFixed rate = output.sampleRate;
    int16_t channels = output.numChannels;
    error = SoundConverterSetInfo(track->converter, siClientAcceptsVBR, reinterpret_cast<void*>(1));
    if (error == noErr) error = SoundConverterSetInfo(track->converter, siCompressionOutputSampleRate, &rate);
    if (error == noErr) error = SoundConverterSetInfo(track->converter, siCompressionChannels, &channels);

    QTAtomContainer settings = nullptr;
    if (error == noErr) error = MakeSoundSettings(&settings);
    ComponentInstance compression = nullptr;
    if (error == noErr) error = OpenADefaultComponent(StandardCompressionType, StandardCompressionSubTypeSound, &compression);
    if (error == noErr && settings) error = SCSetSettingsFromAtomContainer(compression, settings);
    if (settings) QTDisposeAtomContainer(settings);
    Handle codecSettings = nullptr;
    if (error == noErr) error = SCGetInfo(compression, scCodecSettingsType, &codecSettings);
    if (compression) CloseComponent(compression);
    if (error == noErr && codecSettings) {
      HLock(codecSettings);
      error = SoundConverterSetInfo(track->converter, siDecompressionParams, *codecSettings);
      HUnlock(codecSettings);
    }
    CompressionInfo info{};
    info.recordSize = sizeof info;
    if (error == noErr) error = SoundConverterGetInfo(track->converter, siCompressionFactor, &info);

    SoundDescriptionHandle description = nullptr;
    if (error == noErr) {
      description = reinterpret_cast<SoundDescriptionHandle>(NewHandleClear(sizeof(SoundDescriptionV1)));
      if (!description) error = memFullErr;
    }
    if (error == noErr) {
      auto& d = *reinterpret_cast<SoundDescriptionV1*>(*description);
      d.desc.descSize = sizeof(SoundDescriptionV1);
      d.desc.dataFormat = m_params.audioFourcc;
      d.desc.version = 1;
      d.desc.numChannels = static_cast<int16_t>(m_params.channelsPerTrack);
      d.desc.sampleSize = static_cast<int16_t>(m_params.bitsPerSample);
      d.desc.compressionID = info.compressionID;
      d.desc.packetSize = 0;
      d.desc.sampleRate = output.sampleRate;
      d.samplesPerPacket = info.samplesPerPacket;
      d.bytesPerPacket = info.bytesPerPacket;
      d.bytesPerFrame = static_cast<uint32_t>(info.bytesPerPacket) * static_cast<uint32_t>(m_params.channelsPerTrack);
      d.bytesPerSample = info.bytesPerSample;
      if (codecSettings) error = AddSoundDescriptionExtension(description, codecSettings, siDecompressionParams);
    }
    DisposeHandle(codecSettings);
    if (error == noErr) error = SoundConverterBeginConversion(track->converter);
    SoundConverterPrimeInfo prime{};
    // A converter that cannot tell its priming has none: the edit then starts at the media's start.
    if (error == noErr && SoundConverterGetInfo(track->converter, siCompressionPrimeInfo, &prime) == noErr)
      track->primingFrames = prime.leadingFrames;
    if (error == noErr && !track->packed) {
      track->packed.reset(new (std::nothrow) BYTE[kPackedBytes]);
      track->packedCapacity = track->packed ? kPackedBytes : 0;
      if (!track->packed) error = memFullErr;
    }
    if (error != noErr) {
      DisposeHandle(reinterpret_cast<Handle>(description));
      return error;
    }
    m_samplesPerPacket = info.samplesPerPacket;
    // Every track's description is the same; the last one made describes them all.
    DisposeHandle(reinterpret_cast<Handle>(m_audioDescription));
    m_audioDescription = description;
  }
  return noErr;
}
