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
  if (markIn.hours != kNoMarkIn && markIn.dropFrame != markOut.dropFrame && markIn.frameRate > 0 &&
      markOut.frameRate > 0) {
    // Marks of two forms name labels of one clip: the frames between them count the one way, with drop-frame
    // labels where the device runs at 29.97, the rate of the mark that is not drop-frame.
    const double rate = (markIn.dropFrame ? markOut : markIn).frameRate;
    const LONG drop = rate == CordavexFrameRate(false) ? 1 : 0;
    TimecodeRecord in, out;
    TimecodeConverter::Convert(&in, TimecodeInputFields, rate, drop, &markIn);
    TimecodeConverter::Convert(&out, TimecodeInputFields, rate, drop, &markOut);
    return CaptureFrameCount(in, out);
  }
  const LONGLONG frames =
      (LONGLONG)markOut.frameCount - (markIn.hours != kNoMarkIn ? (LONGLONG)markIn.frameCount : 0);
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

std::u16string NoFramesText(const CCaptureMark& markIn, const CCaptureMark& markOut) {
  std::u16string text = u"No frames received from Cordavex";
  if (markIn.kind != CCaptureMark::kText || markOut.kind != CCaptureMark::kText) return text;
  // Marks that are all 0 ask for the first ten seconds: no marks of the user's.
  TimecodeRecord in, out;
  markIn.Convert(CordavexFrameRate(true), &in);
  markOut.Convert(CordavexFrameRate(true), &out);
  if (!ApplyDefaultRange(&in, &out)) text += u" between the marks " + markIn.text + u" and " + markOut.text;
  return text;
}
