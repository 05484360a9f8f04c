#include "quicktime/qt_fonts.h"

namespace {

// QuickDraw's current text settings are the thread's.
thread_local int16_t t_textSize = 0;

}  // namespace

void TextFont(int16_t) {}

void TextFace(int16_t) {}

void TextSize(int16_t size) { t_textSize = size; }

void GetFontInfo(FontInfo* info) {
  if (!info) return;
  const int16_t size = t_textSize > 0 ? t_textSize : 12;
  info->ascent = size;
  info->descent = static_cast<int16_t>((size + 3) / 4);
  info->widMax = size;
  info->leading = 0;
}
