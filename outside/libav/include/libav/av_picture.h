// Picture conversion between the layers' packed pictures and libavcodec's planar ones.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <vector>

struct SwsContext;

// The YUV side is always studio range; HD rasters use BT.709, SD rasters BT.601, in both directions.
enum class AvColourMatrix { Bt601, Bt709 };
AvColourMatrix AvMatrixForRaster(int width, int height);

// Planes, row steps in bytes, size and format of a picture. A source picture is only read.
struct AvPictureRef {
  uint8_t* planes[4] = {};
  int strides[4] = {};
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
};
AvPictureRef AvPackedPicture(const void* data, int stride, int width, int height, AVPixelFormat format);
AvPictureRef AvFramePicture(const AVFrame* frame);

// How closely libswscale rounds: Accurate for pictures that are coded again, Fast for decoded pictures on
// their way out, where a rounding step more is worth twice the speed.
enum class AvRounding { Accurate, Fast };

// Converts and scales with libswscale. The scaler is kept while shapes and matrix stay the same, so a stream
// of equal frames sets it up once. Two shapes the decode layers need most are done by the layer's own code
// instead, within rounding of libswscale's accurate results: studio-range planar 4:2:2 to packed RGB of the same
// size, and 8-bit planar 4:2:2 to packed YUYV 3/2 or 4/3 times as wide.
class CAvPictureConverter {
 public:
  CAvPictureConverter() = default;
  explicit CAvPictureConverter(AvRounding rounding) : m_rounding(rounding) {}
  CAvPictureConverter(const CAvPictureConverter&) = delete;
  CAvPictureConverter& operator=(const CAvPictureConverter&) = delete;
  ~CAvPictureConverter();

  // 0 or a negative AVERROR.
  int Convert(const AvPictureRef& source, const AvPictureRef& destination, AvColourMatrix matrix);

 private:
  // False when the shapes are not ones they convert.
  bool ConvertYuv422ToRgb(const AvPictureRef& source, const AvPictureRef& destination, AvColourMatrix matrix);
  bool UpscaleYuv422ToYuyv(const AvPictureRef& source, const AvPictureRef& destination);

  // The scaler for the shapes in m_key; null when libswscale refuses them.
  SwsContext* NewScaler(const AvPictureRef& source, const AvPictureRef& destination) const;

  AvRounding m_rounding = AvRounding::Accurate;
  SwsContext* m_scaler = nullptr;
  int m_key[7] = {};
  std::vector<int32_t> m_paddedChroma;
  std::vector<int16_t> m_blueRow;
  std::vector<int16_t> m_redRow;
  std::vector<uint8_t> m_sourceRow;
  std::vector<uint8_t> m_scaledRows;
};
