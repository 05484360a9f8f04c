// Sample descriptions: the generic header, sound descriptions (versions 0 and 1) and their making from a
// linear-PCM stream description, image description extensions and properties, and audio channel layouts.
//
// A description in a handle keeps its fields in host byte order, as QuickTime's records are in memory; its
// extensions follow the fixed fields as atoms (32-bit size and type, big-endian, then the data as it is
// stored in the file), and its size field counts them. The movie file holds the same fields big-endian: the
// layer converts the fields it knows (image, sound and timecode descriptions) and copies the extensions.
#pragma once

#include "quicktime/qt_image.h"
#include "quicktime/qt_types.h"

#pragma pack(push, 2)
struct SampleDescription {
  int32_t descSize;
  OSType dataFormat;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;   // set by the layer when the description is stored
};
static_assert(sizeof(SampleDescription) == 16);
typedef SampleDescription* SampleDescriptionPtr;
typedef SampleDescription** SampleDescriptionHandle;

struct SoundDescription {
  int32_t descSize;
  OSType dataFormat;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
  int16_t version;
  int16_t revlevel;
  int32_t vendor;
  int16_t numChannels;
  int16_t sampleSize;
  int16_t compressionID;
  int16_t packetSize;
  UnsignedFixed sampleRate;
};
static_assert(sizeof(SoundDescription) == 36);

struct SoundDescriptionV1 {
  SoundDescription desc;
  uint32_t samplesPerPacket;
  uint32_t bytesPerPacket;
  uint32_t bytesPerFrame;
  uint32_t bytesPerSample;
};
static_assert(sizeof(SoundDescriptionV1) == 52);
#pragma pack(pop)
typedef SoundDescription* SoundDescriptionPtr;
typedef SoundDescription** SoundDescriptionHandle;
typedef SoundDescriptionV1** SoundDescriptionV1Handle;

constexpr int16_t fixedCompression = -1;
constexpr int16_t variableCompression = -2;

// Linear PCM and its flags, as CoreAudio describes a stream.
struct AudioStreamBasicDescription {
  double mSampleRate;
  uint32_t mFormatID;
  uint32_t mFormatFlags;
  uint32_t mBytesPerPacket;
  uint32_t mFramesPerPacket;
  uint32_t mBytesPerFrame;
  uint32_t mChannelsPerFrame;
  uint32_t mBitsPerChannel;
  uint32_t mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);
constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;   // 'lpcm'
constexpr uint32_t kAudioFormatMPEG4AAC = 0x61616320;    // 'aac '
constexpr uint32_t kAudioFormatFlagIsFloat = 1 << 0;
constexpr uint32_t kAudioFormatFlagIsBigEndian = 1 << 1;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1 << 2;
constexpr uint32_t kAudioFormatFlagIsPacked = 1 << 3;
constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1 << 5;

// Audio channel layouts: a tag, a bitmap or channel descriptions (mNumberChannelDescriptions of them).
struct AudioChannelDescription {
  uint32_t mChannelLabel;
  uint32_t mChannelFlags;
  float mCoordinates[3];
};
struct AudioChannelLayout {
  uint32_t mChannelLayoutTag;
  uint32_t mChannelBitmap;
  uint32_t mNumberChannelDescriptions;
  AudioChannelDescription mChannelDescriptions[1];
};
constexpr ByteCount kAudioChannelLayoutHeaderSize = 12;   // the layout without channel descriptions
constexpr uint32_t kAudioChannelLayoutTag_UseChannelDescriptions = 0;
constexpr uint32_t kAudioChannelLayoutTag_UseChannelBitmap = 1 << 16;
constexpr uint32_t kAudioChannelLayoutTag_Mono = (100u << 16) | 1;
constexpr uint32_t kAudioChannelLayoutTag_Stereo = (101u << 16) | 2;
constexpr uint32_t kAudioChannelLayoutTag_DiscreteInOrder = 147u << 16;   // | channel count

typedef OSType QTSoundDescriptionKind;
constexpr QTSoundDescriptionKind kQTSoundDescriptionKind_Movie_Version1 = 0x6D767631;   // 'mvv1'
constexpr QTSoundDescriptionKind kQTSoundDescriptionKind_Movie_LowestPossibleVersion = 0x6D766C6F;   // 'mvlo'

// A new sound description (version 1) of interleaved, packed linear PCM: integer samples of 8, 16, 24 or 32
// bits, or 32/64-bit floats, at a rate below 65,536 Hz. Its format says the byte order: 'twos' (16-bit big-
// endian, and every signed 8-bit), 'sowt' (16-bit little-endian), 'raw ' (unsigned 8-bit), 'in24', 'in32',
// 'fl32', 'fl64' (big-endian; little-endian ones carry a 'wave' extension with an 'enda' atom saying so).
// Channel layouts and magic cookies are not taken (unimpErr): set the layout on the track. badFormat for any
// other stream.
OSErr QTSoundDescriptionCreate(const AudioStreamBasicDescription* inASBD, const AudioChannelLayout* inLayout,
                               ByteCount inLayoutSize, const void* inMagicCookie, ByteCount inMagicCookieSize,
                               QTSoundDescriptionKind inRequestedKind, SoundDescriptionHandle* outSndDesc);
// Appends an extension atom (idType, the handle's bytes) to a sound description of version 1 or 2.
OSErr AddSoundDescriptionExtension(SoundDescriptionHandle desc, Handle extension, OSType idType);
// A new handle with the data of the first extension of that type; codecExtensionNotFoundErr when there is none.
OSErr GetSoundDescriptionExtension(SoundDescriptionHandle desc, Handle* extension, OSType idType);

// Image description extensions, by type; index counts from 1 among extensions of that type.
OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, int32_t idType);
OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, int32_t idType, int32_t* count);
OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, int32_t idType, int32_t index);

constexpr OSErr codecExtensionNotFoundErr = -8975;

// Image description properties (class 'idsc'). Values are in host byte order:
//   'encw', 'ench'  SInt32: the description's width and height fields
//   'clap'  8 x SInt32: clean aperture width, height, horizontal and vertical offset as numerator/denominator
//   'pasp'  2 x SInt32: horizontal and vertical spacing
//   'nclc'  OSType 'nclc' then 3 x UInt16: colour primaries, transfer function, matrix (the 'colr' extension)
//   'fiel'  2 x UInt8: field count and detail
// Setting one replaces an extension of the same type. kQTPropertyBadValueSizeErr for a value of another size,
// kQTPropertyNotSupportedErr for any other class or property.
constexpr OSType kQTPropertyClass_ImageDescription = 0x69647363;   // 'idsc'
constexpr OSType kICMImageDescriptionPropertyID_EncodedWidth = 0x656E6377;      // 'encw'
constexpr OSType kICMImageDescriptionPropertyID_EncodedHeight = 0x656E6368;     // 'ench'
constexpr OSType kICMImageDescriptionPropertyID_CleanAperture = 0x636C6170;     // 'clap'
constexpr OSType kICMImageDescriptionPropertyID_PixelAspectRatio = 0x70617370;  // 'pasp'
constexpr OSType kICMImageDescriptionPropertyID_NCLCColorInfo = 0x6E636C63;     // 'nclc'
constexpr OSType kICMImageDescriptionPropertyID_FieldInfo = 0x6669656C;         // 'fiel'
OSErr ICMImageDescriptionSetProperty(ImageDescriptionHandle inDesc, OSType inPropClass, OSType inPropID,
                                     ByteCount inPropValueSize, const void* inPropValueAddress);
OSErr ICMImageDescriptionGetProperty(ImageDescriptionHandle inDesc, OSType inPropClass, OSType inPropID,
                                     ByteCount inPropValueSize, void* outPropValueAddress,
                                     ByteCount* outPropValueSizeUsed);
