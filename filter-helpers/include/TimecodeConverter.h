// Timecodes in all their forms: 100 ns reference time, frame count from zero, HH:MM:SS:FF fields, packed BCD
// and text, with 29.97 frame/s drop-frame counting.
#pragma once

#include <oleauto.h>
#include <windows.h>

// What the input pointer of Convert points to.
enum TimecodeInputKind : LONG {
  TimecodeInputNone = 0,
  TimecodeInputTime = 1,     // LONGLONG reference time in 100 ns units
  TimecodeInputFields = 2,   // another TimecodeRecord: its hours, minutes, seconds and frames
  TimecodeInputFrames = 3,   // ULONG frame count
  TimecodeInputText = 4,     // null-terminated wide text
  TimecodeInputBcd = 5,      // 4 packed BCD bytes: frames, seconds, minutes, hours
};

// Which text Convert formats; ";" separates the frames in drop-frame timecode.
enum TimecodeTextKind : LONG {
  TimecodeTextFrames = 0,          // 01:02:03:04
  TimecodeTextSeconds = 1,         // 01:02:3.160
  TimecodeTextFramesAndRate = 2,   // 01:02:03:04@25.00
  TimecodeTextSecondsAndRate = 3,  // 01:02:3.160@25.00
};

// One timecode in every form. The record owns its text: FormatText, Reset, Clear, Convert and the destructor
// release it, and a copy gets a copy of it.
struct TimecodeRecord {
  TimecodeRecord() = default;
  TimecodeRecord(const TimecodeRecord& other);
  TimecodeRecord(TimecodeRecord&& other) noexcept;
  TimecodeRecord& operator=(const TimecodeRecord& other);
  TimecodeRecord& operator=(TimecodeRecord&& other) noexcept;
  ~TimecodeRecord();

  LONG inputKind = TimecodeInputNone;
  LONG textKind = TimecodeTextFrames;
  double frameRate = 0.0;    // frames per second, 29.97 for drop-frame
  ULONG nominalRate = 0;     // the frame rate rounded up: 30 for 29.97
  LONG dropFrame = 0;        // 1 for drop-frame counting
  LONGLONG referenceTime = 0;
  ULONG frameCount = 0;      // frames since 00:00:00:00
  ULONG hours = 0;           // not wrapped at 24
  ULONG minutes = 0;
  ULONG seconds = 0;
  ULONG frames = 0;
  BSTR text = nullptr;
  BYTE bcd[4] = {};          // frames, seconds, minutes, hours; tens digit in the high nibble
};

// Stateless: every operation works on the record it is given.
class TimecodeConverter {
 public:
  // Fills pRecord from the input in every other form. S_OK; E_FAIL for an input kind outside 0-5; E_POINTER for a
  // null record, or a null input with kinds 1-5; E_INVALIDARG when the frame rate, given or read from a text, is
  // not above 0 or too large for 32-bit frame counts; E_OUTOFMEMORY when the text cannot be allocated.
  static HRESULT Convert(TimecodeRecord* pRecord, LONG inputKind, double frameRate, LONG dropFrame,
                         const void* pInput, LONG textKind = TimecodeTextFrames);

  static void Reset(TimecodeRecord* pRecord);     // every field to zero, the text released
  static HRESULT Clear(TimecodeRecord* pRecord);  // releases the text; input kind 0

  // The steps of Convert. The ones that need the nominal rate leave the record alone when it is unusable.
  static void TimeToFrames(TimecodeRecord* pRecord);
  static void FramesToTime(TimecodeRecord* pRecord);
  static void FieldsToFrames(TimecodeRecord* pRecord);
  static void FramesToFields(TimecodeRecord* pRecord);
  static void BcdToFields(TimecodeRecord* pRecord);
  static void FieldsToBcd(TimecodeRecord* pRecord);
  static HRESULT FormatText(TimecodeRecord* pRecord);
  // Reads the record's text into the fields (or, for a bare number, the reference time); returns 0 for a bare
  // number, else 1. May change the frame rate and drop flag when the text says so.
  static int ParseText(TimecodeRecord* pRecord);
};
