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

namespace {

// Marks that are all 0 ask for ten seconds from the start; true when they were.
bool ApplyDefaultRange(TimecodeRecord* pIn, TimecodeRecord* pOut) {
  if (pIn->hours || pIn->minutes || pIn->seconds || pIn->frames || pOut->hours || pOut->minutes || pOut->seconds ||
      pOut->frames)
    return false;
  pIn->hours = kNoMarkIn;
  pOut->seconds = 10;
  return true;
}

}  // namespace

ULONG PlayedFrameCount(TimecodeRecord markIn, TimecodeRecord markOut) {
  if (ApplyDefaultRange(&markIn, &markOut)) TimecodeConverter::FieldsToFrames(&markOut);
  return CaptureFrameCount(markIn, markOut);
}

bool PlayBetweenMarks(CRtspClient& rtsp, TimecodeRecord markIn, TimecodeRecord markOut) {
  ApplyDefaultRange(&markIn, &markOut);
  return rtsp.Play((int)markIn.hours, (int)markIn.minutes, (int)markIn.seconds, (int)markIn.frames,
                   (int)markOut.hours, (int)markOut.minutes, (int)markOut.seconds, (int)markOut.frames);
}
