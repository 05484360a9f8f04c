/*
 * Unpacks a timecode word: the top three bytes give hours, minutes and seconds, bit 7 the
 * drop-frame flag, the low seven bits the frames, and the whole word becomes frameCount.
 */
#include "FrameMetadataQueue.h"

std::unique_ptr<FrameMetadataItem> FrameMetadataItem::FromTimecode(DWORD word) {
  auto item = std::make_unique<FrameMetadataItem>();
  TimecodeRecord& tc = item->record.timecode;
  tc.dropFrame = (word >> 7) & 1;
  tc.hours = (word >> 24) & 0xFF;
  tc.minutes = (word >> 16) & 0xFF;
  tc.seconds = (word >> 8) & 0xFF;
  tc.frames = word & 0x7F;
  tc.frameCount = word;
  return item;
}
