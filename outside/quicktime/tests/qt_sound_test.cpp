// Atom containers, standard sound compression and the sound converter as the writer's AAC road uses them.
#include "qt_movie_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace qttest;

namespace {

TEST(AtomContainer, InsertsFindsAndCopiesAtoms) {
  QTAtomContainer container = nullptr;
  ASSERT_EQ(QTNewAtomContainer(&container), noErr);
  QTAtom soun = 0;
  ASSERT_EQ(QTInsertChild(container, kParentAtomIsContainer, 0x736F756E, 0, 0, 0, nullptr, &soun), noErr);
  const uint8_t rate[4] = {0xBB, 0x80, 0, 0};
  const uint8_t size[2] = {0, 16};
  ASSERT_EQ(QTInsertChild(container, soun, 0x73737274, 0, 0, 4, rate, nullptr), noErr);
  // Inserting moves the atoms after the insertion point: find the parent again.
  soun = QTFindChildByIndex(container, kParentAtomIsContainer, 0x736F756E, 1, nullptr);
  ASSERT_EQ(QTInsertChild(container, soun, 0x73737373, 0, 1, 2, size, nullptr), noErr);
  soun = QTFindChildByIndex(container, kParentAtomIsContainer, 0x736F756E, 1, nullptr);
  ASSERT_EQ(QTInsertChild(container, soun, 0x73737373, 0, 0, 2, size, nullptr), noErr);
  soun = QTFindChildByIndex(container, kParentAtomIsContainer, 0x736F756E, 1, nullptr);
  EXPECT_EQ(QTInsertChild(container, soun, 0x73737373, 1, 0, 2, size, nullptr), paramErr);   // ID taken
  EXPECT_EQ(QTInsertChild(container, soun, 0x73737373, 9, 5, 2, size, nullptr), paramErr);   // past the end

  EXPECT_EQ(QTCountChildrenOfType(container, soun, 0x73737373), 2);
  QTAtomID id = 0;
  const QTAtom second = QTFindChildByIndex(container, soun, 0x73737373, 2, &id);
  EXPECT_NE(second, 0);
  EXPECT_EQ(id, 2);
  int16_t index = 0;
  EXPECT_EQ(QTFindChildByID(container, soun, 0x73737373, 1, &index), QTFindChildByIndex(container, soun, 0x73737373, 1, nullptr));
  EXPECT_EQ(index, 1);
  uint8_t read[4] = {};
  int32_t actual = 0;
  const QTAtom rateAtom = QTFindChildByIndex(container, soun, 0x73737274, 1, nullptr);
  ASSERT_EQ(QTCopyAtomDataToPtr(container, rateAtom, false, 4, read, &actual), noErr);
  EXPECT_EQ(actual, 4);
  EXPECT_EQ(std::memcmp(read, rate, 4), 0);
  EXPECT_EQ(QTCopyAtomDataToPtr(container, rateAtom, false, 2, read, &actual), paramErr);
  ASSERT_EQ(QTCopyAtomDataToPtr(container, rateAtom, true, 0, nullptr, &actual), noErr);
  EXPECT_EQ(actual, 4);
  QTDisposeAtomContainer(container);
}

// The writer's AAC settings: a 'soun' atom with the codec type, rate, sample size, channels and its 115-byte
// decoder configuration (whose last eight bytes are not atoms).
QTAtomContainer WriterSettings(uint32_t sampleRate, int16_t channels, uint32_t bitRate, uint8_t asc1, uint8_t asc2) {
  Bytes blob = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 'm', 'p', '4', 'a', 0, 0, 0, 12, 'm', 'p', '4', 'a', 0, 0, 0, 0,
                0, 0, 0, 0x33, 'e', 's', 'd', 's', 0, 0, 0, 0, 3, 0x80, 0x80, 0x80, 0x22, 0, 0, 0,
                4, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0, 0x18, 0};
  for (int i = 0; i < 2; ++i)
    for (int s = 24; s >= 0; s -= 8) blob.push_back(static_cast<uint8_t>(bitRate >> s));
  const Bytes rest = {5, 0x80, 0x80, 0x80, 2, asc1, asc2, 6, 0x80, 0x80, 0x80, 1, 2,
                      0, 0, 0, 12, 's', 'r', 'c', 'q', 0x40, 0, 0, 0, 0, 0, 0, 12, 'a', 'c', 'b', 'f', 0, 0, 0, 0,
                      0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB};
  blob.insert(blob.end(), rest.begin(), rest.end());
  EXPECT_EQ(blob.size(), 115u);
  QTAtomContainer settings = nullptr;
  QTNewAtomContainer(&settings);
  QTAtom soun = 0;
  QTInsertChild(settings, kParentAtomIsContainer, StandardCompressionSubTypeSound, 0, 0, 0, nullptr, &soun);
  const uint8_t type[4] = {'m', 'p', '4', 'a'};
  const uint32_t fixedRate = sampleRate << 16;
  const uint8_t rate[4] = {uint8_t(fixedRate >> 24), uint8_t(fixedRate >> 16), 0, 0};
  const uint8_t bits[2] = {0, 16};
  const uint8_t count[2] = {0, static_cast<uint8_t>(channels)};
  QTInsertChild(settings, soun, 0x73736374, 0, 1, 4, type, nullptr);
  soun = QTFindChildByIndex(settings, kParentAtomIsContainer, StandardCompressionSubTypeSound, 1, nullptr);
  QTInsertChild(settings, soun, 0x73737274, 0, 0, 4, rate, nullptr);
  soun = QTFindChildByIndex(settings, kParentAtomIsContainer, StandardCompressionSubTypeSound, 1, nullptr);
  QTInsertChild(settings, soun, 0x73737373, 0, 0, 2, bits, nullptr);
  soun = QTFindChildByIndex(settings, kParentAtomIsContainer, StandardCompressionSubTypeSound, 1, nullptr);
  QTInsertChild(settings, soun, 0x73736363, 0, 0, 2, count, nullptr);
  soun = QTFindChildByIndex(settings, kParentAtomIsContainer, StandardCompressionSubTypeSound, 1, nullptr);
  QTInsertChild(settings, soun, scCodecSettingsType, 0, 0, static_cast<int32_t>(blob.size()), blob.data(), nullptr);
  return settings;
}

// The codec settings the standard compression component gives for the writer's settings.
CHandle<> CodecSettings(uint32_t sampleRate, int16_t channels, uint32_t bitRate, uint8_t asc1, uint8_t asc2) {
  ComponentInstance sc = OpenDefaultComponent(StandardCompressionType, StandardCompressionSubTypeSound);
  EXPECT_NE(sc, nullptr);
  QTAtomContainer settings = WriterSettings(sampleRate, channels, bitRate, asc1, asc2);
  EXPECT_EQ(SCSetSettingsFromAtomContainer(sc, settings), noErr);
  QTDisposeAtomContainer(settings);
  CHandle<> codec;
  EXPECT_EQ(SCGetInfo(sc, scCodecSettingsType, codec.out()), noErr);
  CloseComponent(sc);
  return codec;
}

TEST(StandardSoundCompression, GivesTheWaveAtomsOfTheSettings) {
  const CHandle<> mono = CodecSettings(48000, 1, 128000, 0x11, 0x88);
  ASSERT_TRUE(mono);
  const auto* p = reinterpret_cast<const uint8_t*>(*mono.raw());
  const Bytes atoms(p, p + GetHandleSize(mono.raw()));
  const Bytes expected = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 'm', 'p', '4', 'a', 0, 0, 0, 12, 'm', 'p', '4', 'a', 0, 0, 0, 0,
                          0, 0, 0, 0x33, 'e', 's', 'd', 's', 0, 0, 0, 0, 3, 0x80, 0x80, 0x80, 0x22, 0, 0, 0,
                          4, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0, 0x18, 0, 0, 1, 0xF4, 0, 0, 1, 0xF4, 0,
                          5, 0x80, 0x80, 0x80, 2, 0x11, 0x88, 6, 0x80, 0x80, 0x80, 1, 2, 0, 0, 0, 8, 0, 0, 0, 0};
  EXPECT_EQ(atoms, expected);
  // Two channels at 44,100 Hz: frequency index 4, channel configuration 2.
  const CHandle<> stereo = CodecSettings(44100, 2, 256000, 0x12, 0x10);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(*stereo.raw())[67], 0x12);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(*stereo.raw())[68], 0x10);

  ComponentInstance sc = OpenDefaultComponent(StandardCompressionType, StandardCompressionSubTypeSound);
  QTAtomContainer empty = nullptr;
  QTNewAtomContainer(&empty);
  EXPECT_EQ(SCSetSettingsFromAtomContainer(sc, empty), paramErr);
  Handle none = nullptr;
  EXPECT_EQ(SCGetInfo(sc, scCodecSettingsType, &none), paramErr);
  EXPECT_EQ(SCGetInfo(sc, 0x71756C20, &none), siUnknownInfoType);
  QTDisposeAtomContainer(empty);
  CloseComponent(sc);
}

struct Encoded {
  std::vector<Bytes> packets;
  int maxPerCall = 0;
};

// Converts the samples in steps of `step` frames as the writer does, draining at the end.
Encoded ConvertToAac(OSType format, const Bytes& pcm, int channels, size_t step, const Handle codecSettings) {
  Encoded out;
  const SoundComponentData in{0x4080, format, static_cast<int16_t>(channels), 16, 48000u << 16, 0, nullptr, 0};
  const SoundComponentData to{0, kMPEG4AudioFormat, static_cast<int16_t>(channels), 16, 48000u << 16, 0, nullptr, 0};
  SoundConverter sc = nullptr;
  EXPECT_EQ(SoundConverterOpen(&in, &to, &sc), noErr);
  if (!sc) return out;
  UnsignedFixed rate = 48000u << 16;
  int16_t count = static_cast<int16_t>(channels);
  EXPECT_EQ(SoundConverterSetInfo(sc, siClientAcceptsVBR, reinterpret_cast<void*>(1)), noErr);
  EXPECT_EQ(SoundConverterSetInfo(sc, siCompressionOutputSampleRate, &rate), noErr);
  EXPECT_EQ(SoundConverterSetInfo(sc, siCompressionChannels, &count), noErr);
  if (codecSettings) {
    EXPECT_EQ(SoundConverterSetInfo(sc, siDecompressionParams, *codecSettings), noErr);
  }
  CompressionInfo info{};
  info.recordSize = sizeof info;
  EXPECT_EQ(SoundConverterGetInfo(sc, siCompressionFactor, &info), noErr);
  EXPECT_EQ(info.samplesPerPacket, 1024);
  EXPECT_EQ(info.compressionID, -2);
  EXPECT_EQ(SoundConverterBeginConversion(sc), noErr);
  CWriterFill fill;
  uint8_t buffer[32000];
  const size_t frameBytes = static_cast<size_t>(2 * channels);
  for (size_t at = 0; at < pcm.size(); at += step * frameBytes) {
    fill.pending = pcm.data() + at;
    fill.bytes = std::min(step * frameBytes, pcm.size() - at);
    uint32_t flags = 0;
    do {
      uint32_t bytes = 0, frames = 0;
      EXPECT_EQ(SoundConverterFillBuffer(sc, CWriterFill::Proc, &fill, buffer, sizeof buffer, &bytes, &frames, &flags), noErr);
      out.maxPerCall = std::max(out.maxPerCall, static_cast<int>(frames));
      if (bytes) out.packets.emplace_back(buffer, buffer + bytes);
    } while (flags & kSoundConverterHasLeftOverData);
  }
  for (;;) {
    uint32_t frames = 0, bytes = 0;
    EXPECT_EQ(SoundConverterEndConversion(sc, buffer, &frames, &bytes), noErr);
    if (frames == 0) break;
    out.packets.emplace_back(buffer, buffer + bytes);
  }
  SoundConverterClose(sc);
  return out;
}

Bytes Sine(size_t frames, bool bigEndian) {
  Bytes pcm;
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(12000 * std::sin(i * 2 * 3.14159265 * 440 / 48000));
    const auto u = static_cast<uint16_t>(v);
    pcm.push_back(static_cast<uint8_t>(bigEndian ? u >> 8 : u));
    pcm.push_back(static_cast<uint8_t>(bigEndian ? u : u >> 8));
  }
  return pcm;
}

TEST(SoundConverter, HandsOutEveryAacPacketOnItsOwnAndDrainsAtTheEnd) {
  const CHandle<> settings = CodecSettings(48000, 1, 128000, 0x11, 0x88);
  const size_t frames = 1602 * 6;
  const Encoded big = ConvertToAac(k16BitBigEndianFormat, Sine(frames, true), 1, 1602, settings.raw());
  EXPECT_EQ(big.maxPerCall, 1);
  // Every input frame of 1024 samples, the last partial one and the encoder's priming frame.
  EXPECT_EQ(big.packets.size(), (frames + 1023) / 1024 + 1);
  for (const Bytes& packet : big.packets) EXPECT_LE(packet.size(), 768u);
  // 'sowt' is the same sound little-endian: the same packets.
  const Encoded little = ConvertToAac(k16BitLittleEndianFormat, Sine(frames, false), 1, 1602, settings.raw());
  EXPECT_EQ(little.packets, big.packets);
}

TEST(SoundConverter, RefusesWhatItCannotConvert) {
  SoundConverter sc = nullptr;
  const SoundComponentData twos{0, k16BitBigEndianFormat, 2, 16, 48000u << 16, 0, nullptr, 0};
  SoundComponentData aac{0, kMPEG4AudioFormat, 2, 16, 48000u << 16, 0, nullptr, 0};
  SoundComponentData raw = twos;
  raw.format = 0x72617720;   // 'raw '
  EXPECT_EQ(SoundConverterOpen(&raw, &aac, &sc), badFormat);
  SoundComponentData three = twos;
  three.numChannels = 3;
  aac.numChannels = 3;
  EXPECT_EQ(SoundConverterOpen(&three, &aac, &sc), badFormat);
  aac.numChannels = 2;
  aac.sampleRate = 44100u << 16;
  EXPECT_EQ(SoundConverterOpen(&twos, &aac, &sc), badFormat);   // no rate conversion
  SoundComponentData odd = twos;
  odd.sampleRate = aac.sampleRate = 50000u << 16;
  EXPECT_EQ(SoundConverterOpen(&odd, &aac, &sc), badFormat);
  aac.sampleRate = 48000u << 16;
  ASSERT_EQ(SoundConverterOpen(&twos, &aac, &sc), noErr);
  EXPECT_EQ(SoundConverterSetInfo(sc, 0x6E6F7065, nullptr), siUnknownInfoType);
  UnsignedFixed other = 32000u << 16;
  EXPECT_EQ(SoundConverterSetInfo(sc, siCompressionOutputSampleRate, &other), badFormat);
  uint8_t buffer[16];
  uint32_t bytes, frames, flags;
  EXPECT_EQ(SoundConverterFillBuffer(sc, CWriterFill::Proc, nullptr, buffer, sizeof buffer, &bytes, &frames, &flags),
            paramErr);   // not begun
  ASSERT_EQ(SoundConverterBeginConversion(sc), noErr);
  // A packet larger than the buffer stays where it is.
  const Bytes pcm = Sine(4096 * 2, true);
  CWriterFill fill;
  fill.pending = pcm.data();
  fill.bytes = pcm.size();
  EXPECT_EQ(SoundConverterFillBuffer(sc, CWriterFill::Proc, &fill, buffer, sizeof buffer, &bytes, &frames, &flags),
            notEnoughBufferSpace);
  EXPECT_EQ(bytes, 0u);
  uint8_t large[2000];
  EXPECT_EQ(SoundConverterFillBuffer(sc, CWriterFill::Proc, &fill, large, sizeof large, &bytes, &frames, &flags), noErr);
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(frames, 1u);
  SoundConverterClose(sc);
}

TEST(SoundDescriptions, LinearPcmTakesTheFormatOfItsByteOrder) {
  struct Case {
    int bits;
    int channels;
    bool bigEndian;
    OSType format;
    bool enda;
  };
  const Case cases[] = {{16, 2, true, 0x74776F73, false},  {16, 1, false, 0x736F7774, false},
                        {24, 2, true, 0x696E3234, false},  {24, 1, false, 0x696E3234, true},
                        {32, 2, false, 0x696E3332, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    auto desc = MakePcmDescription(48000, c.bits, c.channels, c.bigEndian);
    ASSERT_TRUE(desc);
    const SoundDescriptionV1& v1 = **reinterpret_cast<SoundDescriptionV1**>(desc.raw());
    EXPECT_EQ(v1.desc.dataFormat, c.format);
    EXPECT_EQ(v1.desc.version, 1);
    EXPECT_EQ(v1.desc.numChannels, c.channels);
    EXPECT_EQ(v1.desc.sampleRate, 48000u << 16);
    EXPECT_EQ(v1.bytesPerFrame, static_cast<uint32_t>(c.bits / 8 * c.channels));
    EXPECT_EQ(v1.samplesPerPacket, 1u);
    CHandle<> wave;
    EXPECT_EQ(GetSoundDescriptionExtension(desc.get(), wave.out(), 0x77617665) == noErr, c.enda);
  }
  AudioStreamBasicDescription planar{48000, kAudioFormatLinearPCM,
                                     kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsNonInterleaved, 2, 1, 2, 2,
                                     16, 0};
  SoundDescriptionHandle none = nullptr;
  EXPECT_EQ(QTSoundDescriptionCreate(&planar, nullptr, 0, nullptr, 0, kQTSoundDescriptionKind_Movie_Version1, &none),
            badFormat);
}

TEST(ImageDescriptions, PropertiesBecomeBigEndianExtensionsAndReplaceEachOther) {
  auto desc = MakeImageDescription(0x68647632, 1440, 1080, "HDV 1080i60", 24);
  const int32_t width = 1440;
  ASSERT_EQ(ICMImageDescriptionSetProperty(desc.get(), kQTPropertyClass_ImageDescription,
                                           kICMImageDescriptionPropertyID_EncodedWidth, 4, &width),
            noErr);
  const int32_t clap[8] = {1416, 1, 1062, 1, 0, 1, 0, 1};
  ASSERT_EQ(ICMImageDescriptionSetProperty(desc.get(), kQTPropertyClass_ImageDescription,
                                           kICMImageDescriptionPropertyID_CleanAperture, 32, clap),
            noErr);
  const int32_t pasp[2] = {4, 3};
  ASSERT_EQ(ICMImageDescriptionSetProperty(desc.get(), kQTPropertyClass_ImageDescription,
                                           kICMImageDescriptionPropertyID_PixelAspectRatio, 8, pasp),
            noErr);
  const int32_t square[2] = {1, 1};
  ASSERT_EQ(ICMImageDescriptionSetProperty(desc.get(), kQTPropertyClass_ImageDescription,
                                           kICMImageDescriptionPropertyID_PixelAspectRatio, 8, square),
            noErr);
  struct {
    OSType type;
    uint16_t values[3];
  } nclc{0x6E636C63, {1, 1, 1}};
  ASSERT_EQ(ICMImageDescriptionSetProperty(desc.get(), kQTPropertyClass_ImageDescription,
                                           kICMImageDescriptionPropertyID_NCLCColorInfo, 10, &nclc),
            noErr);
  const uint8_t fiel[2] = {2, 9};
  ASSERT_EQ(ICMImageDescriptionSetProperty(desc.get(), kQTPropertyClass_ImageDescription,
                                           kICMImageDescriptionPropertyID_FieldInfo, 2, fiel),
            noErr);
  EXPECT_EQ(ICMImageDescriptionSetProperty(desc.get(), kQTPropertyClass_ImageDescription,
                                           kICMImageDescriptionPropertyID_FieldInfo, 4, fiel),
            kQTPropertyBadValueSizeErr);
  EXPECT_EQ(ICMImageDescriptionSetProperty(desc.get(), 0x61756469, kICMImageDescriptionPropertyID_FieldInfo, 2, fiel),
            kQTPropertyNotSupportedErr);

  int32_t count = 0;
  CountImageDescriptionExtensionType(desc.get(), 0x70617370, &count);
  EXPECT_EQ(count, 1);
  const auto* p = reinterpret_cast<const uint8_t*>(*desc.raw());
  // After the 86 bytes: 'clap' (40), 'pasp' (16, the second value), 'colr' (18), 'fiel' (10).
  EXPECT_EQ((*desc.get())->idSize, 86 + 40 + 16 + 18 + 10);
  const Bytes clapAtom(p + 86, p + 86 + 16);
  EXPECT_EQ(clapAtom, (Bytes{0, 0, 0, 40, 'c', 'l', 'a', 'p', 0, 0, 0x05, 0x88, 0, 0, 0, 1}));
  const Bytes colr(p + 86 + 40 + 16, p + 86 + 40 + 16 + 18);
  EXPECT_EQ(colr, (Bytes{0, 0, 0, 18, 'c', 'o', 'l', 'r', 'n', 'c', 'l', 'c', 0, 1, 0, 1, 0, 1}));
  int32_t read[2] = {};
  ASSERT_EQ(ICMImageDescriptionGetProperty(desc.get(), kQTPropertyClass_ImageDescription,
                                           kICMImageDescriptionPropertyID_PixelAspectRatio, 8, read, nullptr),
            noErr);
  EXPECT_EQ(read[0], 1);
  CHandle<> field;
  ASSERT_EQ(GetImageDescriptionExtension(desc.get(), field.out(), 0x6669656C, 1), noErr);
  EXPECT_EQ(GetHandleSize(field.raw()), 2);
}

}  // namespace
