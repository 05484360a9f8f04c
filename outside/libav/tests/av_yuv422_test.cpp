// The layer's own studio-range 4:2:2 to RGB conversion: against libswscale's accurate full-chroma conversion of
// the same pictures, and each processor variant of its row kernels against the generic one.
#include "av_yuv422_rgb.h"
#include "libav/av_picture.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Planes of a picture with hard colour bars, smooth ramps and noise, in the sample type of the bit depth.
struct Planes {
  int bits;
  int width, height;
  std::vector<uint16_t> y, u, v;   // samples, stored as bytes or 16-bit words below

  std::vector<uint8_t> bytes[3];
  uint8_t* data[4] = {};
  int strides[4] = {};
};

Planes MakePlanes(int bits, int width, int height) {
  Planes p{bits, width, height, {}, {}, {}, {}, {}, {}};
  const int scale = 1 << (bits - 8);
  const int sampleBytes = bits > 8 ? 2 : 1;
  uint32_t noise = 12345;
  auto next = [&noise] { return (noise = noise * 1103515245u + 12345u) >> 16; };
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? width : width / 2;
    p.strides[plane] = w * sampleBytes + 16;   // rows with a gap after them
    p.bytes[plane].assign(static_cast<size_t>(p.strides[plane]) * height, 0);
    for (int r = 0; r < height; ++r) {
      for (int x = 0; x < w; ++x) {
        int value;
        if (plane == 0)
          value = 16 + (x * 219 / w + r) % 220;
        else if (r < height / 2)
          value = (x * 8 / w) % 2 ? 16 + (plane * 90 + x * 7) % 225 : 240 - (plane * 50) % 200;   // bars
        else
          value = 16 + static_cast<int>(next() % 225);                                            // noise
        const int sample = value * scale + (bits > 8 ? static_cast<int>(next() % scale) : 0);
        uint8_t* row = p.bytes[plane].data() + static_cast<size_t>(r) * p.strides[plane];
        if (sampleBytes == 1)
          row[x] = static_cast<uint8_t>(sample);
        else
          std::memcpy(row + 2 * x, &sample, 2);
      }
    }
    p.data[plane] = p.bytes[plane].data();
  }
  return p;
}

AvPictureRef PlanarPicture(Planes& p) {
  AvPictureRef picture;
  for (int i = 0; i < 3; ++i) {
    picture.planes[i] = p.data[i];
    picture.strides[i] = p.strides[i];
  }
  picture.width = p.width;
  picture.height = p.height;
  picture.format = p.bits == 8 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV422P10;
  return picture;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int pixelBytes) {
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % pixelBytes >= 3) continue;   // the fourth byte of BGRA is alpha
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++count;
  }
  return sum == 0 ? 100 : 10 * std::log10(255.0 * 255.0 * count / sum);
}

struct ConversionCase {
  int bits;
  AVPixelFormat format;
  int pixelBytes;
  AvColourMatrix matrix;
};

class Yuv422ToRgbTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Yuv422ToRgbTest, StaysWithinRoundingOfLibswscalesAccurateConversion) {
  const ConversionCase c = GetParam();
  constexpr int kWidth = 352, kHeight = 48;
  Planes planes = MakePlanes(c.bits, kWidth, kHeight);
  const AvPictureRef source = PlanarPicture(planes);

  std::vector<uint8_t> ours(static_cast<size_t>(kWidth) * kHeight * c.pixelBytes);
  CAvPictureConverter converter(AvRounding::Fast);
  ASSERT_EQ(converter.Convert(source, AvPackedPicture(ours.data(), kWidth * c.pixelBytes, kWidth, kHeight, c.format),
                              c.matrix),
            0);

  std::vector<uint8_t> reference(ours.size());
  SwsContext* scaler = sws_getContext(kWidth, kHeight, source.format, kWidth, kHeight, c.format,
                                      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                                      nullptr, nullptr, nullptr);
  ASSERT_NE(scaler, nullptr);
  const int* coefficients = sws_getCoefficients(c.matrix == AvColourMatrix::Bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  ASSERT_GE(sws_setColorspaceDetails(scaler, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16), 0);
  uint8_t* out[4] = {reference.data()};
  const int outStrides[4] = {kWidth * c.pixelBytes};
  ASSERT_EQ(sws_scale(scaler, planes.data, planes.strides, 0, kHeight, out, outStrides), kHeight);
  sws_freeContext(scaler);

  // libswscale diffuses its rounding error from 10 bits, so the two differ by one step in many pixels there.
  EXPECT_GE(Psnr(ours, reference, c.pixelBytes), 45.0);
  if (c.pixelBytes == 4) {
    for (size_t i = 3; i < ours.size(); i += 4) ASSERT_EQ(ours[i], 255) << "pixel " << i / 4;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Yuv422ToRgbTest,
    ::testing::Values(ConversionCase{8, AV_PIX_FMT_BGRA, 4, AvColourMatrix::Bt709},
                      ConversionCase{10, AV_PIX_FMT_BGRA, 4, AvColourMatrix::Bt709},
                      ConversionCase{8, AV_PIX_FMT_RGB24, 3, AvColourMatrix::Bt709},
                      ConversionCase{10, AV_PIX_FMT_RGB24, 3, AvColourMatrix::Bt709},
                      ConversionCase{10, AV_PIX_FMT_BGR24, 3, AvColourMatrix::Bt601},
                      ConversionCase{8, AV_PIX_FMT_BGR24, 3, AvColourMatrix::Bt601}),
    [](const auto& info) {
      return std::to_string(info.param.bits) + "bit" + (info.param.pixelBytes == 4 ? "Bgra" : "") +
             (info.param.format == AV_PIX_FMT_RGB24 ? "Rgb24" : info.param.format == AV_PIX_FMT_BGR24 ? "Bgr24" : "") +
             (info.param.matrix == AvColourMatrix::Bt709 ? "709" : "601");
    });

// Every variant this processor runs writes the generic kernel's bytes, and not a byte past the row.
TEST(Yuv422Kernels, EveryVariantWritesTheGenericBytes) {
  using namespace av_yuv422;
  const Yuv422Kernels* variants[4] = {};
  const int count = Yuv422KernelVariants(variants, 4);
  ASSERT_GE(count, 1);
  ASSERT_EQ(variants[0], &kYuv422Generic);
  const Yuv422Matrix matrix{76309, 1836, 218, 546, 2163};
  constexpr uint8_t kGuard = 0xCD;
  for (int bits : {8, 10}) {
    for (int width : {2, 4, 30, 32, 34, 1922}) {
      Planes planes = MakePlanes(bits, width, 2);
      for (AvPackedRgb layout : {AvPackedRgb::Bgra, AvPackedRgb::Rgb24, AvPackedRgb::Bgr24}) {
        const size_t rowBytes = static_cast<size_t>(width) * (layout == AvPackedRgb::Bgra ? 4 : 3);
        std::vector<uint8_t> expected;
        for (int v = 0; v < count; ++v) {
          SCOPED_TRACE(std::string(variants[v]->name) + " " + std::to_string(bits) + " bits, width " +
                       std::to_string(width) + ", layout " + std::to_string(static_cast<int>(layout)));
          std::vector<uint8_t> out(rowBytes + 64, kGuard);
          std::vector<int32_t> padded(width / 2 + 4);
          std::vector<int16_t> u(width), w(width);
          Yuv422Scratch scratch{padded.data(), u.data(), w.data()};
          const Yuv422Row row{planes.data[0] + planes.strides[0], planes.data[1] + planes.strides[1],
                              planes.data[2] + planes.strides[2], out.data(), width};
          (bits == 8 ? variants[v]->eightBit : variants[v]->tenBit)(row, matrix, layout, scratch);
          for (size_t i = rowBytes; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << "byte " << i;
          out.resize(rowBytes);
          if (v == 0)
            expected = out;
          else
            EXPECT_EQ(out, expected);
        }
      }
    }
  }
}

}  // namespace
