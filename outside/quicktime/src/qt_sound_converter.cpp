// The sound converter: interleaved PCM to AAC LC packets, one packet handed out per call.
#include "qt_aac.h"
#include "qt_atom_io.h"
#include "qt_esds.h"
#include "quicktime/qt_sound.h"

#include "libav/av_codec.h"

#include <cstring>
#include <new>

struct SoundConverterRecord {
  OSType inputFormat = 0;
  int bytesPerSample = 0;
  uint32_t sampleRate = 0;
  int channels = 0;
  int64_t bitRate = 0;
  bool begun = false;
  bool ended = false;
  CAacEncoder encoder;
  std::vector<float> pending[2];   // samples of each channel waiting for a whole frame
};

namespace {

// The 'wave' atom list is read up to its terminator, within this many bytes.
constexpr size_t kMaxWaveBytes = 64 * 1024;

bool TakesInput(const SoundComponentData& in) {
  switch (in.format) {
    case k16BitBigEndianFormat:
      return in.sampleSize == 16 || in.sampleSize == 8;
    case k16BitLittleEndianFormat:
      return in.sampleSize == 16;
    case k24BitFormat:
      return in.sampleSize == 24;
    default:
      return false;
  }
}

float SampleAt(const uint8_t* p, OSType format, int bytes) {
  switch (bytes) {
    case 1:
      return static_cast<int8_t>(p[0]) / 128.0f;
    case 2: {
      const int16_t v = format == k16BitLittleEndianFormat ? static_cast<int16_t>(p[0] | p[1] << 8)
                                                           : static_cast<int16_t>(p[0] << 8 | p[1]);
      return v / 32768.0f;
    }
    default: {
      const int32_t v = static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8) >> 8;
      return v / 8388608.0f;
    }
  }
}

OSErr EncodePending(SoundConverterRecord& sc, bool last) {
  size_t done = 0;
  const size_t have = sc.pending[0].size();
  while (have - done >= kAacFrameSamples || (last && done < have)) {
    const int frames = static_cast<int>(std::min<size_t>(kAacFrameSamples, have - done));
    const float* planes[2] = {sc.pending[0].data() + done, sc.channels > 1 ? sc.pending[1].data() + done : nullptr};
    const int result = sc.encoder.Encode(planes, frames);
    if (result < 0) {
      AvReportError("SoundConverterFillBuffer", "the AAC encoder failed", result);
      return result == AVERROR(ENOMEM) ? OSErr{memFullErr} : OSErr{ioErr};
    }
    done += static_cast<size_t>(frames);
  }
  for (int c = 0; c < sc.channels; ++c)
    sc.pending[c].erase(sc.pending[c].begin(), sc.pending[c].begin() + static_cast<std::ptrdiff_t>(done));
  return noErr;
}

// Takes one input record: bytes of whole sample frames in the converter's input format; *taken is their count.
OSErr TakeInput(SoundConverterRecord& sc, const SoundComponentData& data, size_t* taken) {
  *taken = 0;
  const size_t frameBytes = static_cast<size_t>(sc.bytesPerSample * sc.channels);
  size_t bytes = static_cast<size_t>(std::max(data.sampleCount, 0)) * frameBytes;
  if (data.flags & kExtendedSoundData) {
    const auto& extended = reinterpret_cast<const ExtendedSoundComponentData&>(data);
    if (extended.extendedFlags & kExtendedSoundBufferSizeValid) bytes = static_cast<size_t>(std::max(extended.bufferSize, 0));
  }
  if (bytes == 0) return noErr;
  if (!data.buffer || bytes % frameBytes != 0) return paramErr;
  *taken = bytes;
  const size_t frames = bytes / frameBytes;
  try {
    for (int c = 0; c < sc.channels; ++c) sc.pending[c].reserve(sc.pending[c].size() + frames);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  const uint8_t* p = data.buffer;
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < sc.channels; ++c, p += sc.bytesPerSample)
      sc.pending[c].push_back(SampleAt(p, sc.inputFormat, sc.bytesPerSample));
  return EncodePending(sc, false);
}

// The bit rate of the 'esds' in a 'wave' atom list ending with a terminator; 0 when it gives none.
OSErr ReadWave(const uint8_t* list, int64_t* bitRate) {
  *bitRate = 0;
  // The list's length is only known from its terminator: read it header by header, within a bound.
  for (size_t at = 0; at + 8 <= kMaxWaveBytes;) {
    const uint32_t size = ReadBigEndian32(list + at);
    const OSType type = ReadBigEndian32(list + at + 4);
    if (type == 0 && size == 8) return noErr;
    if (size < 8 || size > kMaxWaveBytes - at) return paramErr;
    if (type == FourCC("esds")) {
      EsdsFields esds;
      if (!ParseEsdsPayload({list + at + 8, size - 8}, &esds) || esds.objectType != 0x40 ||
          esds.specificInfo.empty() || (esds.specificInfo[0] >> 3) != 2)
        return badFormat;
      *bitRate = esds.averageBitrate;
    }
    at += size;
  }
  return paramErr;
}

}  // namespace

OSErr SoundConverterOpen(const SoundComponentData* inputFormat, const SoundComponentData* outputFormat,
                         SoundConverter* sc) {
  if (!inputFormat || !outputFormat || !sc) return paramErr;
  *sc = nullptr;
  const uint32_t rate = inputFormat->sampleRate >> 16;
  if (!TakesInput(*inputFormat) || outputFormat->format != kMPEG4AudioFormat ||
      inputFormat->numChannels != outputFormat->numChannels || inputFormat->numChannels < 1 ||
      inputFormat->numChannels > 2 || inputFormat->sampleRate != outputFormat->sampleRate ||
      (inputFormat->sampleRate & 0xFFFF) != 0 || AacFrequencyIndex(rate) < 0)
    return badFormat;
  auto* record = new (std::nothrow) SoundConverterRecord;
  if (!record) return memFullErr;
  record->inputFormat = inputFormat->format;
  record->bytesPerSample = inputFormat->sampleSize / 8;
  record->sampleRate = rate;
  record->channels = inputFormat->numChannels;
  *sc = record;
  return noErr;
}

OSErr SoundConverterClose(SoundConverter sc) {
  if (!sc) return paramErr;
  delete sc;
  return noErr;
}

OSErr SoundConverterSetInfo(SoundConverter sc, OSType selector, void* infoPtr) {
  if (!sc) return paramErr;
  if (sc->begun && selector != siClientAcceptsVBR) return paramErr;
  switch (selector) {
    case siClientAcceptsVBR:
      return noErr;
    case siCompressionOutputSampleRate: {
      if (!infoPtr) return paramErr;
      UnsignedFixed rate;
      std::memcpy(&rate, infoPtr, sizeof rate);
      return rate >> 16 == sc->sampleRate ? OSErr{noErr} : OSErr{badFormat};   // no rate conversion
    }
    case siCompressionChannels: {
      if (!infoPtr) return paramErr;
      int16_t channels;
      std::memcpy(&channels, infoPtr, sizeof channels);
      return channels == sc->channels ? OSErr{noErr} : OSErr{badFormat};   // no channel mixing
    }
    case siDecompressionParams:
      if (!infoPtr) return paramErr;
      return ReadWave(static_cast<const uint8_t*>(infoPtr), &sc->bitRate);
    default:
      return siUnknownInfoType;
  }
}

OSErr SoundConverterGetInfo(SoundConverter sc, OSType selector, void* infoPtr) {
  if (!sc || !infoPtr) return paramErr;
  if (selector == siCompressionPrimeInfo) {
    if (!sc->begun) return paramErr;
    const SoundConverterPrimeInfo prime{static_cast<uint32_t>(sc->encoder.Priming()), 0};
    std::memcpy(infoPtr, &prime, sizeof prime);
    return noErr;
  }
  if (selector != siCompressionFactor) return siUnknownInfoType;
  CompressionInfo info{};
  std::memcpy(&info.recordSize, infoPtr, sizeof info.recordSize);
  if (info.recordSize < static_cast<int32_t>(sizeof info)) return paramErr;
  info.recordSize = sizeof info;
  info.format = kMPEG4AudioFormat;
  info.compressionID = -2;   // variable compression
  info.samplesPerPacket = kAacFrameSamples;
  info.bytesPerSample = 2;
  std::memcpy(infoPtr, &info, sizeof info);
  return noErr;
}

OSErr SoundConverterBeginConversion(SoundConverter sc) {
  if (!sc) return paramErr;
  const int64_t bitRate = sc->bitRate > 0 ? sc->bitRate : int64_t{64000} * sc->channels;
  const int result = sc->encoder.Open(sc->sampleRate, sc->channels, bitRate);
  if (result < 0) {
    AvReportError("SoundConverterBeginConversion", "cannot open the AAC encoder", result);
    return result == AVERROR(ENOMEM) ? OSErr{memFullErr} : OSErr{badFormat};
  }
  for (auto& channel : sc->pending) channel.clear();
  sc->begun = true;
  sc->ended = false;
  return noErr;
}

OSErr SoundConverterFillBuffer(SoundConverter sc, SoundConverterFillBufferDataUPP fillBufferDataUPP,
                               void* fillBufferDataRefCon, void* outputBuffer, uint32_t outputBufferByteSize,
                               uint32_t* bytesWritten, uint32_t* framesWritten, uint32_t* outputFlags) {
  if (!sc || !fillBufferDataUPP || !outputBuffer || !bytesWritten || !framesWritten || !outputFlags) return paramErr;
  *bytesWritten = 0;
  *framesWritten = 0;
  *outputFlags = kSoundConverterDidntFillBuffer;
  if (!sc->begun) return paramErr;
  auto& packets = sc->encoder.Packets();
  while (packets.empty() && !sc->ended) {
    SoundComponentDataPtr data = nullptr;
    if (!fillBufferDataUPP(&data, fillBufferDataRefCon) || !data) break;
    size_t taken = 0;
    if (const OSErr error = TakeInput(*sc, *data, &taken)) return error;
    // A routine that answers with nothing has no more input for now.
    if (taken == 0) break;
  }
  if (packets.empty()) return noErr;
  if (packets.front().size() > outputBufferByteSize) return notEnoughBufferSpace;
  std::memcpy(outputBuffer, packets.front().data(), packets.front().size());
  *bytesWritten = static_cast<uint32_t>(packets.front().size());
  *framesWritten = 1;
  if (*bytesWritten == outputBufferByteSize) *outputFlags = 0;
  packets.pop_front();
  if (!packets.empty()) *outputFlags |= kSoundConverterHasLeftOverData;
  return noErr;
}

OSErr SoundConverterEndConversion(SoundConverter sc, void* outputPtr, uint32_t* outputFrames, uint32_t* outputBytes) {
  if (!sc || !outputPtr || !outputFrames || !outputBytes) return paramErr;
  *outputFrames = 0;
  *outputBytes = 0;
  if (!sc->begun) return paramErr;
  if (!sc->ended) {
    if (const OSErr error = EncodePending(*sc, true)) return error;
    const int result = sc->encoder.Drain();
    if (result < 0) {
      AvReportError("SoundConverterEndConversion", "the AAC encoder failed", result);
      return ioErr;
    }
    sc->ended = true;
  }
  auto& packets = sc->encoder.Packets();
  if (packets.empty()) return noErr;
  if (packets.front().size() > kAacMaxPacketBytesPerChannel * static_cast<uint32_t>(sc->channels))
    return notEnoughBufferSpace;
  std::memcpy(outputPtr, packets.front().data(), packets.front().size());
  *outputFrames = 1;
  *outputBytes = static_cast<uint32_t>(packets.front().size());
  packets.pop_front();
  return noErr;
}
