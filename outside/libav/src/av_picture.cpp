#include "libav/av_picture.h"

#include <algorithm>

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

CAvPictureConverter::~CAvPictureConverter() { sws_freeContext(m_scaler); }

int CAvPictureConverter::Convert(const AvPictureRef& source, const AvPictureRef& destination,
                                 AvColourMatrix matrix) {
  if (source.width <= 0 || source.height <= 0 || destination.width <= 0 || destination.height <= 0)
    return AVERROR(EINVAL);
  const int key[7] = {source.width, source.height,      source.format,      destination.width,
                      destination.height, destination.format, static_cast<int>(matrix)};
  if (!m_scaler || !std::equal(key, key + 7, m_key)) {
    sws_freeContext(m_scaler);
    // Full chroma on both sides: 4:2:2 is interpolated up to RGB and filtered down from it, not repeated or
    // dropped per pixel.
    m_scaler = sws_getContext(source.width, source.height, source.format, destination.width, destination.height,
                              destination.format,
                              SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
                              nullptr, nullptr);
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
