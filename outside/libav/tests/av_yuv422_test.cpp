// The layer's own conversions of planar 4:2:2, to RGB and widened into YUYV: against libswscale's accurate
// results for the same pictures, and each processor variant of their row kernels against the generic one.
#include "av_yuv422.h"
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

// libswscale's accurate bicubic conversion of the planes into a packed picture.
std::vector<uint8_t> Reference(Planes& planes, AVPixelFormat format, int outWidth, int pixelBytes,
                               AvColourMatrix matrix) {
  const AVPixelFormat in = planes.bits == 8 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV422P10;
  std::vector<uint8_t> out(static_cast<size_t>(outWidth) * planes.height * pixelBytes);
  SwsContext* scaler = sws_getContext(planes.width, planes.height, in, outWidth, planes.height, format,
                                      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                                      nullptr, nullptr, nullptr);
  if (!scaler) return {};
  const int* coefficients = sws_getCoefficients(matrix == AvColourMatrix::Bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  sws_setColorspaceDetails(scaler, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16);
  uint8_t* planesOut[4] = {out.data()};
  const int strides[4] = {outWidth * pixelBytes};
  const int rows = sws_scale(scaler, planes.data, planes.strides, 0, planes.height, planesOut, strides);
  sws_freeContext(scaler);
  return rows == planes.height ? out : std::vector<uint8_t>{};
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

  const std::vector<uint8_t> reference = Reference(planes, c.format, kWidth, c.pixelBytes, c.matrix);
  ASSERT_EQ(reference.size(), ours.size());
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

// The coded widths of DVCPRO HD widened to its rasters, as the DV codec layer hands its pictures over.
TEST(Yuv422ToYuyv, WideningByThreeHalvesAndFourThirdsStaysWithinRoundingOfLibswscale) {
  struct Case {
    int width, outWidth;
  };
  for (const Case& c : {Case{1280, 1920}, Case{1440, 1920}, Case{960, 1280}}) {
    SCOPED_TRACE(std::to_string(c.width) + " to " + std::to_string(c.outWidth));
    Planes planes = MakePlanes(8, c.width, 16);
    std::vector<uint8_t> ours(static_cast<size_t>(c.outWidth) * planes.height * 2);
    CAvPictureConverter converter(AvRounding::Fast);
    ASSERT_EQ(converter.Convert(PlanarPicture(planes),
                                AvPackedPicture(ours.data(), c.outWidth * 2, c.outWidth, planes.height,
                                                AV_PIX_FMT_YUYV422),
                                AvColourMatrix::Bt709),
              0);
    const std::vector<uint8_t> reference =
        Reference(planes, AV_PIX_FMT_YUYV422, c.outWidth, 2, AvColourMatrix::Bt709);
    ASSERT_EQ(reference.size(), ours.size());
    EXPECT_GE(Psnr(ours, reference, 4), 55.0);
  }
}

TEST(Yuv422Upscale, PhasesTakeTheirFourNearestSamplesAndKeepTheLevel) {
  using namespace av_yuv422;
  Yuv422Upscale upscale;
  EXPECT_FALSE(MakeYuv422Upscale(2, 1, &upscale));
  ASSERT_TRUE(MakeYuv422Upscale(3, 2, &upscale));
  EXPECT_EQ(upscale.first[0], -2);   // centre at -1/6
  EXPECT_EQ(upscale.first[1], -1);   // 1/2
  EXPECT_EQ(upscale.first[2], 0);    // 7/6
  ASSERT_TRUE(MakeYuv422Upscale(4, 3, &upscale));
  EXPECT_EQ(upscale.first[0], -2);   // -1/8
  EXPECT_EQ(upscale.first[3], 1);    // 17/8
  for (const auto& taps : upscale.taps) EXPECT_EQ(taps[0] + taps[1] + taps[2] + taps[3], 16384);
}

// Every variant this processor runs writes the generic kernel's bytes, and not a byte past the row.
// Row `row` of every plane as noise over every code of the sample type, studio range or not, which a conversion
// must clamp.
void NoiseOverTheWholeRange(Planes& planes, int row) {
  uint32_t noise = 99;
  for (int plane = 0; plane < 3; ++plane) {
    uint8_t* samples = planes.bytes[plane].data() + static_cast<size_t>(row) * planes.strides[plane];
    for (int x = 0; x < (plane == 0 ? planes.width : planes.width / 2); ++x) {
      noise = noise * 1103515245u + 12345u;
      const int sample = static_cast<int>((noise >> 16) % (1u << planes.bits));
      if (planes.bits == 8)
        samples[x] = static_cast<uint8_t>(sample);
      else
        std::memcpy(samples + 2 * x, &sample, 2);
    }
  }
}

TEST(Yuv422Kernels, EveryVariantWritesTheGenericBytes) {
  using namespace av_yuv422;
  const Yuv422Kernels* variants[4] = {};
  const int count = Yuv422KernelVariants(variants, 4);
  ASSERT_GE(count, 1);
  ASSERT_EQ(variants[0], &kYuv422Generic);
  const Yuv422Matrix matrix{76309, 1836, 218, 546, 2163};
  constexpr uint8_t kGuard = 0xCD;
  for (int bits : {8, 10}) {
    for (int width : {2, 4, 30, 32, 34, 64, 1922})
      for (bool fullRange : {false, true}) {
        Planes planes = MakePlanes(bits, width, 2);
        if (fullRange) NoiseOverTheWholeRange(planes, 1);
        for (AvPackedRgb layout : {AvPackedRgb::Bgra, AvPackedRgb::Rgb24, AvPackedRgb::Bgr24}) {
          const size_t rowBytes = static_cast<size_t>(width) * (layout == AvPackedRgb::Bgra ? 4 : 3);
          std::vector<uint8_t> expected;
          for (int v = 0; v < count; ++v) {
            SCOPED_TRACE(std::string(variants[v]->name) + " " + std::to_string(bits) + " bits, width " +
                         std::to_string(width) + ", layout " + std::to_string(static_cast<int>(layout)));
            std::vector<uint8_t> out(rowBytes + 64, kGuard);
            std::vector<int32_t> padded(width / 2 + 4);
            std::vector<int16_t> u(width), w(width);
            Yuv422Scratch scratch{padded.data(), u.data(), w.data(), nullptr, nullptr};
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
  struct Widening {
    int P, Q;
    int width;
  };
  // Widths with whole vector steps and tails of every plane, and ones too short for a vector step.
  for (const Widening& w : {Widening{3, 2, 4}, Widening{3, 2, 52}, Widening{3, 2, 1280}, Widening{4, 3, 6},
                            Widening{4, 3, 78}, Widening{4, 3, 1440}}) {
    Planes planes = MakePlanes(8, w.width, 2);
    const int outWidth = w.width * w.P / w.Q;
    Yuv422Upscale upscale;
    ASSERT_TRUE(MakeYuv422Upscale(w.P, w.Q, &upscale));
    std::vector<uint8_t> expected;
    for (int v = 0; v < count; ++v) {
      SCOPED_TRACE(std::string(variants[v]->name) + " widening " + std::to_string(w.width));
      std::vector<uint8_t> out(static_cast<size_t>(outWidth) * 2 + 64, kGuard);
      std::vector<uint8_t> source(UpscaleSourceBytes(w.width));
      std::vector<uint8_t> scaled(static_cast<size_t>(outWidth) * 2);
      Yuv422Scratch scratch{nullptr, nullptr, nullptr, source.data(), scaled.data()};
      const Yuv422YuyvRow row{planes.data[0], planes.data[1], planes.data[2], out.data(), w.width, outWidth};
      (w.P == 3 ? variants[v]->yuyvThreeHalves : variants[v]->yuyvFourThirds)(row, upscale, scratch);
      for (size_t i = static_cast<size_t>(outWidth) * 2; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << i;
      out.resize(static_cast<size_t>(outWidth) * 2);
      if (v == 0)
        expected = out;
      else
        EXPECT_EQ(out, expected);
    }
  }
}

}  // namespace
