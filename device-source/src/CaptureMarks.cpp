#include "CaptureMarks.h"

double CordavexFrameRate(bool pal) { return pal ? 25.0 : 29.97; }

HRESULT CCaptureMark::Convert(double frameRate, TimecodeRecord* pRecord) const {
  TimecodeConverter::Reset(pRecord);
  if (kind == kNone) pRecord->hours = kNoMarkIn;
  if (kind != kText) return S_OK;
  const HRESULT hr = TimecodeConverter::Convert(pRecord, TimecodeInputText, frameRate, 0, text.c_str());
  if (FAILED(hr)) TimecodeConverter::Reset(pRecord);
  return hr;
}

ULONG CaptureFrameCount(const TimecodeRecord& markIn, const TimecodeRecord& markOut) {
  const LONGLONG frames = (LONGLONG)markOut.frameCount - (markIn.hours != kNoMarkIn ? (LONGLONG)markIn.frameCount : 0);
  return frames > 0 ? (ULONG)frames : 0;
}

bool PlayBetweenMarks(CRtspClient& rtsp, TimecodeRecord markIn, TimecodeRecord markOut) {
  if (markIn.hours == 0 && markIn.minutes == 0 && markIn.seconds == 0 && markIn.frames == 0 && markOut.hours == 0 &&
      markOut.minutes == 0 && markOut.seconds == 0 && markOut.frames == 0) {
    markIn.hours = kNoMarkIn;
    markOut.seconds = 10;
  }
  return rtsp.Play((int)markIn.hours, (int)markIn.minutes, (int)markIn.seconds, (int)markIn.frames,
                   (int)markOut.hours, (int)markOut.minutes, (int)markOut.seconds, (int)markOut.frames);
}
