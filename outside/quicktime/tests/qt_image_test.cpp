#include "quicktime/quicktime.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(ImageDescription, HasQuickTimesPackedLayout) {
  EXPECT_EQ(sizeof(ImageDescription), 86u);
  EXPECT_EQ(offsetof(ImageDescription, cType), 4u);
  EXPECT_EQ(offsetof(ImageDescription, vendor), 20u);
  EXPECT_EQ(offsetof(ImageDescription, width), 32u);
  EXPECT_EQ(offsetof(ImageDescription, hRes), 36u);
  EXPECT_EQ(offsetof(ImageDescription, frameCount), 48u);
  EXPECT_EQ(offsetof(ImageDescription, name), 50u);
  EXPECT_EQ(offsetof(ImageDescription, depth), 82u);
  EXPECT_EQ(offsetof(ImageDescription, clutID), 84u);
}

TEST(RectMatrix, ScalesAndTranslatesOneRectangleOntoAnother) {
  MatrixRecord m;
  const Rect frame{0, 0, 1080, 1440};
  RectMatrix(&m, &frame, &frame);
  const MatrixRecord identity{{{fixed1, 0, 0}, {0, fixed1, 0}, {0, 0, fract1}}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m.matrix[r][c], identity.matrix[r][c]) << r << c;

  const Rect from{10, 20, 110, 220};   // 200 x 100 at (20, 10)
  const Rect to{0, 40, 50, 640};       // 600 x 50 at (40, 0)
  RectMatrix(&m, &from, &to);
  EXPECT_EQ(m.matrix[0][0], 3 * fixed1);
  EXPECT_EQ(m.matrix[1][1], fixed1 / 2);
  EXPECT_EQ(m.matrix[2][0], (40 - 20 * 3) * fixed1);   // x' = 3x - 20
  EXPECT_EQ(m.matrix[2][1], -5 * fixed1);              // y' = y/2 - 5
  EXPECT_EQ(m.matrix[2][2], fract1);
}

TEST(Handles, HoldTheirSizeAndStartClearedWhenAsked) {
  Handle h = NewHandleClear(86);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(*h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 86);
  for (int i = 0; i < 86; ++i) EXPECT_EQ((*h)[i], 0);
  DisposeHandle(h);
  EXPECT_EQ(NewHandle(-1), nullptr);
  DisposeHandle(nullptr);
}

TEST(GWorld, Is24BitRgbWithRowsOfWidthTimesThree) {
  GWorldPtr world = nullptr;
  const Rect bounds{0, 0, 1080, 1920};
  ASSERT_EQ(QTNewGWorld(&world, k24RGBPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
  PixMapHandle pixMap = GetGWorldPixMap(world);
  EXPECT_TRUE(LockPixels(pixMap));
  EXPECT_EQ(GetPixRowBytes(pixMap), 1920 * 3);
  auto* pixels = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pixMap));
  ASSERT_NE(pixels, nullptr);
  pixels[1920 * 3 * 1080 - 1] = 7;   // the last byte is the picture's
  DisposeGWorld(world);

  const Rect empty{0, 0, 0, 1920};
  EXPECT_EQ(QTNewGWorld(&world, k24RGBPixelFormat, &empty, nullptr, nullptr, 0), paramErr);
  EXPECT_EQ(world, nullptr);
  EXPECT_EQ(QTNewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), unimpErr);
  EXPECT_EQ(QTNewGWorld(nullptr, k24RGBPixelFormat, &bounds, nullptr, nullptr, 0), paramErr);
}

TEST(Startup, AnswersNoError) {
  EXPECT_EQ(InitializeQTML(0), noErr);
  EXPECT_EQ(EnterMovies(), noErr);
  ExitMovies();
  TerminateQTML();
}

}  // namespace
