#include "libav/av_picture.h"

#include "av_yuv422.h"

#include <algorithm>
#include <cmath>
#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

AvColourMatrix AvMatrixForRaster(int width, int height) {
  return (width >= 1280 || height >= 720) ? AvColourMatrix::Bt709 : AvColourMatrix::Bt601;
}

AvPictureRef AvPackedPicture(const void* data, int stride, int width, int height, AVPixelFormat format) {
  AvPictureRef picture;
  picture.planes[0] = static_cast<uint8_t*>(const_cast<void*>(data));
  picture.strides[0] = stride;
  picture.width = width;
  picture.height = height;
  picture.format = format;
  return picture;
}

AvPictureRef AvFramePicture(const AVFrame* frame) {
  AvPictureRef picture;
  for (int i = 0; i < 4; ++i) {
    picture.planes[i] = frame->data[i];
    picture.strides[i] = frame->linesize[i];
  }
  picture.width = frame->width;
  picture.height = frame->height;
  picture.format = static_cast<AVPixelFormat>(frame->format);
  return picture;
}

namespace {

using av_yuv422::Yuv422Kernels;
using av_yuv422::Yuv422Matrix;

// The fastest kernels this processor runs.
const Yuv422Kernels& BestYuv422Kernels() {
  static const Yuv422Kernels* best = [] {
    const Yuv422Kernels* variants[4] = {};
    const int count = av_yuv422::Yuv422KernelVariants(variants, 4);
    return variants[count - 1];
  }();
  return *best;
}

// Studio range: luma 219 and chroma 224 steps of 8-bit code (4 times as many at 10 bits) span full range.
Yuv422Matrix MatrixFor(AvColourMatrix matrix, int bits) {
  const double kr = matrix == AvColourMatrix::Bt709 ? 0.2126 : 0.299;
  const double kb = matrix == AvColourMatrix::Bt709 ? 0.0722 : 0.114;
  const double chroma = 255.0 / 224.0 * 65536.0 / 64.0;   // chroma comes in 1/64 of an 8-bit code
  const double kg = 1.0 - kr - kb;
  Yuv422Matrix m;
  m.luma = static_cast<int32_t>(std::lround(255.0 / (219 << (bits - 8)) * 65536.0));
  m.redV = static_cast<int32_t>(std::lround(2.0 * (1.0 - kr) * chroma));
  m.greenU = static_cast<int32_t>(std::lround(2.0 * (1.0 - kb) * kb / kg * chroma));
  m.greenV = static_cast<int32_t>(std::lround(2.0 * (1.0 - kr) * kr / kg * chroma));
  m.blueU = static_cast<int32_t>(std::lround(2.0 * (1.0 - kb) * chroma));
  return m;
}

}  // namespace

CAvPictureConverter::~CAvPictureConverter() {
  sws_freeContext(m_scaler);
}

SwsContext* CAvPictureConverter::NewScaler(const AvPictureRef& source, const AvPictureRef& destination) const {
  // Full chroma on both sides: 4:2:2 is interpolated up to RGB and filtered down from it, not repeated or
  // dropped per pixel.
  const int rounding = m_rounding == AvRounding::Accurate ? SWS_ACCURATE_RND : 0;
  const int flags = SWS_BICUBIC | rounding | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
  return sws_getContext(source.width, source.height, source.format, destination.width, destination.height,
                        destination.format, flags, nullptr, nullptr, nullptr);
}

bool CAvPictureConverter::ConvertYuv422ToRgb(const AvPictureRef& source, const AvPictureRef& destination,
                                             AvColourMatrix matrix) {
  const int bits = source.format == AV_PIX_FMT_YUV422P ? 8 : source.format == AV_PIX_FMT_YUV422P10 ? 10 : 0;
  AvPackedRgb layout;
  int pixelBytes;
  switch (destination.format) {
    case AV_PIX_FMT_BGRA:
      layout = AvPackedRgb::Bgra;
      pixelBytes = 4;
      break;
    case AV_PIX_FMT_RGB24:
      layout = AvPackedRgb::Rgb24;
      pixelBytes = 3;
      break;
    case AV_PIX_FMT_BGR24:
      layout = AvPackedRgb::Bgr24;
      pixelBytes = 3;
      break;
    default:
      return false;
  }
  const int width = source.width;
  if (bits == 0 || width != destination.width || source.height != destination.height || width % 2 != 0 ||
      destination.strides[0] < width * pixelBytes)
    return false;
  const size_t pairs = static_cast<size_t>(width / 2);
  m_paddedChroma.resize(pairs + 4);
  m_blueRow.resize(static_cast<size_t>(width));
  m_redRow.resize(static_cast<size_t>(width));
  av_yuv422::Yuv422Scratch scratch{m_paddedChroma.data(), m_blueRow.data(), m_redRow.data(), nullptr, nullptr};
  const Yuv422Matrix coefficients = MatrixFor(matrix, bits);
  const Yuv422Kernels& kernels = BestYuv422Kernels();
  const av_yuv422::Yuv422RowKernel kernel = bits == 8 ? kernels.eightBit : kernels.tenBit;
  for (int r = 0; r < source.height; ++r) {
    const av_yuv422::Yuv422Row row{source.planes[0] + static_cast<ptrdiff_t>(r) * source.strides[0],
                                   source.planes[1] + static_cast<ptrdiff_t>(r) * source.strides[1],
                                   source.planes[2] + static_cast<ptrdiff_t>(r) * source.strides[2],
                                   destination.planes[0] + static_cast<ptrdiff_t>(r) * destination.strides[0],
                                   width};
    kernel(row, coefficients, layout, scratch);
  }
  return true;
}

bool CAvPictureConverter::UpscaleYuv422ToYuyv(const AvPictureRef& source, const AvPictureRef& destination) {
  if (source.format != AV_PIX_FMT_YUV422P || destination.format != AV_PIX_FMT_YUYV422 ||
      source.height != destination.height || destination.strides[0] < destination.width * 2)
    return false;
  // Whole groups of chroma samples on both sides.
  const int width = source.width, outWidth = destination.width;
  av_yuv422::Yuv422Upscale upscale;
  av_yuv422::Yuv422YuyvKernel kernel = nullptr;
  const Yuv422Kernels& kernels = BestYuv422Kernels();
  if (outWidth * 2 == width * 3 && width % 4 == 0 && outWidth % 6 == 0) {
    av_yuv422::MakeYuv422Upscale(3, 2, &upscale);
    kernel = kernels.yuyvThreeHalves;
  } else if (outWidth * 3 == width * 4 && width % 6 == 0 && outWidth % 8 == 0) {
    av_yuv422::MakeYuv422Upscale(4, 3, &upscale);
    kernel = kernels.yuyvFourThirds;
  } else {
    return false;
  }
  m_sourceRow.resize(static_cast<size_t>(av_yuv422::UpscaleSourceBytes(width)));
  m_scaledRows.resize(static_cast<size_t>(outWidth) * 2);
  av_yuv422::Yuv422Scratch scratch{nullptr, nullptr, nullptr, m_sourceRow.data(), m_scaledRows.data()};
  for (int r = 0; r < source.height; ++r) {
    const av_yuv422::Yuv422YuyvRow row{source.planes[0] + static_cast<ptrdiff_t>(r) * source.strides[0],
                                       source.planes[1] + static_cast<ptrdiff_t>(r) * source.strides[1],
                                       source.planes[2] + static_cast<ptrdiff_t>(r) * source.strides[2],
                                       destination.planes[0] + static_cast<ptrdiff_t>(r) * destination.strides[0],
                                       width, outWidth};
    kernel(row, upscale, scratch);
  }
  return true;
}

int CAvPictureConverter::Convert(const AvPictureRef& source, const AvPictureRef& destination,
                                 AvColourMatrix matrix) {
  if (source.width <= 0 || source.height <= 0 || destination.width <= 0 || destination.height <= 0)
    return AVERROR(EINVAL);
  if (ConvertYuv422ToRgb(source, destination, matrix) || UpscaleYuv422ToYuyv(source, destination)) return 0;
  const int key[7] = {source.width, source.height,      source.format,      destination.width,
                      destination.height, destination.format, static_cast<int>(matrix)};
  if (!m_scaler || !std::equal(key, key + 7, m_key)) {
    sws_freeContext(m_scaler);
    m_scaler = NewScaler(source, destination);
    if (!m_scaler) return AVERROR(EINVAL);
    const int* coefficients = sws_getCoefficients(matrix == AvColourMatrix::Bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // Range 0 is studio range; swscale ignores the range of an RGB side.
    if (sws_setColorspaceDetails(m_scaler, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16) < 0) {
      sws_freeContext(m_scaler);
      m_scaler = nullptr;
      return AVERROR(EINVAL);
    }
    std::copy(key, key + 7, m_key);
  }
  const int rows = sws_scale(m_scaler, source.planes, source.strides, 0, source.height, destination.planes,
                             destination.strides);
  return rows == destination.height ? 0 : AVERROR_EXTERNAL;
}
