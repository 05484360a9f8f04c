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

// The writer's chain scales and converts on slice threads; the pictures must be exactly those of one thread,
// since the movies they end in are compared with earlier ones byte for byte. Bottom-up HD BGR24 scaled to SD
// BGR24 (Framewright), and SD BGR24 converted to the encoders' planar formats.
TEST(PictureConverter, SliceThreadsGiveTheBytesOfOneThread) {
  struct Case {
    int inWidth, inHeight, outWidth, outHeight;
    AVPixelFormat out;
  };
  const Case cases[] = {{1920, 1080, 720, 480, AV_PIX_FMT_BGR24},
                        {1920, 1080, 1280, 1080, AV_PIX_FMT_BGR24},
                        {720, 480, 720, 480, AV_PIX_FMT_YUV411P},
                        {720, 512, 720, 512, AV_PIX_FMT_YUV422P},
                        {720, 576, 720, 576, AV_PIX_FMT_YUV420P},
                        {1920, 540, 720, 256, AV_PIX_FMT_BGR24},
                        {1920, 540, 720, 240, AV_PIX_FMT_BGR24}};
  for (const Case& c : cases) {
    const int inRow = c.inWidth * 3;
    // A pattern with detail in every direction, and room behind the last row for libswscale's reads.
    std::vector<uint8_t> bgr(static_cast<size_t>(inRow) * c.inHeight + 64);
    uint32_t seed = 12345;
    for (size_t i = 0; i < bgr.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      bgr[i] = static_cast<uint8_t>(((i % inRow) / 3 + (i / inRow) * 2) ^ (seed >> 24));
    }
    const AvPictureRef source = AvPackedPicture(bgr.data() + static_cast<size_t>(inRow) * (c.inHeight - 1), -inRow,
                                                c.inWidth, c.inHeight, AV_PIX_FMT_BGR24);
    std::vector<std::vector<uint8_t>> results;
    for (int threads : {1, 8}) {
      AVFrame* frame = av_frame_alloc();
      ASSERT_TRUE(frame);
      frame->width = c.outWidth;
      frame->height = c.outHeight;
      frame->format = c.out;
      ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
      CAvPictureConverter converter(AvRounding::Accurate, threads);
      const AvColourMatrix matrix = AvMatrixForRaster(c.outWidth, c.outHeight);
      // Twice: a scaler kept from the first picture gives the same second one.
      for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(converter.Convert(source, AvFramePicture(frame), matrix), 0);
      std::vector<uint8_t> bytes;
      for (int plane = 0; plane < 3 && frame->data[plane]; ++plane) {
        const bool chroma = plane > 0;
        const int rows = chroma && c.out == AV_PIX_FMT_YUV420P ? c.outHeight / 2 : c.outHeight;
        const int width = c.out == AV_PIX_FMT_BGR24 ? c.outWidth * 3
                          : !chroma                  ? c.outWidth
                          : c.out == AV_PIX_FMT_YUV411P ? c.outWidth / 4
                                                        : c.outWidth / 2;
        for (int row = 0; row < rows; ++row)
          bytes.insert(bytes.end(), frame->data[plane] + row * frame->linesize[plane],
                       frame->data[plane] + row * frame->linesize[plane] + width);
      }
      av_frame_free(&frame);
      results.push_back(std::move(bytes));
    }
    EXPECT_TRUE(results[0] == results[1]) << c.inWidth << "x" << c.inHeight << " to " << c.outWidth << "x"
                                          << c.outHeight << " " << av_get_pix_fmt_name(c.out);
  }
}

}  // namespace
