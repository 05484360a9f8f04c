// The timecode media handler ('tmcd'): the timecode sample description, frame numbers from timecodes
// (drop-frame included), the display options kept in the media's 'tcmi' atom, and the show-timecode flag.
// A timecode sample is one 32-bit big-endian frame number, added with AddMediaSample.
#pragma once

#include "quicktime/qt_movies.h"
#include "quicktime/qt_types.h"

// Timecode definition flags.
constexpr int32_t tcDropFrame = 1 << 0;
constexpr int32_t tc24HourMax = 1 << 1;
constexpr int32_t tcNegTimesOK = 1 << 2;
constexpr int32_t tcCounter = 1 << 3;

// The hours byte of a negative timecode carries this bit.
constexpr uint8_t tctNegFlag = 0x80;

// Media handler flags.
constexpr int32_t tcdfShowTimeCode = 1 << 0;

#pragma pack(push, 2)
struct TimeCodeDef {
  int32_t flags;
  TimeScale fTimeScale;
  TimeValue frameDuration;
  uint8_t numFrames;
  uint8_t padding;
};
static_assert(sizeof(TimeCodeDef) == 14);

struct TimeCodeTime {
  uint8_t hours;
  uint8_t minutes;
  uint8_t seconds;
  uint8_t frames;
};
union TimeCodeRecord {
  TimeCodeTime t;
  int32_t c;   // a counter, for tcCounter definitions
};

// 38 bytes; srcRef (a source reference) is kept as it is and written 0 by this layer's users.
struct TimeCodeDescription {
  int32_t descSize;
  OSType dataFormat;   // 'tmcd'
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
  int32_t flags;
  TimeCodeDef timeCodeDef;
  int32_t srcRef[1];
};
static_assert(sizeof(TimeCodeDescription) == 38);
#pragma pack(pop)
typedef TimeCodeDescription* TimeCodeDescriptionPtr;
typedef TimeCodeDescription** TimeCodeDescriptionHandle;

// How the handler draws the timecode: font number (0 the system font), face, size and colours.
struct TCTextOptions {
  int16_t txFont;
  int16_t txFace;
  int16_t txSize;
  int16_t pad;
  RGBColor foreColor;
  RGBColor backColor;
};

// The frame number of a timecode: ((hours x 60 + minutes) x 60 + seconds) x numFrames + frames, less the
// frames drop-frame skips (numFrames / 15 at each minute but every tenth: 2 at 30 frames, 4 at 60). Counter
// definitions give counter x numFrames. paramErr for a field out of range (frames not below numFrames,
// minutes or seconds above 59, hours 24 or more with tc24HourMax), a frame drop-frame skips, a negative
// timecode without tcNegTimesOK, or numFrames 0. mh may be null.
OSErr TCTimeCodeToFrameNumber(MediaHandler mh, const TimeCodeDef* tcdef, const TimeCodeRecord* tcrec,
                              int32_t* frameNumber);
// The inverse, for the same definitions (hours wrap at 24 with tc24HourMax).
OSErr TCFrameNumberToTimeCode(MediaHandler mh, int32_t frameNumber, const TimeCodeDef* tcdef,
                              TimeCodeRecord* tcrec);

// The display options: by default the system font, plain, 12 points, white on black. invalidHandler for a
// handler that is not a timecode media's.
OSErr TCGetDisplayOptions(MediaHandler mh, TCTextOptions* textOptions);
OSErr TCSetDisplayOptions(MediaHandler mh, const TCTextOptions* textOptions);
// The handler's flags (tcdfShowTimeCode, off by default): the bits of mask take those of flags. They are the
// handler's while the movie is open and are not stored in the file.
OSErr TCSetTimeCodeFlags(MediaHandler mh, int32_t flags, int32_t flagsMask);
OSErr TCGetTimeCodeFlags(MediaHandler mh, int32_t* flags);
