#include "libav/av_picture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct MatrixCase {
  int width;
  int height;
  uint8_t red;     // the Y of a pure red BGRA picture in studio range
  uint8_t black;   // the Y of a black one
};

// Pure red has the most distinct luma in the two matrices: 63 in BT.709, 81 in BT.601.
class ColourMatrixTest : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(ColourMatrixTest, RedAndBlackLumaFollowTheRaster) {
  const MatrixCase c = GetParam();
  for (const auto& [blue, green, red, expected] :
       {std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>{0, 0, 255, c.red}, {0, 0, 0, c.black}}) {
    std::vector<uint8_t> bgra(static_cast<size_t>(c.width) * c.height * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) {
      bgra[i] = blue;
      bgra[i + 1] = green;
      bgra[i + 2] = red;
      bgra[i + 3] = 255;
    }
    std::vector<uint8_t> yuyv(static_cast<size_t>(c.width) * c.height * 2);
    CAvPictureConverter converter;
    ASSERT_EQ(converter.Convert(AvPackedPicture(bgra.data(), c.width * 4, c.width, c.height, AV_PIX_FMT_BGRA),
                                AvPackedPicture(yuyv.data(), c.width * 2, c.width, c.height, AV_PIX_FMT_YUYV422),
                                AvMatrixForRaster(c.width, c.height)),
              0);
    const size_t middle = (static_cast<size_t>(c.height / 2) * c.width + c.width / 2) * 2;
    EXPECT_NEAR(yuyv[middle], expected, 1) << c.width << "x" << c.height;
  }
}

INSTANTIATE_TEST_SUITE_P(Rasters, ColourMatrixTest,
                         ::testing::Values(MatrixCase{1920, 1080, 63, 16}, MatrixCase{1280, 720, 63, 16},
                                           MatrixCase{720, 576, 81, 16}, MatrixCase{720, 486, 81, 16}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// What the decoders hand over and what the encoders take: planar 4:2:2 to packed RGB and back through the same
// matrix is the identity but for rounding, when every colour lies inside RGB and the colour changes slowly
// enough for the 4:2:2 filters to keep it. A matrix, range or chroma scale that differs between the two sides
// shows as a gain away from 1 or a shift.
TEST(PictureConverter, YuvToRgbAndBackKeepsLevelsAndSaturation) {
  constexpr int kWidth = 256, kHeight = 32;
  constexpr double kPi = 3.14159265358979;
  for (const AvColourMatrix matrix : {AvColourMatrix::Bt709, AvColourMatrix::Bt601}) {
    SCOPED_TRACE(matrix == AvColourMatrix::Bt709 ? "BT.709" : "BT.601");
    std::vector<uint8_t> source(static_cast<size_t>(kWidth) * kHeight * 2);
    uint8_t* luma = source.data();
    uint8_t* blue = luma + kWidth * kHeight;
    uint8_t* red = blue + kWidth / 2 * kHeight;
    for (int r = 0; r < kHeight; ++r) {
      for (int x = 0; x < kWidth; ++x) luma[r * kWidth + x] = static_cast<uint8_t>(125 + 40 * std::sin(x * kPi / 64));
      for (int k = 0; k < kWidth / 2; ++k) {
        const double phase = (k + 3 * r) * kPi / 24;
        blue[r * kWidth / 2 + k] = static_cast<uint8_t>(std::lround(128 + 30 * std::sin(phase)));
        red[r * kWidth / 2 + k] = static_cast<uint8_t>(std::lround(128 + 30 * std::cos(phase)));
      }
    }
    AvPictureRef planar;
    planar.planes[0] = luma;
    planar.planes[1] = blue;
    planar.planes[2] = red;
    planar.strides[0] = kWidth;
    planar.strides[1] = planar.strides[2] = kWidth / 2;
    planar.width = kWidth;
    planar.height = kHeight;
    planar.format = AV_PIX_FMT_YUV422P;

    std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
    CAvPictureConverter decode(AvRounding::Fast), encode;
    ASSERT_EQ(decode.Convert(planar, AvPackedPicture(bgra.data(), kWidth * 4, kWidth, kHeight, AV_PIX_FMT_BGRA),
                             matrix),
              0);
    std::vector<uint8_t> back(source.size(), 0);
    AvPictureRef again = planar;
    again.planes[0] = back.data();
    again.planes[1] = back.data() + (blue - luma);
    again.planes[2] = back.data() + (red - luma);
    ASSERT_EQ(encode.Convert(AvPackedPicture(bgra.data(), kWidth * 4, kWidth, kHeight, AV_PIX_FMT_BGR0), again,
                             matrix),
              0);

    const size_t lumaSamples = static_cast<size_t>(kWidth) * kHeight;
    const struct {
      const char* name;
      size_t from, to;
      double zero;
    } planes[] = {{"Y", 0, lumaSamples, 16}, {"Cb", lumaSamples, lumaSamples * 3 / 2, 128},
                  {"Cr", lumaSamples * 3 / 2, lumaSamples * 2, 128}};
    for (const auto& plane : planes) {
      double product = 0, square = 0, shift = 0;
      int worst = 0;
      for (size_t i = plane.from; i < plane.to; ++i) {
        const double s = source[i] - plane.zero, b = back[i] - plane.zero;
        product += s * b;
        square += s * s;
        shift += b - s;
        worst = std::max(worst, std::abs(back[i] - source[i]));
      }
      const double samples = static_cast<double>(plane.to - plane.from);
      EXPECT_NEAR(product / square, 1.0, 0.002) << plane.name;
      EXPECT_NEAR(shift / samples, 0.0, 0.1) << plane.name;
      EXPECT_LE(worst, 2) << plane.name;
    }
  }
}

TEST(PictureConverter, RefusesEmptyPictures) {
  uint8_t pixel[4] = {};
  CAvPictureConverter converter;
  EXPECT_LT(converter.Convert(AvPackedPicture(pixel, 4, 0, 1, AV_PIX_FMT_BGRA),
                              AvPackedPicture(pixel, 2, 1, 1, AV_PIX_FMT_YUYV422), AvColourMatrix::Bt709),
            0);
}

}  // namespace
