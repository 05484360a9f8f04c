// Sound descriptions from stream descriptions, and the extensions and properties of descriptions.
#include "qt_atom_io.h"
#include "qt_description_bytes.h"
#include "quicktime/qt_descriptions.h"
#include "quicktime/qt_memory.h"

#include <algorithm>
#include <cstring>

namespace {

int32_t DescSize(Handle h) {
  int32_t size;
  std::memcpy(&size, *h, sizeof size);
  return size;
}

// The description's bytes in a handle, if its size field fits the handle and its fixed fields.
bool DescriptionSpan(Handle h, OSType mediaType, std::span<const uint8_t>* bytes, size_t* fixed) {
  if (!h || !*h || GetHandleSize(h) < static_cast<Size>(sizeof(SampleDescription))) return false;
  const int32_t size = DescSize(h);
  if (size < static_cast<int32_t>(sizeof(SampleDescription)) || size > GetHandleSize(h)) return false;
  *bytes = {reinterpret_cast<const uint8_t*>(*h), static_cast<size_t>(size)};
  *fixed = FixedDescriptionSize(mediaType, *bytes, false);
  return *fixed != 0;
}

OSErr AppendExtension(Handle h, OSType mediaType, OSType type, const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes;
  size_t fixed;
  if (!DescriptionSpan(h, mediaType, &bytes, &fixed)) return paramErr;
  const size_t oldSize = bytes.size();
  if (size > static_cast<size_t>(INT32_MAX) - 8 - oldSize) return paramErr;
  const size_t newSize = oldSize + 8 + size;
  if (const OSErr error = SetHandleSize(h, static_cast<Size>(newSize))) return error;
  auto* p = reinterpret_cast<uint8_t*>(*h);
  PutBigEndian32(p + oldSize, static_cast<uint32_t>(8 + size));
  PutBigEndian32(p + oldSize + 4, type);
  if (size) std::memcpy(p + oldSize + 8, data, size);
  const int32_t descSize = static_cast<int32_t>(newSize);
  std::memcpy(p, &descSize, sizeof descSize);
  return noErr;
}

// Removes every extension of the type.
void RemoveExtensions(Handle h, OSType mediaType, OSType type) {
  std::span<const uint8_t> bytes;
  size_t fixed;
  std::vector<ExtensionAtom> atoms;
  if (!DescriptionSpan(h, mediaType, &bytes, &fixed) || !ListExtensions(bytes, fixed, &atoms)) return;
  std::vector<uint8_t> kept(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(fixed));
  for (const ExtensionAtom& atom : atoms)
    if (atom.type != type) kept.insert(kept.end(), bytes.begin() + atom.offset, bytes.begin() + atom.offset + atom.size);
  const int32_t descSize = static_cast<int32_t>(kept.size());
  std::memcpy(kept.data(), &descSize, sizeof descSize);
  std::memcpy(*h, kept.data(), kept.size());
  SetHandleSize(h, descSize);
}

// The data of the index-th (from 1) extension of the type; false when there is none.
bool FindExtension(Handle h, OSType mediaType, OSType type, int32_t index, std::span<const uint8_t>* data,
                   int32_t* count) {
  std::span<const uint8_t> bytes;
  size_t fixed;
  std::vector<ExtensionAtom> atoms;
  *count = 0;
  if (!DescriptionSpan(h, mediaType, &bytes, &fixed) || !ListExtensions(bytes, fixed, &atoms)) return false;
  bool found = false;
  for (const ExtensionAtom& atom : atoms) {
    if (atom.type != type) continue;
    if (++*count == index) {
      const size_t header = ReadBigEndian32(bytes.data() + atom.offset) == 1 ? 16 : 8;
      *data = bytes.subspan(atom.offset + header, atom.size - header);
      found = true;
    }
  }
  return found;
}

OSErr CopyToNewHandle(std::span<const uint8_t> data, Handle* out) {
  return PtrToHand(data.data(), out, static_cast<Size>(data.size()));
}

const OSType kSoun = FourCC("soun");
const OSType kVide = FourCC("vide");

// The 'wave' extension of little-endian PCM whose format names big-endian samples: 'frma', 'enda' 1, end.
std::vector<uint8_t> LittleEndianWave(OSType format) {
  std::vector<uint8_t> wave;
  CAtomWriter out(wave);
  out.U32(12);
  out.U32(FourCC("frma"));
  out.U32(format);
  out.U32(10);
  out.U32(FourCC("enda"));
  out.U16(1);
  out.U32(8);
  out.U32(0);
  return wave;
}

}  // namespace

OSErr QTSoundDescriptionCreate(const AudioStreamBasicDescription* inASBD, const AudioChannelLayout* inLayout,
                               ByteCount inLayoutSize, const void* inMagicCookie, ByteCount inMagicCookieSize,
                               QTSoundDescriptionKind inRequestedKind, SoundDescriptionHandle* outSndDesc) {
  if (!inASBD || !outSndDesc) return paramErr;
  *outSndDesc = nullptr;
  if (inLayout || inLayoutSize || inMagicCookie || inMagicCookieSize) return unimpErr;
  if (inRequestedKind != kQTSoundDescriptionKind_Movie_Version1 &&
      inRequestedKind != kQTSoundDescriptionKind_Movie_LowestPossibleVersion)
    return unimpErr;
  const AudioStreamBasicDescription& a = *inASBD;
  const uint32_t bits = a.mBitsPerChannel;
  const uint32_t bytes = bits / 8;
  const bool isFloat = a.mFormatFlags & kAudioFormatFlagIsFloat;
  const bool bigEndian = a.mFormatFlags & kAudioFormatFlagIsBigEndian;
  const bool isSigned = a.mFormatFlags & kAudioFormatFlagIsSignedInteger;
  if (a.mFormatID != kAudioFormatLinearPCM || (a.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ||
      !(a.mFormatFlags & kAudioFormatFlagIsPacked) || a.mFramesPerPacket != 1 || a.mChannelsPerFrame == 0 ||
      a.mChannelsPerFrame > 0x7FFF || bits % 8 != 0 || a.mBytesPerFrame != bytes * a.mChannelsPerFrame ||
      a.mBytesPerPacket != a.mBytesPerFrame || !(a.mSampleRate > 0 && a.mSampleRate < 65536.0))
    return badFormat;
  OSType format = 0;
  bool needsEnda = false;
  if (isFloat) {
    if (bits != 32 && bits != 64) return badFormat;
    format = FourCC(bits == 32 ? "fl32" : "fl64");
    needsEnda = !bigEndian;
  } else if (bits == 8) {
    format = FourCC(isSigned ? "twos" : "raw ");
  } else if (!isSigned) {
    return badFormat;
  } else if (bits == 16) {
    format = FourCC(bigEndian ? "twos" : "sowt");
  } else if (bits == 24 || bits == 32) {
    format = FourCC(bits == 24 ? "in24" : "in32");
    needsEnda = !bigEndian;
  } else {
    return badFormat;
  }

  Handle h = NewHandleClear(sizeof(SoundDescriptionV1));
  if (!h) return memFullErr;
  SoundDescriptionV1 d{};
  d.desc.descSize = sizeof(SoundDescriptionV1);
  d.desc.dataFormat = format;
  d.desc.version = 1;
  d.desc.numChannels = static_cast<int16_t>(a.mChannelsPerFrame);
  d.desc.sampleSize = static_cast<int16_t>(bits);
  d.desc.sampleRate = static_cast<UnsignedFixed>(a.mSampleRate * 65536.0 + 0.5);
  d.samplesPerPacket = 1;
  d.bytesPerPacket = bytes;
  d.bytesPerFrame = a.mBytesPerFrame;
  d.bytesPerSample = bytes;
  std::memcpy(*h, &d, sizeof d);
  if (needsEnda) {
    const std::vector<uint8_t> wave = LittleEndianWave(format);
    if (const OSErr error = AppendExtension(h, kSoun, FourCC("wave"), wave.data(), wave.size())) {
      DisposeHandle(h);
      return error;
    }
  }
  *outSndDesc = reinterpret_cast<SoundDescriptionHandle>(h);
  return noErr;
}

OSErr AddSoundDescriptionExtension(SoundDescriptionHandle desc, Handle extension, OSType idType) {
  if (!desc || !extension || !*extension) return paramErr;
  const auto h = reinterpret_cast<Handle>(desc);
  if (GetHandleSize(h) < static_cast<Size>(sizeof(SoundDescription)) || (*desc)->version < 1) return paramErr;
  return AppendExtension(h, kSoun, idType, reinterpret_cast<const uint8_t*>(*extension),
                         static_cast<size_t>(GetHandleSize(extension)));
}

OSErr GetSoundDescriptionExtension(SoundDescriptionHandle desc, Handle* extension, OSType idType) {
  if (!desc || !extension) return paramErr;
  *extension = nullptr;
  std::span<const uint8_t> data;
  int32_t count;
  if (!FindExtension(reinterpret_cast<Handle>(desc), kSoun, idType, 1, &data, &count))
    return codecExtensionNotFoundErr;
  return CopyToNewHandle(data, extension);
}

OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, int32_t idType) {
  if (!desc || !extension || !*extension) return paramErr;
  return AppendExtension(reinterpret_cast<Handle>(desc), kVide, static_cast<OSType>(idType),
                         reinterpret_cast<const uint8_t*>(*extension), static_cast<size_t>(GetHandleSize(extension)));
}

OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, int32_t idType, int32_t* count) {
  if (!desc || !count) return paramErr;
  std::span<const uint8_t> data;
  FindExtension(reinterpret_cast<Handle>(desc), kVide, static_cast<OSType>(idType), 0, &data, count);
  return noErr;
}

OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, int32_t idType, int32_t index) {
  if (!desc || !extension) return paramErr;
  *extension = nullptr;
  std::span<const uint8_t> data;
  int32_t count;
  if (!FindExtension(reinterpret_cast<Handle>(desc), kVide, static_cast<OSType>(idType), index, &data, &count))
    return codecExtensionNotFoundErr;
  return CopyToNewHandle(data, extension);
}

namespace {

// How a property is stored: in a description field, or as an extension of big-endian 32- or 16-bit values.
struct ImageProperty {
  OSType id;
  OSType extension;     // 0: a field of the description
  ByteCount valueSize;
  int valueWidth;       // bytes of each value to swap (1: bytes as they are)
  size_t prefixBytes;   // bytes at the start kept as they are in the extension (the 'nclc' parameter type)
};

constexpr ImageProperty kImageProperties[] = {
    {.id = 0x656E6377, .extension = 0, .valueSize = 4, .valueWidth = 4, .prefixBytes = 0},            // 'encw'
    {.id = 0x656E6368, .extension = 0, .valueSize = 4, .valueWidth = 4, .prefixBytes = 0},            // 'ench'
    {.id = 0x636C6170, .extension = 0x636C6170, .valueSize = 32, .valueWidth = 4, .prefixBytes = 0},  // 'clap'
    {.id = 0x70617370, .extension = 0x70617370, .valueSize = 8, .valueWidth = 4, .prefixBytes = 0},   // 'pasp'
    {.id = 0x6E636C63, .extension = 0x636F6C72, .valueSize = 10, .valueWidth = 2, .prefixBytes = 4},  // 'nclc' in 'colr'
    {.id = 0x6669656C, .extension = 0x6669656C, .valueSize = 2, .valueWidth = 1, .prefixBytes = 0},   // 'fiel'
};

const ImageProperty* FindImageProperty(OSType propClass, OSType id) {
  if (propClass != kQTPropertyClass_ImageDescription) return nullptr;
  for (const ImageProperty& p : kImageProperties)
    if (p.id == id) return &p;
  return nullptr;
}

// Host order to extension order and back: the same swap of each value; the 'nclc' type is a four-character
// code, big-endian in the extension, as every OSType is.
void SwapPropertyValues(const ImageProperty& p, uint8_t* bytes) {
  if (p.prefixBytes == 4) std::reverse(bytes, bytes + 4);
  if (p.valueWidth == 1) return;
  for (size_t i = p.prefixBytes; i + static_cast<size_t>(p.valueWidth) <= p.valueSize; i += static_cast<size_t>(p.valueWidth))
    std::reverse(bytes + i, bytes + i + p.valueWidth);
}

}  // namespace

OSErr ICMImageDescriptionSetProperty(ImageDescriptionHandle inDesc, OSType inPropClass, OSType inPropID,
                                     ByteCount inPropValueSize, const void* inPropValueAddress) {
  if (!inDesc || !*inDesc || !inPropValueAddress) return paramErr;
  const ImageProperty* p = FindImageProperty(inPropClass, inPropID);
  if (!p) return kQTPropertyNotSupportedErr;
  if (inPropValueSize != p->valueSize) return kQTPropertyBadValueSizeErr;
  if (GetHandleSize(reinterpret_cast<Handle>(inDesc)) < static_cast<Size>(sizeof(ImageDescription))) return paramErr;
  if (!p->extension) {
    int32_t value;
    std::memcpy(&value, inPropValueAddress, sizeof value);
    if (value < 0 || value > INT16_MAX) return paramErr;
    (p->id == kICMImageDescriptionPropertyID_EncodedWidth ? (*inDesc)->width : (*inDesc)->height) =
        static_cast<int16_t>(value);
    return noErr;
  }
  uint8_t data[32];
  std::memcpy(data, inPropValueAddress, p->valueSize);
  SwapPropertyValues(*p, data);
  const auto h = reinterpret_cast<Handle>(inDesc);
  RemoveExtensions(h, kVide, p->extension);
  return AppendExtension(h, kVide, p->extension, data, p->valueSize);
}

OSErr ICMImageDescriptionGetProperty(ImageDescriptionHandle inDesc, OSType inPropClass, OSType inPropID,
                                     ByteCount inPropValueSize, void* outPropValueAddress,
                                     ByteCount* outPropValueSizeUsed) {
  if (!inDesc || !*inDesc || !outPropValueAddress) return paramErr;
  const ImageProperty* p = FindImageProperty(inPropClass, inPropID);
  if (!p) return kQTPropertyNotSupportedErr;
  if (inPropValueSize < p->valueSize) return kQTPropertyBadValueSizeErr;
  if (!p->extension) {
    const int32_t value =
        p->id == kICMImageDescriptionPropertyID_EncodedWidth ? (*inDesc)->width : (*inDesc)->height;
    std::memcpy(outPropValueAddress, &value, sizeof value);
  } else {
    std::span<const uint8_t> data;
    int32_t count;
    if (!FindExtension(reinterpret_cast<Handle>(inDesc), kVide, p->extension, 1, &data, &count) ||
        data.size() != p->valueSize)
      return kQTPropertyNotSupportedErr;
    uint8_t value[32];
    std::memcpy(value, data.data(), p->valueSize);
    SwapPropertyValues(*p, value);
    std::memcpy(outPropValueAddress, value, p->valueSize);
  }
  if (outPropValueSizeUsed) *outPropValueSizeUsed = p->valueSize;
  return noErr;
}
