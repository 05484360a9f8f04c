#include "libav/av_picture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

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

TEST(PictureConverter, RefusesEmptyPictures) {
  uint8_t pixel[4] = {};
  CAvPictureConverter converter;
  EXPECT_LT(converter.Convert(AvPackedPicture(pixel, 4, 0, 1, AV_PIX_FMT_BGRA),
                              AvPackedPicture(pixel, 2, 1, 1, AV_PIX_FMT_YUYV422), AvColourMatrix::Bt709),
            0);
}

}  // namespace
