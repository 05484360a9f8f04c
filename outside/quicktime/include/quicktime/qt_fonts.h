// The text metrics a track height is measured with (QuickDraw's current font of this thread). This layer
// draws no text: the metrics are those of a font whose ascent is its size and whose descent is a quarter of
// it, rounded up; size 0 means 12 points.
#pragma once

#include <cstdint>

struct FontInfo {
  int16_t ascent;
  int16_t descent;
  int16_t widMax;
  int16_t leading;
};

void TextFont(int16_t font);
void TextFace(int16_t face);
void TextSize(int16_t size);
void GetFontInfo(FontInfo* info);
