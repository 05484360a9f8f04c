#include "quicktime/qt_image.h"

namespace {

// a / b in 16.16 fixed point.
Fixed FixedRatio(int32_t a, int32_t b) { return static_cast<Fixed>((int64_t{a} << 16) / b); }

}  // namespace

void RectMatrix(MatrixRecord* m, const Rect* srcRect, const Rect* dstRect) {
  if (!m || !srcRect || !dstRect) return;
  *m = MatrixRecord{};
  const int32_t srcWidth = int32_t{srcRect->right} - srcRect->left;
  const int32_t srcHeight = int32_t{srcRect->bottom} - srcRect->top;
  const int32_t dstWidth = int32_t{dstRect->right} - dstRect->left;
  const int32_t dstHeight = int32_t{dstRect->bottom} - dstRect->top;
  // An empty source rectangle has no scale to map: that axis keeps 1.
  const Fixed sx = srcWidth > 0 ? FixedRatio(dstWidth, srcWidth) : fixed1;
  const Fixed sy = srcHeight > 0 ? FixedRatio(dstHeight, srcHeight) : fixed1;
  m->matrix[0][0] = sx;
  m->matrix[1][1] = sy;
  m->matrix[2][0] = static_cast<Fixed>((int64_t{dstRect->left} << 16) - int64_t{srcRect->left} * sx);
  m->matrix[2][1] = static_cast<Fixed>((int64_t{dstRect->top} << 16) - int64_t{srcRect->top} * sy);
  m->matrix[2][2] = fract1;
}
