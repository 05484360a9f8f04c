// The marks of a capture as a job gives them: timecode texts that count frames at the device's frame rate,
// so they are converted only once the device's format is known. The capture source filter and the capture
// transport server both read their marks, count the capture's frames and send PLAY through here.
#pragma once

#include "RtspClient.h"
#include "TimecodeConverter.h"

#include <windows.h>

#include <string>

// Mark-in hours of this value mean "no mark-in": PLAY then takes the mark-out as a duration.
constexpr ULONG kNoMarkIn = 0xFFFFFFFFu;

// Frames per second of a Cordavex device: 25 when its format value says PAL, else 29.97.
double CordavexFrameRate(bool pal);

// One mark: not given, given as no mark (the mark-in of a job with a duration), or a timecode text.
struct CCaptureMark {
  enum Kind { kUnset, kNone, kText };
  Kind kind = kUnset;
  std::u16string text;

  static CCaptureMark None() { return {kNone, {}}; }
  static CCaptureMark Text(std::u16string text) { return {kText, std::move(text)}; }

  // The mark at the frame rate (without drop-frame counting unless the text asks for it): every field 0
  // when it is unset, hours kNoMarkIn when it is none. A text that does not convert leaves every field 0 and
  // returns the converter's failure.
  HRESULT Convert(double frameRate, TimecodeRecord* pRecord) const;
};

// Frames from the mark-in to the mark-out, or the mark-out's frames without a mark-in; 0 when the mark-out
// comes first. A drop-frame mark beside one of another form counts on the same labels as the other.
ULONG CaptureFrameCount(const TimecodeRecord& markIn, const TimecodeRecord& markOut);

// The frames PLAY between the marks asks for: the ten seconds from the start when the marks are all 0 (at the
// rate they were converted at); 0 when that is not known.
ULONG PlayedFrameCount(TimecodeRecord markIn, TimecodeRecord markOut);

// The failure of a capture that got no frame: "No frames received from Cordavex", naming the marks when the
// job gave some.
std::u16string NoFramesText(const CCaptureMark& markIn, const CCaptureMark& markOut);

// PLAY between the marks; marks that are all 0 ask for ten seconds from the start. True when the device
// answered 200.
bool PlayBetweenMarks(CRtspClient& rtsp, TimecodeRecord markIn, TimecodeRecord markOut);
