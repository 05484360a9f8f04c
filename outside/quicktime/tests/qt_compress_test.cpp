// MPEG-4 compression sequences: the description they fill, key frames, and their end.
#include "qt_movie_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace qttest;

namespace {

struct CPicture {
  GWorldPtr world = nullptr;
  Bytes buffer;
  CPicture(int16_t width, int16_t height) : buffer(static_cast<size_t>(width) * height * 3) {
    const Rect bounds{0, 0, height, width};
    QTNewGWorldFromPtr(&world, k24BGRPixelFormat, &bounds, nullptr, nullptr, 0,
                       reinterpret_cast<Ptr>(buffer.data()), width * 3);
  }
  ~CPicture() { DisposeGWorld(world); }
  // A pattern that moves with n.
  void Draw(int n) {
    PixMapHandle pixels = GetGWorldPixMap(world);
    auto* p = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pixels));
    const int rowBytes = GetPixRowBytes(pixels);
    const int width = rowBytes / 3;
    const int height = static_cast<int>(buffer.size()) / rowBytes;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t* px = p + y * rowBytes + x * 3;
        px[0] = static_cast<uint8_t>(x * 2 + n * 4);
        px[1] = static_cast<uint8_t>(y * 2);
        px[2] = static_cast<uint8_t>((x + y + n * 8) & 0xC0);
      }
  }
};

TEST(CompressionSequence, FillsTheDescriptionAndMarksKeyFrames) {
  CPicture picture(160, 120);
  ASSERT_NE(picture.world, nullptr);
  PixMapHandle pixels = GetGWorldPixMap(picture.world);
  const Rect bounds{0, 0, 120, 160};
  int32_t maxSize = 0;
  ASSERT_EQ(GetMaxCompressionSize(pixels, &bounds, 24, codecNormalQuality, kMPEG4VisualCodecType, anyCodec, &maxSize),
            noErr);
  EXPECT_EQ(maxSize, 160 * 120 * 3 + 4096);
  CHandle<ImageDescription> desc(NewHandle(0));
  ImageSequence sequence = 0;
  ASSERT_EQ(CompressSequenceBegin(&sequence, pixels, nullptr, &bounds, nullptr, 24, kMPEG4VisualCodecType, anyCodec,
                                  codecNormalQuality, codecNormalQuality, 5, nullptr, codecFlagUpdatePrevious,
                                  desc.get()),
            noErr);
  EXPECT_LT(sequence, 0);
  const ImageDescription& d = **desc.get();
  EXPECT_EQ(d.cType, kMPEG4VisualCodecType);
  EXPECT_EQ(d.width, 160);
  EXPECT_EQ(d.height, 120);
  EXPECT_EQ(d.depth, 24);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.name + 1), d.name[0]), "MPEG-4 Video");
  EXPECT_EQ(d.idSize, GetHandleSize(desc.raw()));
  CHandle<> esds;
  ASSERT_EQ(GetImageDescriptionExtension(desc.get(), esds.out(), 0x65736473, 1), noErr);
  const auto* e = reinterpret_cast<const uint8_t*>(*esds.raw());
  ASSERT_GT(GetHandleSize(esds.raw()), 20);
  EXPECT_EQ(e[4], 3);              // ES descriptor
  EXPECT_EQ(e[4 + 8], 4);          // decoder configuration
  EXPECT_EQ(e[4 + 8 + 5], 0x20);   // MPEG-4 visual

  Bytes data(static_cast<size_t>(maxSize));
  for (int i = 0; i < 12; ++i) {
    picture.Draw(i);
    int32_t size = 0;
    uint8_t similarity = 99;
    ASSERT_EQ(CompressSequenceFrame(sequence, pixels, &bounds, 0, reinterpret_cast<Ptr>(data.data()), &size,
                                    &similarity, nullptr),
              noErr);
    EXPECT_GT(size, 0);
    EXPECT_EQ(similarity == 0, i % 5 == 0) << i;
  }
  EXPECT_EQ(CDSequenceEnd(sequence), noErr);
  EXPECT_EQ(CDSequenceEnd(sequence), paramErr);
}

TEST(CompressionSequence, StopsWhenItsPictureGoesAndRefusesOthers) {
  auto picture = std::make_unique<CPicture>(64, 48);
  PixMapHandle pixels = GetGWorldPixMap(picture->world);
  CHandle<ImageDescription> desc(NewHandle(0));
  ImageSequence sequence = 0;
  EXPECT_EQ(CompressSequenceBegin(&sequence, pixels, nullptr, nullptr, nullptr, 24, 0x6A706567, anyCodec,
                                  codecNormalQuality, codecNormalQuality, 5, nullptr, 0, desc.get()),
            noCodecErr);
  ASSERT_EQ(CompressSequenceBegin(&sequence, pixels, nullptr, nullptr, nullptr, 24, kMPEG4VisualCodecType, anyCodec,
                                  codecNormalQuality, 0, 5, nullptr, 0, desc.get()),
            noErr);
  Bytes data(64 * 48 * 3 + 4096);
  int32_t size = 0;
  uint8_t similarity = 1;
  ASSERT_EQ(CompressSequenceFrame(sequence, pixels, nullptr, 0, reinterpret_cast<Ptr>(data.data()), &size,
                                  &similarity, nullptr),
            noErr);
  EXPECT_EQ(similarity, 0);   // temporal quality 0: every frame a key frame
  picture.reset();
  EXPECT_EQ(CompressSequenceFrame(sequence, nullptr, nullptr, 0, reinterpret_cast<Ptr>(data.data()), &size,
                                  &similarity, nullptr),
            paramErr);
  EXPECT_EQ(CDSequenceEnd(sequence), noErr);

  // Pictures of QTNewGWorld hold red, green, blue: not what a sequence takes.
  GWorldPtr rgb = nullptr;
  const Rect bounds{0, 0, 48, 64};
  ASSERT_EQ(QTNewGWorld(&rgb, k24RGBPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
  EXPECT_EQ(CompressSequenceBegin(&sequence, GetGWorldPixMap(rgb), nullptr, nullptr, nullptr, 24,
                                  kMPEG4VisualCodecType, anyCodec, codecNormalQuality, 0, 5, nullptr, 0, desc.get()),
            unimpErr);
  DisposeGWorld(rgb);
  GWorldPtr world = nullptr;
  uint8_t buffer[64 * 48 * 4];
  EXPECT_EQ(QTNewGWorldFromPtr(&world, k24RGBPixelFormat, &bounds, nullptr, nullptr, 0, reinterpret_cast<Ptr>(buffer), 64 * 3),
            unimpErr);
  EXPECT_EQ(QTNewGWorldFromPtr(&world, k24BGRPixelFormat, &bounds, nullptr, nullptr, 0, reinterpret_cast<Ptr>(buffer), 64 * 4),
            paramErr);
}

}  // namespace
