// A movie of MPEG-4 video and AAC sound compressed by the layer the writer's way, decoded by ffmpeg.
#include "qt_movie_fixture.h"

#include "testsupport/TempFolder.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <tuple>

using namespace qttest;
using zarn::test::CTempFolder;

namespace {

constexpr int16_t kWidth = 320;
constexpr int16_t kHeight = 240;
constexpr int kFrames = 12;
// MPEG-4 at codecNormalQuality against its 24-bit input; the value measured is recorded with the test.
constexpr double kMinimumVideoPsnr = 30.0;
// AAC at 128 kb/s of a 440 Hz tone, after the encoder's 1024 samples of priming.
constexpr double kMinimumAudioSnr = 20.0;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Ffmpeg(const std::string& arguments) {
  return zarn::test::RunCommand("ffmpeg -nostdin -hide_banner -v error -y " + arguments, true).exitCode == 0;
}

double Psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 100 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// The writer's AAC sound description: version 1, 52 bytes, with the codec settings as its 'wave' extension.
CHandle<SoundDescription> AacDescription(const CompressionInfo& info, Handle codecSettings) {
  CHandle<SoundDescription> desc(NewHandleClear(sizeof(SoundDescriptionV1)));
  SoundDescriptionV1& d = **reinterpret_cast<SoundDescriptionV1**>(desc.raw());
  d.desc.descSize = sizeof(SoundDescriptionV1);
  d.desc.dataFormat = kMPEG4AudioFormat;
  d.desc.version = 1;
  d.desc.numChannels = 1;
  d.desc.sampleSize = 16;
  d.desc.compressionID = info.compressionID;
  d.desc.sampleRate = 48000u << 16;
  d.samplesPerPacket = info.samplesPerPacket;
  d.bytesPerPacket = info.bytesPerPacket;
  d.bytesPerFrame = info.bytesPerPacket * 1u;
  d.bytesPerSample = info.bytesPerSample;
  EXPECT_EQ(AddSoundDescriptionExtension(desc.get(), codecSettings, 0x77617665), noErr);
  return desc;
}

TEST(CompressedMovie, Mpeg4AndAacTracksDecodeWithFfmpegAndKeepTheirPacketsAndKeyFrames) {
  CTempFolder folder("zarn-qt-compressed");
  const std::string input = (folder / "input.bgr").string();
  const std::string tone = (folder / "tone.raw").string();
  const std::string path = (folder / "movie.mov").string();
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=320x240:r=30000/1001 -frames:v " + std::to_string(kFrames) +
                     " -pix_fmt bgr24 -f rawvideo '" + input + "'"));
  ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=f=440:r=48000:d=0.4 -af volume=0.4 -c:a pcm_s16be -f s16be '" + tone + "'"));
  const Bytes pictures = ReadFile(input);
  const Bytes pcm = ReadFile(tone);
  const size_t pictureBytes = size_t{kWidth} * kHeight * 3;
  ASSERT_EQ(pictures.size(), pictureBytes * kFrames);

  // Video: the pictures through a compression sequence.
  Bytes buffer(pictureBytes);
  GWorldPtr world = nullptr;
  const Rect bounds{0, 0, kHeight, kWidth};
  ASSERT_EQ(QTNewGWorldFromPtr(&world, k24BGRPixelFormat, &bounds, nullptr, nullptr, 0,
                               reinterpret_cast<Ptr>(buffer.data()), kWidth * 3),
            noErr);
  PixMapHandle pixels = GetGWorldPixMap(world);
  int32_t maxSize = 0;
  ASSERT_EQ(GetMaxCompressionSize(pixels, &bounds, 24, 512, kMPEG4VisualCodecType, anyCodec, &maxSize), noErr);
  CHandle<ImageDescription> image(NewHandle(0));
  ImageSequence sequence = 0;
  ASSERT_EQ(CompressSequenceBegin(&sequence, pixels, nullptr, &bounds, nullptr, 24, kMPEG4VisualCodecType, anyCodec,
                                  512, 512, 5, nullptr, codecFlagUpdatePrevious, image.get()),
            noErr);
  std::vector<CMovieWriterDriver::VideoFrame> video;
  Bytes compressed(static_cast<size_t>(maxSize));
  for (int i = 0; i < kFrames; ++i) {
    LockPixels(pixels);
    std::memcpy(GetPixBaseAddr(pixels), pictures.data() + i * pictureBytes, pictureBytes);
    int32_t size = 0;
    uint8_t similarity = 1;
    ASSERT_EQ(CompressSequenceFrame(sequence, pixels, &bounds, codecFlagUpdatePrevious,
                                    reinterpret_cast<Ptr>(compressed.data()), &size, &similarity, nullptr),
              noErr);
    UnlockPixels(pixels);
    video.push_back({Bytes(compressed.begin(), compressed.begin() + size), similarity ? mediaSampleNotSync : 0});
  }
  EXPECT_EQ(CDSequenceEnd(sequence), noErr);
  DisposeGWorld(world);

  // Sound: the tone through the converter in the writer's 29.97 cadence, drained at the end.
  const SoundComponentData in{0x4080, k16BitBigEndianFormat, 1, 16, 48000u << 16, 0, nullptr, 0};
  const SoundComponentData out{0, kMPEG4AudioFormat, 1, 16, 48000u << 16, 0, nullptr, 0};
  SoundConverter converter = nullptr;
  ASSERT_EQ(SoundConverterOpen(&in, &out, &converter), noErr);
  ComponentInstance compression = OpenDefaultComponent(StandardCompressionType, StandardCompressionSubTypeSound);
  QTAtomContainer settings = nullptr;
  QTNewAtomContainer(&settings);
  QTAtom soun = 0;
  QTInsertChild(settings, kParentAtomIsContainer, StandardCompressionSubTypeSound, 0, 0, 0, nullptr, &soun);
  const uint8_t type[4] = {'m', 'p', '4', 'a'}, rate[4] = {0xBB, 0x80, 0, 0}, bits[2] = {0, 16}, channels[2] = {0, 1};
  QTInsertChild(settings, soun, 0x73736374, 0, 1, 4, type, nullptr);
  for (const auto& [atomType, size, data] : {std::tuple{0x73737274u, 4, rate}, std::tuple{0x73737373u, 2, bits},
                                             std::tuple{0x73736363u, 2, channels}}) {
    soun = QTFindChildByIndex(settings, kParentAtomIsContainer, StandardCompressionSubTypeSound, 1, nullptr);
    QTInsertChild(settings, soun, atomType, 0, 0, size, data, nullptr);
  }
  ASSERT_EQ(SCSetSettingsFromAtomContainer(compression, settings), noErr);
  QTDisposeAtomContainer(settings);
  CHandle<> codecSettings;
  ASSERT_EQ(SCGetInfo(compression, scCodecSettingsType, codecSettings.out()), noErr);
  CloseComponent(compression);
  ASSERT_EQ(SoundConverterSetInfo(converter, siDecompressionParams, *codecSettings.raw()), noErr);
  CompressionInfo info{};
  info.recordSize = sizeof info;
  ASSERT_EQ(SoundConverterGetInfo(converter, siCompressionFactor, &info), noErr);
  auto sound = AacDescription(info, codecSettings.raw());
  ASSERT_EQ(SoundConverterBeginConversion(converter), noErr);

  CMovieWriterDriver writer(path, 4096);
  ASSERT_EQ(writer.Create(), noErr);
  ASSERT_EQ(writer.AddVideoTrack(image.get(), 2997, kWidth << 16, kHeight << 16), noErr);
  ASSERT_EQ(writer.AddSoundTrack(sound.get(), 48000), noErr);
  const uint32_t cadence[5] = {1602, 1601, 1602, 1601, 1602};
  std::vector<Bytes> packets;
  size_t at = 0;
  uint8_t packet[32000];
  CWriterFill fill;
  for (int first = 0; first < kFrames; first += 4) {
    std::vector<CMovieWriterDriver::AudioEntry> entries;
    for (int f = first; f < first + 4; ++f) {
      fill.pending = pcm.data() + at;
      fill.bytes = std::min<size_t>(cadence[f % 5] * 2, pcm.size() - at);
      at += fill.bytes;
      if (!fill.bytes) fill.pending = nullptr;
      uint32_t flags = 0;
      do {
        uint32_t bytes = 0, frames = 0;
        ASSERT_EQ(SoundConverterFillBuffer(converter, CWriterFill::Proc, &fill, packet, sizeof packet, &bytes, &frames, &flags),
                  noErr);
        if (bytes) entries.push_back({Bytes(packet, packet + bytes), frames});
      } while (flags & kSoundConverterHasLeftOverData);
    }
    if (first + 4 >= kFrames) {
      for (uint32_t frames = 1, bytes = 0; frames;) {
        ASSERT_EQ(SoundConverterEndConversion(converter, packet, &frames, &bytes), noErr);
        if (frames) entries.push_back({Bytes(packet, packet + bytes), frames});
      }
    }
    for (const auto& e : entries) packets.push_back(e.bytes);
    ASSERT_EQ(writer.WriteChunk({entries}, std::vector<CMovieWriterDriver::VideoFrame>(video.begin() + first, video.begin() + first + 4)),
              noErr);
  }
  SoundConverterClose(converter);
  ASSERT_EQ(writer.Finish(2997), noErr);

  const auto v = ProbeStream(path, "v:0");
  EXPECT_EQ(v.at("codec_name"), "mpeg4");
  EXPECT_EQ(v.at("codec_tag_string"), "mp4v");
  const std::vector<PacketInfo> videoPackets = ProbePackets(path, "v:0");
  ASSERT_EQ(videoPackets.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(videoPackets[i].key, i % 5 == 0) << i;
    EXPECT_EQ(videoPackets[i].size, static_cast<int64_t>(video[i].bytes.size())) << i;
  }
  const std::string decoded = (folder / "decoded.bgr").string();
  ASSERT_TRUE(Ffmpeg("-xerror -i '" + path + "' -map 0:v -pix_fmt bgr24 -f rawvideo '" + decoded + "'"));
  const double psnr = Psnr(ReadFile(decoded), pictures);
  RecordProperty("mpeg4_psnr_db", std::to_string(psnr));
  EXPECT_GE(psnr, kMinimumVideoPsnr);

  const auto a = ProbeStream(path, "a:0");
  EXPECT_EQ(a.at("codec_name"), "aac");
  EXPECT_EQ(a.at("codec_tag_string"), "mp4a");
  EXPECT_EQ(a.at("channel_layout"), "mono");
  const std::vector<PacketInfo> soundPackets = ProbePackets(path, "a:0");
  ASSERT_EQ(soundPackets.size(), packets.size());
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(soundPackets[i].size, static_cast<int64_t>(packets[i].size())) << i;
  EXPECT_EQ(a.at("duration_ts"), std::to_string(packets.size() * 1024));
  const std::string samples = (folder / "decoded.raw").string();
  ASSERT_TRUE(Ffmpeg("-xerror -i '" + path + "' -map 0:a -f s16be '" + samples + "'"));
  const Bytes back = ReadFile(samples);
  double signal = 0, noise = 0;
  const size_t count = pcm.size() / 2;
  ASSERT_GE(back.size(), (count + 1024) * 2);
  for (size_t i = 0; i < count; ++i) {
    const double x = static_cast<int16_t>(pcm[2 * i] << 8 | pcm[2 * i + 1]);
    const double y = static_cast<int16_t>(back[2 * (i + 1024)] << 8 | back[2 * (i + 1024) + 1]);
    signal += x * x;
    noise += (x - y) * (x - y);
  }
  const double snr = 10 * std::log10(signal / std::max(noise, 1.0));
  RecordProperty("aac_snr_db", std::to_string(snr));
  EXPECT_GE(snr, kMinimumAudioSnr);
}

}  // namespace
