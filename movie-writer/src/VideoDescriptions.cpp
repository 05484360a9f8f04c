#include "VideoDescriptions.h"

#include "FCPCodecNumbers.h"
#include "FCPFourcc.h"
#include "Mpeg2Headers.h"
#include "VideoCodecTables.h"

#include "quicktime/qt_endian.h"
#include "quicktime/qt_memory.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kVendor = MakeFourcc("OMBR");
constexpr DWORD kAvdn = MakeFourcc("AVdn");
constexpr LONG kImageDescriptionSize = sizeof(ImageDescription);
constexpr LONG kAvdnDescriptionSize = 258;
constexpr CodecQ kSpatialQuality = 512;

HRESULT ChooseImx(const VideoSourceFacts& facts, const BYTE* pFrame, size_t size, VideoCodecChoice* pChoice) {
  Mpeg2SequenceInfo sequence;
  if (!FindMpeg2Sequence(pFrame, size, &sequence)) return S_FALSE;
  const char digit = facts.videoBitRate == 40000000 ? '4' : facts.videoBitRate == 50000000 ? '5' : '3';
  const char system = facts.frameRate == 25.0 ? 'p' : 'n';
  const char code[5] = {'m', 'x', digit, system, 0};
  pChoice->codecType = MakeFourcc(code);
  pChoice->width = sequence.width;
  pChoice->height = sequence.height;
  return S_OK;
}

HRESULT ChooseMpeg2Hd(const char* prefix, const BYTE* pFrame, size_t size, VideoCodecChoice* pChoice) {
  Mpeg2SequenceInfo sequence;
  if (!FindMpeg2Sequence(pFrame, size, &sequence)) return S_FALSE;
  for (size_t i = 0; i < kMpeg2HdRowCount; ++i) {
    const Mpeg2HdRow& row = kMpeg2HdRows[i];
    if (row.width != sequence.width || row.height != sequence.height || sequence.frameRateCode > 8) continue;
    const char last = (sequence.progressive ? row.progressive : row.interlaced)[sequence.frameRateCode];
    if (!last) return E_FAIL;
    const char code[5] = {prefix[0], prefix[1], prefix[2], last, 0};
    pChoice->codecType = MakeFourcc(code);
    pChoice->width = sequence.width;
    pChoice->height = sequence.height;
    return S_OK;
  }
  return E_FAIL;
}

HRESULT ChooseDv(const VideoSourceFacts& facts, const BYTE* pFrame, size_t size, VideoCodecChoice* pChoice) {
  DvSystemInfo system;   // no header found: the 525-line system
  FindDvSystem(pFrame, size, &system);
  for (size_t i = 0; i < kDvCodecRowCount; ++i) {
    const DvCodecRow& row = kDvCodecRows[i];
    if (row.system625 != system.system625 || (row.bitRate && row.bitRate != facts.videoBitRate)) continue;
    if (row.frameRates[0] && row.frameRates[0] != facts.frameRate && row.frameRates[1] != facts.frameRate) continue;
    if (!row.codecType) return E_FAIL;
    pChoice->codecType = (row.codecTypeWithApt && (system.applicationByte & 7)) ? row.codecTypeWithApt : row.codecType;
    pChoice->width = row.width;
    pChoice->height = row.height;
    return S_OK;
  }
  return E_FAIL;
}

const AresRow& AresRowFor(LONG compressionId) {
  for (size_t i = 0; i < kAresRowCount; ++i)
    for (const LONG id : kAresRows[i].compressionIds)
      if (id && id == compressionId) return kAresRows[i];
  return kDefaultAresRow;
}

void PutBig32(BYTE* p, DWORD value) {
  const DWORD big = EndianU32_NtoB(value);
  std::memcpy(p, &big, sizeof big);
}

// 'ACLR', 'APRG' and 'ARES' after the 86 bytes, then four zero bytes.
void PutAvdnExtensions(BYTE* p, LONG compressionId) {
  const auto atom = [&p](DWORD size, const char (&type)[5], const char (&tag)[9]) {
    PutBig32(p, size);
    PutBig32(p + 4, MakeFourcc(type));
    std::memcpy(p + 8, tag, 8);
    p += 16;
  };
  atom(24, "ACLR", "ACLR0001");
  PutBig32(p, 1);
  p += 8;
  atom(24, "APRG", "APRG0001");
  PutBig32(p, 2);
  p += 8;
  atom(120, "ARES", "ARES0001");
  const AresRow& row = AresRowFor(compressionId);
  const LONG values[6] = {compressionId, row.width, row.height, row.fieldCount, 0, row.format};
  for (const LONG value : values) {
    PutBig32(p, static_cast<DWORD>(value));
    p += 4;
  }
}

OSErr SetHdvExtensions(ImageDescriptionHandle desc, DWORD codecType) {
  for (size_t i = 0; i < kHdvExtensionRowCount; ++i) {
    const HdvExtensionRow& row = kHdvExtensionRows[i];
    if (row.codecTypes[0] != codecType && row.codecTypes[1] != codecType) continue;
    BYTE colour[10];   // host order, as the property takes it
    const OSType nclc = MakeFourcc("nclc");
    std::memcpy(colour, &nclc, sizeof nclc);
    std::memcpy(colour + 4, row.colour, sizeof row.colour);
    struct Property {
      OSType id;
      ByteCount size;
      const void* value;
    };
    const Property properties[] = {
        {kICMImageDescriptionPropertyID_EncodedWidth, sizeof row.encodedWidth, &row.encodedWidth},
        {kICMImageDescriptionPropertyID_EncodedHeight, sizeof row.encodedHeight, &row.encodedHeight},
        {kICMImageDescriptionPropertyID_CleanAperture, sizeof row.cleanAperture, row.cleanAperture},
        {kICMImageDescriptionPropertyID_PixelAspectRatio, sizeof row.pixelAspect, row.pixelAspect},
        {kICMImageDescriptionPropertyID_NCLCColorInfo, sizeof colour, colour},
        {kICMImageDescriptionPropertyID_FieldInfo, sizeof row.fields, row.fields},
    };
    for (const Property& property : properties)
      if (const OSErr error = ICMImageDescriptionSetProperty(desc, kQTPropertyClass_ImageDescription, property.id,
                                                             property.size, property.value))
        return error;
  }
  return noErr;
}

}  // namespace

HRESULT ChooseVideoCodecType(const VideoSourceFacts& facts, const BYTE* pFrame, size_t size, VideoCodecChoice* pChoice) {
  if (!pChoice || (!pFrame && size > 0)) return E_POINTER;
  *pChoice = VideoCodecChoice{};
  switch (facts.codecNumber) {
    case FCPCodecIMX:
      return ChooseImx(facts, pFrame, size, pChoice);
    case FCPCodecHDV:
      return ChooseMpeg2Hd("hdv", pFrame, size, pChoice);
    case FCPCodecXDCAM:
      return ChooseMpeg2Hd("xdv", pFrame, size, pChoice);
    case FCPCodecDV:
    case FCPCodecDVCPROHD:
      return ChooseDv(facts, pFrame, size, pChoice);
    case FCPCodecDNxHD:
      *pChoice = {kAvdn, facts.frameWidth, facts.frameHeight};
      return S_OK;
    case FCPCodecProRes:
      if (facts.compressionId != MakeFourcc("apcn") && facts.compressionId != MakeFourcc("apch")) return E_FAIL;
      *pChoice = {facts.compressionId, facts.frameWidth, facts.frameHeight};
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

const char* CompressorName(DWORD codecType) {
  for (size_t i = 0; i < kCompressorNameCount; ++i)
    if (kCompressorNames[i].codecType == codecType) return kCompressorNames[i].name;
  return nullptr;
}

OSErr NewVideoDescription(const VideoSourceFacts& facts, const VideoCodecChoice& choice, ImageDescriptionHandle* pDesc) {
  if (!pDesc) return paramErr;
  *pDesc = nullptr;
  const bool avdn = choice.codecType == kAvdn;
  const LONG size = avdn ? kAvdnDescriptionSize : kImageDescriptionSize;
  auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(size));
  if (!desc) return memFullErr;
  ImageDescription& d = **desc;
  d.idSize = size;
  d.cType = choice.codecType;
  d.dataRefIndex = 0;
  d.version = 1;
  d.revisionLevel = 1;
  d.vendor = kVendor;
  d.temporalQuality = 0;
  d.spatialQuality = kSpatialQuality;
  d.width = static_cast<int16_t>(choice.width);
  d.height = static_cast<int16_t>(facts.codecNumber == FCPCodecIMX ? (facts.frameRate == 25.0 ? 576 : 486) : choice.height);
  d.hRes = d.vRes = 72 << 16;
  d.dataSize = 0;
  d.frameCount = 1;
  if (const char* name = CompressorName(choice.codecType)) {
    const size_t length = std::min<size_t>(std::strlen(name), sizeof d.name - 1);
    d.name[0] = static_cast<unsigned char>(length);
    std::memcpy(d.name + 1, name, length);
  }
  d.depth = avdn ? 32 : 24;
  d.clutID = -1;
  if (avdn) PutAvdnExtensions(reinterpret_cast<BYTE*>(*desc) + kImageDescriptionSize, static_cast<LONG>(facts.compressionId));
  if (const OSErr error = SetHdvExtensions(desc, choice.codecType)) {
    DisposeHandle(reinterpret_cast<Handle>(desc));
    return error;
  }
  *pDesc = desc;
  return noErr;
}

LONG VideoTrackDisplayWidth(DWORD codecType, LONG descriptionWidth, LONG frameHeight) {
  static const DWORD kWide1080[] = {MakeFourcc("dvh5"), MakeFourcc("dvh6"), MakeFourcc("hdv2"), MakeFourcc("hdv3"),
                                    MakeFourcc("hdv6"), MakeFourcc("hdv7"), MakeFourcc("hdv8"), MakeFourcc("xdv2"),
                                    MakeFourcc("xdv3"), MakeFourcc("xdv6"), MakeFourcc("xdv7"), MakeFourcc("xdv8")};
  for (const DWORD type : kWide1080)
    if (type == codecType) return 1920;
  if (codecType == MakeFourcc("apcn") || codecType == MakeFourcc("apch")) {
    if (frameHeight == 1080) return 1920;
    if (frameHeight == 720) return 1280;
  }
  return descriptionWidth;
}

BOOL IsLongGopCodecType(DWORD codecType) {
  const DWORD prefix = codecType & 0xFFFFFF00;
  const char last = static_cast<char>(codecType & 0xFF);
  if (prefix == (MakeFourcc("hdv1") & 0xFFFFFF00)) return (last >= '1' && last <= '9') || last == 'a';
  if (prefix == (MakeFourcc("xdv1") & 0xFFFFFF00)) return (last >= '1' && last <= '9') || (last >= 'a' && last <= 'f');
  return FALSE;
}

OSErr NewPcmSoundDescription(double sampleRate, LONG bitsPerSample, LONG channelsPerTrack, BOOL bigEndian,
                             SoundDescriptionHandle* pDesc) {
  if (!pDesc) return paramErr;
  *pDesc = nullptr;
  AudioStreamBasicDescription asbd{};
  asbd.mSampleRate = sampleRate;
  asbd.mFormatID = kAudioFormatLinearPCM;
  asbd.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                      (bigEndian ? kAudioFormatFlagIsBigEndian : 0);
  asbd.mBytesPerPacket = asbd.mBytesPerFrame = static_cast<uint32_t>(bitsPerSample / 8 * channelsPerTrack);
  asbd.mFramesPerPacket = 1;
  asbd.mChannelsPerFrame = static_cast<uint32_t>(channelsPerTrack);
  asbd.mBitsPerChannel = static_cast<uint32_t>(bitsPerSample);
  return QTSoundDescriptionCreate(&asbd, nullptr, 0, nullptr, 0, kQTSoundDescriptionKind_Movie_Version1, pDesc);
}
