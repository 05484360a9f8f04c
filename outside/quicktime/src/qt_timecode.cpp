// The timecode media handler: frame numbers and timecodes, display options and flags.
#include "qt_movie_model.h"
#include "quicktime/qt_timecode.h"

#include <cstdlib>

namespace {

CMediaHandler* TimecodeHandler(MediaHandler mh) {
  auto* handler = InstanceOf<CMediaHandler>(mh, ComponentInstanceRecord::Kind::MediaHandler);
  return handler && handler->mediaType == TimeCodeMediaType ? handler : nullptr;
}

// Frames skipped at the start of each minute but every tenth: 2 at 30 frames a second, 4 at 60.
int64_t DroppedPerMinute(const TimeCodeDef& def) {
  return (def.flags & tcDropFrame) ? def.numFrames / 15 : 0;
}

}  // namespace

OSErr TCTimeCodeToFrameNumber(MediaHandler, const TimeCodeDef* tcdef, const TimeCodeRecord* tcrec,
                              int32_t* frameNumber) {
  if (!tcdef || !tcrec || !frameNumber || tcdef->numFrames == 0) return paramErr;
  const TimeCodeDef& def = *tcdef;
  if (def.flags & tcCounter) {
    const int64_t frames = int64_t{tcrec->c} * def.numFrames;
    if (frames < INT32_MIN || frames > INT32_MAX || (frames < 0 && !(def.flags & tcNegTimesOK))) return paramErr;
    *frameNumber = static_cast<int32_t>(frames);
    return noErr;
  }
  const TimeCodeTime& t = tcrec->t;
  const bool negative = t.hours & tctNegFlag;
  const int64_t hours = t.hours & ~tctNegFlag;
  if ((negative && !(def.flags & tcNegTimesOK)) || t.minutes > 59 || t.seconds > 59 || t.frames >= def.numFrames ||
      ((def.flags & tc24HourMax) && hours >= 24))
    return paramErr;
  const int64_t dropped = DroppedPerMinute(def);
  if (dropped && t.seconds == 0 && t.minutes % 10 != 0 && t.frames < dropped) return paramErr;
  const int64_t totalMinutes = hours * 60 + t.minutes;
  int64_t frames = (totalMinutes * 60 + t.seconds) * def.numFrames + t.frames;
  frames -= dropped * (totalMinutes - totalMinutes / 10);
  *frameNumber = static_cast<int32_t>(negative ? -frames : frames);
  return noErr;
}

OSErr TCFrameNumberToTimeCode(MediaHandler, int32_t frameNumber, const TimeCodeDef* tcdef, TimeCodeRecord* tcrec) {
  if (!tcdef || !tcrec || tcdef->numFrames == 0) return paramErr;
  const TimeCodeDef& def = *tcdef;
  if (frameNumber < 0 && !(def.flags & tcNegTimesOK)) return paramErr;
  if (def.flags & tcCounter) {
    tcrec->c = frameNumber / def.numFrames;
    return noErr;
  }
  int64_t frames = std::llabs(int64_t{frameNumber});
  const int64_t fps = def.numFrames;
  const int64_t dropped = DroppedPerMinute(def);
  if (dropped) {
    // Put back the frame numbers drop-frame skips: per ten minutes, 9 x dropped of them.
    const int64_t perTenMinutes = fps * 600 - 9 * dropped;
    const int64_t perMinute = fps * 60 - dropped;
    const int64_t tens = frames / perTenMinutes;
    const int64_t rest = frames % perTenMinutes;
    frames += 9 * dropped * tens;
    if (rest >= dropped) frames += dropped * ((rest - dropped) / perMinute);
  }
  int64_t hours = frames / (fps * 3600);
  if (def.flags & tc24HourMax) hours %= 24;
  if (hours > 0x7F) return paramErr;
  tcrec->t.hours = static_cast<uint8_t>(hours | (frameNumber < 0 ? tctNegFlag : 0));
  tcrec->t.minutes = static_cast<uint8_t>(frames / (fps * 60) % 60);
  tcrec->t.seconds = static_cast<uint8_t>(frames / fps % 60);
  tcrec->t.frames = static_cast<uint8_t>(frames % fps);
  return noErr;
}

OSErr TCGetDisplayOptions(MediaHandler mh, TCTextOptions* textOptions) {
  CMediaHandler* handler = TimecodeHandler(mh);
  if (!handler) return invalidHandler;
  if (!textOptions) return paramErr;
  *textOptions = handler->textOptions;
  return noErr;
}

OSErr TCSetDisplayOptions(MediaHandler mh, const TCTextOptions* textOptions) {
  CMediaHandler* handler = TimecodeHandler(mh);
  if (!handler) return invalidHandler;
  if (!textOptions) return paramErr;
  handler->textOptions = *textOptions;
  return noErr;
}

OSErr TCSetTimeCodeFlags(MediaHandler mh, int32_t flags, int32_t flagsMask) {
  CMediaHandler* handler = TimecodeHandler(mh);
  if (!handler) return invalidHandler;
  handler->timecodeFlags = (handler->timecodeFlags & ~flagsMask) | (flags & flagsMask);
  return noErr;
}

OSErr TCGetTimeCodeFlags(MediaHandler mh, int32_t* flags) {
  CMediaHandler* handler = TimecodeHandler(mh);
  if (!handler) return invalidHandler;
  if (!flags) return paramErr;
  *flags = handler->timecodeFlags;
  return noErr;
}
