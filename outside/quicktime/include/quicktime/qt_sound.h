// The sound converter and the standard sound compression component, for AAC over libavcodec's AAC encoder.
//
// The converter takes interleaved PCM ('twos': 16-bit big-endian, or 8-bit signed; 'sowt': 16-bit little-
// endian; 'in24': 24-bit big-endian) and gives AAC LC ('mp4a') packets of 1024 sample frames, with the same
// rate and channel count (1 or 2). Note the byte order: 'twos' and 'in24' are big-endian, as QuickTime defines
// them; little-endian 16-bit input is 'sowt', and little-endian 24-bit input must be swapped to 'in24' first.
//
// Every packet keeps its own size: SoundConverterFillBuffer hands out one packet per call (framesWritten 1,
// bytesWritten its exact size) and sets kSoundConverterHasLeftOverData while more packets are ready, so a
// caller that calls again while that flag is set receives them one by one. SoundConverterEndConversion
// drains the encoder the same way: call it until it reports 0 frames; each call gives the next packet.
//
// Typical use (the writer's): SoundConverterOpen(&in, &out, &sc); SoundConverterSetInfo(sc, 'cprt', &rate)
// and 'cpct'; the standard compression component's 'cdec' codec settings (SCGetInfo) to the converter as
// 'wave'; 'cmfa' for the compression information of the sound description; SoundConverterBeginConversion;
// SoundConverterFillBuffer per step; SoundConverterEndConversion until empty; SoundConverterClose.
#pragma once

#include "quicktime/qt_atoms.h"
#include "quicktime/qt_components.h"
#include "quicktime/qt_types.h"

#pragma pack(push, 2)
struct SoundComponentData {
  int32_t flags;
  OSType format;
  int16_t numChannels;
  int16_t sampleSize;
  UnsignedFixed sampleRate;
  int32_t sampleCount;
  uint8_t* buffer;
  int32_t reserved;
};
typedef SoundComponentData* SoundComponentDataPtr;

// A SoundComponentData with kExtendedSoundData in its flags is one of these.
struct ExtendedSoundComponentData {
  SoundComponentData desc;
  int32_t recordSize;
  int32_t extendedFlags;
  int32_t bufferSize;   // bytes in desc.buffer, when extendedFlags has kExtendedSoundBufferSizeValid
};

struct CompressionInfo {
  int32_t recordSize;
  OSType format;
  int16_t compressionID;
  uint16_t samplesPerPacket;
  uint16_t bytesPerPacket;
  uint16_t bytesPerFrame;
  uint16_t bytesPerSample;
  uint16_t futureUse1;
};
static_assert(sizeof(CompressionInfo) == 20);
#pragma pack(pop)

constexpr int32_t kExtendedSoundData = 1 << 14;
constexpr int32_t kExtendedSoundBufferSizeValid = 1 << 0;
constexpr int32_t kExtendedSoundSampleCountNotValid = 1 << 1;

constexpr OSType k16BitBigEndianFormat = 0x74776F73;      // 'twos'
constexpr OSType k16BitLittleEndianFormat = 0x736F7774;   // 'sowt'
constexpr OSType k24BitFormat = 0x696E3234;               // 'in24'
constexpr OSType kMPEG4AudioFormat = 0x6D703461;          // 'mp4a'

// Output flags of SoundConverterFillBuffer.
constexpr uint32_t kSoundConverterDidntFillBuffer = 1 << 0;
constexpr uint32_t kSoundConverterHasLeftOverData = 1 << 1;

// Converter information selectors.
constexpr OSType siClientAcceptsVBR = 0x63766272;          // 'cvbr': accepted, AAC is always of variable size
constexpr OSType siCompressionOutputSampleRate = 0x63707274;    // 'cprt': UnsignedFixed*
constexpr OSType siCompressionChannels = 0x63706374;       // 'cpct': int16_t*
constexpr OSType siDecompressionParams = 0x77617665;       // 'wave': the codec settings atoms
constexpr OSType siCompressionFactor = 0x636D6661;         // 'cmfa': CompressionInfo* (recordSize set)
constexpr OSType siCompressionPrimeInfo = 0x7072696D;      // 'prim': SoundConverterPrimeInfo*, once begun

// The sample frames an encoder puts before the first input sample (leading) and after the last (trailing): a
// track's edit starts after the leading ones.
struct SoundConverterPrimeInfo {
  uint32_t leadingFrames;
  uint32_t trailingFrames;
};

struct SoundConverterRecord;
typedef SoundConverterRecord* SoundConverter;
// Asks for input: sets *data to a record of sound to convert and returns true, or returns false when there
// is no more input for now (the packets ready so far are still handed out).
typedef Boolean (*SoundConverterFillBufferDataUPP)(SoundComponentDataPtr* data, void* refCon);

// badFormat for formats, rates or channel counts the converter does not take (see above).
OSErr SoundConverterOpen(const SoundComponentData* inputFormat, const SoundComponentData* outputFormat,
                         SoundConverter* sc);
OSErr SoundConverterClose(SoundConverter sc);
// 'cvbr' (the value is the pointer itself), 'cprt', 'cpct' and 'wave' before BeginConversion. 'cprt' and
// 'cpct' must repeat the converter's rate and channels (badFormat: it neither resamples nor mixes). 'wave'
// points to an atom list that ends with a terminator atom (size 8, type 0), at most 64 KiB: its 'esds' gives
// the bit rate (the average one) and must describe AAC LC (badFormat otherwise); the rate and channels stay
// the converter's. siUnknownInfoType for any other selector.
OSErr SoundConverterSetInfo(SoundConverter sc, OSType selector, void* infoPtr);
// 'cmfa': format 'mp4a', compression ID -2, 1024 samples per packet, 0 bytes per packet and frame, 2 bytes
// per sample.
OSErr SoundConverterGetInfo(SoundConverter sc, OSType selector, void* infoPtr);
// Opens the encoder (bit rate from 'wave', else 64,000 b/s per channel).
OSErr SoundConverterBeginConversion(SoundConverter sc);
// Asks the fill routine for input until a packet is ready or it has none, then copies one packet into
// outputBuffer. notEnoughBufferSpace when the packet is larger than outputBufferByteSize (it stays ready).
// Input records with kExtendedSoundData take their byte count from bufferSize (kExtendedSoundBufferSizeValid),
// others from sampleCount; a byte count that is not whole sample frames gives paramErr.
OSErr SoundConverterFillBuffer(SoundConverter sc, SoundConverterFillBufferDataUPP fillBufferDataUPP,
                               void* fillBufferDataRefCon, void* outputBuffer, uint32_t outputBufferByteSize,
                               uint32_t* bytesWritten, uint32_t* framesWritten, uint32_t* outputFlags);
// Ends the input (the last partial frame is encoded as it is) and gives the next packet the encoder still
// holds: *outputFrames 1 and *outputBytes its size, or 0 and 0 once every packet is out. outputPtr must hold
// the largest AAC packet (768 bytes per channel).
OSErr SoundConverterEndConversion(SoundConverter sc, void* outputPtr, uint32_t* outputFrames, uint32_t* outputBytes);

// Standard sound compression ('scdi', 'soun'), for the codec settings of the sound description.
constexpr OSType StandardCompressionType = 0x73636469;       // 'scdi'
constexpr OSType StandardCompressionSubTypeSound = 0x736F756E;   // 'soun'
constexpr OSType scCodecSettingsType = 0x63646563;           // 'cdec'
// Takes the settings container (the component's selector 0x1C): under a 'soun' atom, 'ssct' (OSType, 'mp4a'), 'ssrt' (UnsignedFixed rate),
// 'ssss' (int16 sample size), 'sscc' (int16 channels) and 'cdec' (the codec settings atoms, whose 'esds'
// gives the bit rates), all big-endian. paramErr for a container that does not hold them so.
OSErr SCSetSettingsFromAtomContainer(ComponentInstance ci, QTAtomContainer settings);
// The component's information (selector 0x15). scCodecSettingsType: *(Handle*)info becomes a new handle
// (the caller's) with the codec settings, the atoms of the 'wave'
// extension of an AAC sound description: 'frma' 'mp4a', 'mp4a', 'esds' (AAC LC, the rate, channels and bit
// rates of the settings) and a terminator. siUnknownInfoType for any other type.
OSErr SCGetInfo(ComponentInstance ci, OSType infoType, void* info);
