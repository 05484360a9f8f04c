/*
 * Tests TimecodeConverter::Convert, which fills a TimecodeRecord from one input kind (text, frame
 * count, reference time, fields or BCD bytes) and derives the others. It also tests the
 * lower-level steps FramesToFields, FieldsToFrames, FramesToTime and TimeToFrames, along with
 * FormatText, Clear and Reset. Small wrappers build the typed input pointer that each kind
 * expects, because Convert takes that pointer untyped. Reference time runs at 10,000,000 units per
 * second, so one frame at 25 fps is 400000 units. The last tests compare drop-frame and non-drop
 * labels and counts with libavutil's timecode functions, and the drop-frame check covers every
 * frame of a whole day.
 */
#include "TimecodeConverter.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

namespace {

std::string Text(const TimecodeRecord& r) {
  return r.text ? std::string(r.text, r.text + std::u16string_view(r.text).size()) : "<none>";
}

// Each wrapper passes the address of its own typed argument, so the pointer is valid only during
// the call; the kind argument tells Convert which type it points at.
HRESULT ConvertText(TimecodeRecord* r, const char16_t* text, double rate, LONG drop = 0, LONG textKind = 0) {
  return TimecodeConverter::Convert(r, TimecodeInputText, rate, drop, text, textKind);
}

HRESULT ConvertFrames(TimecodeRecord* r, ULONG count, double rate, LONG drop, LONG textKind = 0) {
  return TimecodeConverter::Convert(r, TimecodeInputFrames, rate, drop, &count, textKind);
}

HRESULT ConvertTime(TimecodeRecord* r, LONGLONG time, double rate, LONG drop = 0) {
  return TimecodeConverter::Convert(r, TimecodeInputTime, rate, drop, &time);
}

// The input is a separate record; Convert reads only its hours, minutes, seconds and frames.
HRESULT ConvertFields(TimecodeRecord* r, ULONG h, ULONG m, ULONG s, ULONG f, double rate, LONG drop, LONG textKind = 0) {
  TimecodeRecord fields;
  fields.hours = h, fields.minutes = m, fields.seconds = s, fields.frames = f;
  return TimecodeConverter::Convert(r, TimecodeInputFields, rate, drop, &fields, textKind);
}

void ExpectFields(const TimecodeRecord& r, ULONG h, ULONG m, ULONG s, ULONG f) {
  EXPECT_EQ(r.hours, h);
  EXPECT_EQ(r.minutes, m);
  EXPECT_EQ(r.seconds, s);
  EXPECT_EQ(r.frames, f);
}

// One text input: the rate and drop flag passed in, then the rate, drop flag, fields and frame
// count the record must hold afterwards.
struct TextCase {
  const char16_t* text;
  double rate;
  LONG drop;
  double expectRate;
  LONG expectDrop;
  ULONG h, m, s, f;
  ULONG frameCount;
};

TEST(TimecodeConverter, TextInputs) {
  // Worked rows: "00:00:01.5@25" is 1 s plus 0.5 × 25 = 12.5 frames, kept as 12, so the count is
  // 25 + 12 = 37. "01:00:00;00" is 108000 nominal frames less 2 labels dropped in each of 54
  // minutes, so 108000 − 108 = 107892.
  const TextCase cases[] = {
      // Drop-frame text forces 29.97 whatever the caller's rate.
      {u"01:00:00;00", 25.0, 0, 29.97, 1, 1, 0, 0, 0, 107892},
      {u"00:01:00;02", 29.97, 1, 29.97, 1, 0, 1, 0, 2, 1800},
      // Seconds form: the fraction of a second becomes frames at the rate after the at sign.
      {u"00:00:01.5@25", 29.97, 1, 25.0, 0, 0, 0, 1, 12, 37},
      {u"00:00:10:00@25", 29.97, 0, 25.0, 0, 0, 0, 10, 0, 250},
      // A rate after drop-frame text is ignored.
      {u"00:00:10;00@25", 29.97, 0, 29.97, 1, 0, 0, 10, 0, 300},
      // A clock text without ";" is not drop-frame even when the caller says so.
      {u"00:01:00:00", 30.0, 1, 29.97, 0, 0, 1, 0, 0, 1800},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::u16string_view(c.text).size()));
    TimecodeRecord r;
    ASSERT_EQ(ConvertText(&r, c.text, c.rate, c.drop), S_OK);
    EXPECT_DOUBLE_EQ(r.frameRate, c.expectRate);
    // The nominal rate is the rate rounded up, so 29.97 gives 30 and 25.0 stays 25.
    EXPECT_EQ(r.nominalRate, ULONG(std::ceil(c.expectRate)));
    EXPECT_EQ(r.dropFrame, c.expectDrop);
    ExpectFields(r, c.h, c.m, c.s, c.f);
    EXPECT_EQ(r.frameCount, c.frameCount);
  }
}

// At 29.97 fps, 107892 frames last 107892 / 29.97 = 3600 s, which is 36000000000 units at
// 10,000,000 per second. bcd[3] holds the hours digits.
TEST(TimecodeConverter, OneHourDropFrameIsExactlyAnHourOfTime) {
  TimecodeRecord r;
  ASSERT_EQ(ConvertText(&r, u"01:00:00;00", 25.0), S_OK);
  EXPECT_EQ(r.referenceTime, 36000000000LL);
  EXPECT_EQ(r.bcd[3], 0x01);
}

// The digits are read as reference-time units. 31 frames at 25 fps is 1 second and 6 frames, which
// gives the formatted label.
TEST(TimecodeConverter, BareNumberIsReferenceTimeAndIsFormattedAgain) {
  TimecodeRecord r;
  ASSERT_EQ(ConvertText(&r, u"12345678", 25.0), S_OK);
  EXPECT_EQ(r.referenceTime, 12345678);
  EXPECT_EQ(r.frameCount, 31u);   // 30.86 frames round to 31
  EXPECT_EQ(Text(r), "00:00:01:06");
}

// Drop-frame labels skip ;00 and ;01 at each minute except every tenth. So count 1800 reaches
// minute 1 at label ;02, while ten minutes are 10 × 1800 − 9 × 2 = 17982 frames and start at ;00.
TEST(TimecodeConverter, DropFrameCountsToLabels) {
  const struct {
    ULONG count;
    const char* text;
  } cases[] = {
      {1799, "00:00:59;29"},  {1800, "00:01:00;02"},  {17982, "00:10:00;00"},
      {17981, "00:09:59;29"}, {107892, "01:00:00;00"}, {1801798, "16:42:00;02"},
      // Hours run on past 24.
      {107892 * 25 + 1800, "25:01:00;02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    TimecodeRecord r;
    ASSERT_EQ(ConvertFrames(&r, c.count, 29.97, 1), S_OK);
    EXPECT_EQ(Text(r), c.text);
  }
}

// At 25 fps a frame is 400000 units, so 200000 is exactly half a frame. That tie stays with frame
// 0, and one unit more moves the result to frame 1.
TEST(TimecodeConverter, HalfAFrameStaysWithTheEarlierFrame) {
  TimecodeRecord r;
  ASSERT_EQ(ConvertTime(&r, 200000, 25.0), S_OK);
  EXPECT_EQ(r.frameCount, 0u);
  ASSERT_EQ(ConvertTime(&r, 200001, 25.0), S_OK);
  EXPECT_EQ(r.frameCount, 1u);
}

// With rate 30, any non-zero drop value is stored as 1 and the rate becomes 29.97, while the
// nominal rate stays 30.
TEST(TimecodeConverter, RateThirtyBecomesNtscOnlyWithDropFrame) {
  TimecodeRecord r;
  ASSERT_EQ(ConvertFrames(&r, 0, 30.0, 5), S_OK);
  EXPECT_DOUBLE_EQ(r.frameRate, 29.97);
  EXPECT_EQ(r.dropFrame, 1);
  EXPECT_EQ(r.nominalRate, 30u);
  ASSERT_EQ(ConvertFrames(&r, 0, 30.0, 0), S_OK);
  EXPECT_DOUBLE_EQ(r.frameRate, 30.0);
  EXPECT_EQ(r.dropFrame, 0);
}

// Kind 6 is not an input kind. Convert still stores the kind, the text kind and the rates, leaves
// every derived field zero and the text null, and returns E_FAIL. A negative kind fails the same
// way.
TEST(TimecodeConverter, UnknownInputKindKeepsOnlyTheSetUp) {
  TimecodeRecord r;
  ULONG count = 100;
  ASSERT_EQ(TimecodeConverter::Convert(&r, 6, 25.0, 0, &count, 2), E_FAIL);
  EXPECT_EQ(r.inputKind, 6);
  EXPECT_EQ(r.textKind, 2);
  EXPECT_DOUBLE_EQ(r.frameRate, 25.0);
  EXPECT_EQ(r.nominalRate, 25u);
  EXPECT_EQ(r.frameCount, 0u);
  EXPECT_EQ(r.referenceTime, 0);
  ExpectFields(r, 0, 0, 0, 0);
  EXPECT_EQ(r.text, nullptr);
  EXPECT_EQ(TimecodeConverter::Convert(&r, -1, 25.0, 0, &count), E_FAIL);
}

// The fields 01:02:03:04 at 29.97 in each text kind. The seconds form turns 4 frames into 4 /
// 29.97 = 0.133 s, the rate suffix prints the rate, and kind 4 produces no text.
TEST(TimecodeConverter, TextKinds) {
  const struct {
    LONG kind;
    LONG drop;
    const char* text;
  } cases[] = {
      {TimecodeTextFrames, 0, "01:02:03:04"},
      {TimecodeTextFrames, 1, "01:02:03;04"},
      {TimecodeTextSeconds, 0, "01:02:3.133"},
      {TimecodeTextFramesAndRate, 1, "01:02:03;04@29.97"},
      {TimecodeTextFramesAndRate, 0, "01:02:03:04@29.97"},
      {TimecodeTextSecondsAndRate, 0, "01:02:3.133@29.97"},
      {4, 0, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TimecodeRecord r;
    ASSERT_EQ(ConvertFields(&r, 1, 2, 3, 4, 29.97, c.drop, c.kind), S_OK);
    EXPECT_EQ(Text(r), c.text);
  }
}

// The count is ((12 × 60 + 34) × 60 + 56) × 25 + 23 = 1132423 frames, at 400000 units per frame.
// The BCD bytes run from frames in bcd[0] to hours in bcd[3], two decimal digits each.
TEST(TimecodeConverter, FieldsGiveCountTimeAndBcd) {
  TimecodeRecord r;
  ASSERT_EQ(ConvertFields(&r, 12, 34, 56, 23, 25.0, 0), S_OK);
  EXPECT_EQ(r.frameCount, ((12u * 60 + 34) * 60 + 56) * 25 + 23);
  EXPECT_EQ(r.referenceTime, LONGLONG(r.frameCount) * 400000);
  EXPECT_EQ(r.bcd[0], 0x23);
  EXPECT_EQ(r.bcd[1], 0x56);
  EXPECT_EQ(r.bcd[2], 0x34);
  EXPECT_EQ(r.bcd[3], 0x12);
}

// Input and output are the same record, so Convert has to read the fields before it overwrites
// them.
TEST(TimecodeConverter, RecordMayConvertItsOwnFields) {
  TimecodeRecord r;
  r.hours = 1, r.minutes = 2, r.seconds = 3, r.frames = 4;
  ASSERT_EQ(TimecodeConverter::Convert(&r, TimecodeInputFields, 25.0, 0, &r), S_OK);
  EXPECT_EQ(Text(r), "01:02:03:04");
}

// With the flag bits masked, 0xD4 gives frames 14, 0xD9 gives seconds 59, 0x90 gives minutes 10
// and 0xE3 gives hours 23.
TEST(TimecodeConverter, BcdInputIgnoresFlagBits) {
  // Bits 6-7 of the hours and frames bytes and bit 7 of the others carry flags, not digits.
  const BYTE bcd[4] = {0xC4 | 0x10, 0x80 | 0x59, 0x80 | 0x10, 0xC0 | 0x23};
  TimecodeRecord r;
  ASSERT_EQ(TimecodeConverter::Convert(&r, TimecodeInputBcd, 25.0, 0, bcd), S_OK);
  ExpectFields(r, 23, 10, 59, 14);
  EXPECT_EQ(Text(r), "23:10:59:14");
  EXPECT_EQ(r.bcd[0], bcd[0]);   // the bytes stay as given
}

// A null record gives E_POINTER, and so does a null input for every kind that reads one.
// TimecodeInputNone needs neither an input nor a valid rate. Rates that are zero, negative, NaN,
// infinite or 1e20 are refused both with and without drop-frame.
TEST(TimecodeConverter, BadInputsGiveErrors) {
  TimecodeRecord r;
  ULONG count = 1;
  EXPECT_EQ(TimecodeConverter::Convert(nullptr, TimecodeInputFrames, 25.0, 0, &count), E_POINTER);
  for (LONG kind = TimecodeInputTime; kind <= TimecodeInputBcd; ++kind) {
    EXPECT_EQ(TimecodeConverter::Convert(&r, kind, 25.0, 0, nullptr), E_POINTER) << kind;
  }
  EXPECT_EQ(TimecodeConverter::Convert(&r, TimecodeInputNone, 0.0, 0, nullptr), S_OK);
  for (double rate : {0.0, -25.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e20}) {
    EXPECT_EQ(ConvertFrames(&r, 1000, rate, 0), E_INVALIDARG) << rate;
    EXPECT_EQ(ConvertFrames(&r, 1000, rate, 1), E_INVALIDARG) << rate;
  }
  // A rate after the at sign is checked as well.
  for (const char16_t* text : {u"00:00:10:00@0", u"00:00:10:00@x", u"00:00:01.5@-3", u"00:00:10:00@1e300"}) {
    EXPECT_EQ(ConvertText(&r, text, 25.0), E_INVALIDARG);
  }
}

TEST(TimecodeConverter, MalformedTextsStayDefined) {
  // Whatever a job document holds, the parse ends with defined values; truncated texts keep what they read.
  const struct {
    const char16_t* text;
    ULONG h, m, s, f;
  } cases[] = {
      {u"", 0, 0, 0, 0},
      {u":", 0, 0, 0, 0},
      {u"::::;;@@", 0, 0, 0, 0},
      {u"01:02", 1, 2, 0, 0},
      {u"01:02:03", 1, 2, 3, 0},
      {u"1.2.3", 1, 0, 0, 0},
      {u"-1:00:00:00", 0xFFFFFFFF, 0, 0, 0},
      {u"99999999999999999999999:00:00:00", 0xFFFFFFFF, 0, 0, 0},
      {u" +7:x8:\u00e9:05", 7, 0, 0, 5},
      {u"00:00:1e400.5", 0, 0, 0, 0},
      {u"nan", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::u16string_view(c.text).size());
    TimecodeRecord r;
    ASSERT_EQ(ConvertText(&r, c.text, 25.0), S_OK);
    ExpectFields(r, c.h, c.m, c.s, c.f);
  }
  // Times beyond 64 bits saturate rather than overflow.
  for (const char16_t* text : {u"1e300", u"-1e300", u"inf", u"99999999999999999999999999"}) {
    TimecodeRecord r;
    EXPECT_EQ(ConvertText(&r, text, 25.0), S_OK);
    EXPECT_TRUE(r.referenceTime == std::numeric_limits<LONGLONG>::max() ||
                r.referenceTime == std::numeric_limits<LONGLONG>::min());
  }
}

// FormatText rebuilds the text from the current fields and text kind without recounting, so
// setting frames to 7 changes the label while frameCount stays 25. Clear drops the text and the
// input kind but keeps the derived values.
TEST(TimecodeConverter, ClearReleasesTheTextAndFormattingReplacesIt) {
  TimecodeRecord r;
  ASSERT_EQ(ConvertFrames(&r, 25, 25.0, 0), S_OK);
  EXPECT_EQ(Text(r), "00:00:01:00");
  r.frames = 7;
  r.textKind = TimecodeTextFramesAndRate;
  ASSERT_EQ(TimecodeConverter::FormatText(&r), S_OK);
  EXPECT_EQ(Text(r), "00:00:01:07@25.00");
  EXPECT_EQ(TimecodeConverter::Clear(&r), S_OK);
  EXPECT_EQ(r.text, nullptr);
  EXPECT_EQ(r.inputKind, TimecodeInputNone);
  EXPECT_EQ(r.frameCount, 25u);
}

TEST(TimecodeConverter, RecordOwnsItsText) {
  // Reused records, copies and a record converting its own text: nothing leaks or is freed twice (the
  // sanitizer run checks).
  TimecodeRecord r;
  ASSERT_EQ(ConvertFrames(&r, 25, 25.0, 0), S_OK);
  ASSERT_EQ(ConvertFrames(&r, 50, 25.0, 0), S_OK);
  // Copying duplicates the text buffer, so the copy and its source hold different pointers.
  TimecodeRecord copy = r;
  ASSERT_NE(copy.text, r.text);
  EXPECT_EQ(Text(copy), "00:00:02:00");
  // The input text is the record's own buffer, and the conversion replaces it; a count of 50 shows
  // the text was read before it was replaced.
  ASSERT_EQ(ConvertText(&r, r.text, 25.0), S_OK);
  EXPECT_EQ(r.frameCount, 50u);
  // Moving takes the buffer and leaves the source with no text.
  TimecodeRecord moved = std::move(copy);
  EXPECT_EQ(copy.text, nullptr);
  EXPECT_EQ(Text(moved), "00:00:02:00");
  // moved now holds its own copy of r's text, so resetting r leaves moved whole.
  moved = r;
  TimecodeConverter::Reset(&r);
  EXPECT_EQ(r.text, nullptr);
  EXPECT_EQ(moved.frameCount, 50u);
}

// libavutil's timecode functions as the independent reference: label text of a frame count, and the count of a
// label.
std::string AvLabel(AVRational rate, bool drop, int count) {
  AVTimecode tc;
  EXPECT_EQ(av_timecode_init(&tc, rate, drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr), 0);
  char buffer[AV_TIMECODE_STR_SIZE];
  // av_timecode_make_string writes into the local buffer and returns it; the returned std::string
  // copy outlives the array.
  return av_timecode_make_string(&tc, buffer, count);
}

// Returns the frame number libavutil computes from the record's four fields.
int AvCount(AVRational rate, bool drop, const TimecodeRecord& r) {
  AVTimecode tc;
  EXPECT_EQ(av_timecode_init_from_components(&tc, rate, drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, int(r.hours),
                                             int(r.minutes), int(r.seconds), int(r.frames), nullptr),
            0);
  return tc.start;
}

// All drop-frame labels of 24 hours: 24 × 107892 = 2589408 frames.
constexpr ULONG kDropFramesPerDay = 24 * 107892;

// This test calls the conversion steps directly, so the record gets by hand the rate, nominal rate
// and drop flag that Convert would otherwise fill. Every count of the day must produce libavutil's
// label and must count back to the same number, both through the fields and through the reference
// time.
TEST(TimecodeConverterReference, EveryDropFrameLabelOfADayMatchesLibavutil) {
  const AVRational ntsc{30000, 1001};
  AVTimecode tc;
  ASSERT_EQ(av_timecode_init(&tc, ntsc, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr), 0);
  TimecodeRecord r{};
  r.frameRate = 29.97;
  r.nominalRate = 30;
  r.dropFrame = 1;
  TimecodeRecord back = r;
  for (ULONG count = 0; count < kDropFramesPerDay; ++count) {
    r.frameCount = count;
    TimecodeConverter::FramesToFields(&r);
    char buffer[AV_TIMECODE_STR_SIZE];
    av_timecode_make_string(&tc, buffer, int(count));
    char ours[AV_TIMECODE_STR_SIZE];
    std::snprintf(ours, sizeof ours, "%02u:%02u:%02u;%02u", r.hours, r.minutes, r.seconds, r.frames);
    ASSERT_STREQ(ours, buffer) << count;
    back.hours = r.hours, back.minutes = r.minutes, back.seconds = r.seconds, back.frames = r.frames;
    TimecodeConverter::FieldsToFrames(&back);
    ASSERT_EQ(back.frameCount, count) << ours;
    // And through the reference time at the exact rate.
    TimecodeConverter::FramesToTime(&back);
    // Zeroing the count forces TimeToFrames to compute it, instead of passing on the old value
    // unchecked.
    back.frameCount = 0;
    TimecodeConverter::TimeToFrames(&back);
    ASSERT_EQ(back.frameCount, count) << ours;
  }
}

TEST(TimecodeConverterReference, DropFrameTextsRoundTripThroughConvert) {
  // The whole path through text, for every 997th count of the day and the day's last frame.
  const AVRational ntsc{30000, 1001};
  std::vector<ULONG> counts;
  for (ULONG count = 0; count < kDropFramesPerDay; count += 997) counts.push_back(count);
  counts.push_back(kDropFramesPerDay - 1);
  for (ULONG count : counts) {
    TimecodeRecord r;
    ASSERT_EQ(ConvertFrames(&r, count, 29.97, 1), S_OK);
    ASSERT_EQ(Text(r), AvLabel(ntsc, true, int(count)));
    TimecodeRecord back;
    // The label from the first conversion is parsed again. Its ';' marks drop-frame, so no drop
    // flag is passed.
    ASSERT_EQ(ConvertText(&back, r.text, 29.97), S_OK);
    ASSERT_EQ(back.frameCount, count) << Text(r);
    ASSERT_EQ(ULONG(AvCount(ntsc, true, back)), count);
  }
}

// Non-drop labels at 25 and 30 fps, taken every 1009th count, must match libavutil, count back
// through libavutil, and survive the trip through reference time.
TEST(TimecodeConverterReference, NonDropLabelsMatchLibavutil) {
  for (int fps : {25, 30}) {
    const AVRational rate{fps, 1};
    const ULONG perDay = 24u * 3600 * ULONG(fps);
    for (ULONG count = 0; count < perDay; count += 1009) {
      SCOPED_TRACE(fps);
      TimecodeRecord r;
      ASSERT_EQ(ConvertFrames(&r, count, fps, 0), S_OK);
      ASSERT_EQ(Text(r), AvLabel(rate, false, int(count)));
      EXPECT_EQ(ULONG(AvCount(rate, false, r)), count);
      // The reference time is the count at the exact rate, truncated (the floating division may land one unit
      // short), and it converts back to the same count.
      EXPECT_LE(LONGLONG(count) * 10000000 / fps - r.referenceTime, 1);
      TimecodeRecord back;
      ASSERT_EQ(ConvertTime(&back, r.referenceTime, fps), S_OK);
      EXPECT_EQ(back.frameCount, count);
    }
  }
}

}  // namespace
