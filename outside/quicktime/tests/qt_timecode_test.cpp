#include "quicktime/quicktime.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

TimeCodeDef Definition(int32_t flags, uint8_t fps) { return TimeCodeDef{flags, fps * 100, 100, fps, 0}; }

struct FrameCase {
  const char* name;
  int32_t flags;
  uint8_t fps;
  TimeCodeTime time;
  int32_t frame;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class TimecodeFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(TimecodeFrameTest, ConvertsBothWays) {
  const FrameCase& c = GetParam();
  const TimeCodeDef def = Definition(c.flags, c.fps);
  TimeCodeRecord record{c.time};
  int32_t frame = -1;
  ASSERT_EQ(TCTimeCodeToFrameNumber(nullptr, &def, &record, &frame), noErr);
  EXPECT_EQ(frame, c.frame);
  TimeCodeRecord back{};
  ASSERT_EQ(TCFrameNumberToTimeCode(nullptr, c.frame, &def, &back), noErr);
  EXPECT_EQ(back.t.hours, c.time.hours);
  EXPECT_EQ(back.t.minutes, c.time.minutes);
  EXPECT_EQ(back.t.seconds, c.time.seconds);
  EXPECT_EQ(back.t.frames, c.time.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Timecodes, TimecodeFrameTest,
    ::testing::Values(FrameCase{"NonDrop25", tc24HourMax, 25, {10, 0, 0, 0}, 900000},
                      FrameCase{"NonDrop30", tc24HourMax, 30, {0, 1, 0, 0}, 1800},
                      FrameCase{"DropFirstMinute", tcDropFrame | tc24HourMax, 30, {0, 0, 59, 29}, 1799},
                      FrameCase{"DropSkipsTwoAtTheMinute", tcDropFrame | tc24HourMax, 30, {0, 1, 0, 2}, 1800},
                      FrameCase{"DropKeepsTheTenthMinute", tcDropFrame | tc24HourMax, 30, {0, 10, 0, 0}, 17982},
                      FrameCase{"DropOneHour", tcDropFrame | tc24HourMax, 30, {1, 0, 0, 0}, 107892},
                      FrameCase{"DropLastFrameOfTheDay", tcDropFrame | tc24HourMax, 30, {23, 59, 59, 29}, 2589407},
                      FrameCase{"Drop60SkipsFour", tcDropFrame, 60, {0, 1, 0, 4}, 3600},
                      FrameCase{"Negative", tcNegTimesOK, 25, {0x80 | 1, 0, 0, 0}, -90000}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(Timecode, RefusesTimecodesThatDoNotExist) {
  const TimeCodeDef drop = Definition(tcDropFrame | tc24HourMax, 30);
  const TimeCodeDef plain = Definition(tc24HourMax, 25);
  int32_t frame = 0;
  const TimeCodeRecord skipped{{0, 1, 0, 1}};
  EXPECT_EQ(TCTimeCodeToFrameNumber(nullptr, &drop, &skipped, &frame), paramErr);
  const TimeCodeRecord tooManyFrames{{0, 0, 0, 25}};
  EXPECT_EQ(TCTimeCodeToFrameNumber(nullptr, &plain, &tooManyFrames, &frame), paramErr);
  const TimeCodeRecord day{{24, 0, 0, 0}};
  EXPECT_EQ(TCTimeCodeToFrameNumber(nullptr, &plain, &day, &frame), paramErr);
  const TimeCodeRecord negative{{0x81, 0, 0, 0}};
  EXPECT_EQ(TCTimeCodeToFrameNumber(nullptr, &plain, &negative, &frame), paramErr);
  const TimeCodeDef noFrames = Definition(0, 0);
  const TimeCodeRecord zero{{0, 0, 0, 0}};
  EXPECT_EQ(TCTimeCodeToFrameNumber(nullptr, &noFrames, &zero, &frame), paramErr);
}

TEST(Timecode, EveryDropFrameNumberOfAnHourComesBackUnchanged) {
  const TimeCodeDef drop = Definition(tcDropFrame | tc24HourMax, 30);
  for (int32_t frame = 0; frame < 107892; frame += 7) {
    TimeCodeRecord record{};
    ASSERT_EQ(TCFrameNumberToTimeCode(nullptr, frame, &drop, &record), noErr) << frame;
    int32_t back = -1;
    ASSERT_EQ(TCTimeCodeToFrameNumber(nullptr, &drop, &record, &back), noErr) << frame;
    ASSERT_EQ(back, frame);
  }
}

TEST(Timecode, CountersCountFramesPerTick) {
  const TimeCodeDef counter = Definition(tcCounter, 25);
  TimeCodeRecord record{};
  record.c = 4;
  int32_t frame = 0;
  ASSERT_EQ(TCTimeCodeToFrameNumber(nullptr, &counter, &record, &frame), noErr);
  EXPECT_EQ(frame, 100);
}

TEST(TimecodeHandler, KeepsDisplayOptionsAndFlagsOfTimecodeMediaOnly) {
  Movie movie = NewMovie(0);
  Track track = NewMovieTrack(movie, 720 << 16, 20 << 16, kNoVolume);
  Media media = NewTrackMedia(track, TimeCodeMediaType, 2500, nullptr, 0);
  MediaHandler handler = GetMediaHandler(media);
  TCTextOptions options{};
  ASSERT_EQ(TCGetDisplayOptions(handler, &options), noErr);
  EXPECT_EQ(options.txSize, 12);
  options.foreColor = {0, 0xFFFF, 0};
  ASSERT_EQ(TCSetDisplayOptions(handler, &options), noErr);
  ASSERT_EQ(TCSetTimeCodeFlags(handler, tcdfShowTimeCode, tcdfShowTimeCode), noErr);
  int32_t flags = 0;
  ASSERT_EQ(TCGetTimeCodeFlags(handler, &flags), noErr);
  EXPECT_EQ(flags, tcdfShowTimeCode);
  TCTextOptions read{};
  TCGetDisplayOptions(handler, &read);
  EXPECT_EQ(read.foreColor.green, 0xFFFF);
  EXPECT_EQ(CloseComponent(handler), paramErr);   // the media's own

  Track videoTrack = NewMovieTrack(movie, 0, 0, 0);
  Media video = NewTrackMedia(videoTrack, VideoMediaType, 2500, nullptr, 0);
  EXPECT_EQ(TCGetDisplayOptions(GetMediaHandler(video), &options), invalidHandler);
  DisposeMovie(movie);
}

TEST(Fonts, MeasureTheCurrentSize) {
  TextSize(12);
  FontInfo info{};
  GetFontInfo(&info);
  EXPECT_EQ(info.ascent + info.descent + 2, 17);
  TextSize(0);
  GetFontInfo(&info);
  EXPECT_EQ(info.ascent, 12);
}

}  // namespace
