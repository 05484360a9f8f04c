// What the KEMU reader made of its source: the whole frames it read, the damaged places it skipped to read on
// at the next whole frame, and how the data ended. Kemusource answers it through IKEMUReadReport
// (KEMUReadReportInterface.h), so that the engine can tell the user that a capture was cut short or damaged.
#pragma once

#include <windows.h>

// How the frames of a stream ended.
enum class KEMUReadEnd : LONG {
  Whole,        // at an end marker, a fail record or the end of the data, after a whole frame
  Cut,          // the data ends inside the frame that begins at endFrame
  Unreadable,   // the frame header at endFrame is damaged and no whole frame follows it up to dataEnd
};

// Byte offsets count from the first byte of the stream ("KEMU").
struct KEMUReadReport {
  LONG videoFrames = 0;            // whole video frames read
  LONG audioFrames = 0;            // whole audio frames read
  LONG damagedPlaces = 0;          // places skipped to read on at the next whole frame, and places where a
                                   // frame begins inside the one before it (both read, nothing skipped)
  ULONGLONG firstDamage = 0;       // where the first of them begins
  ULONGLONG skippedBytes = 0;      // bytes skipped at them
  LONG skippedVideoFrames = 0;     // video frames missing there, by the sequence numbers around them; each keeps
                                   // its slot in the video stream as an empty frame
  BOOL skippedVideoKnown = TRUE;   // FALSE when a place had no sequence number before or after it
  KEMUReadEnd end = KEMUReadEnd::Whole;
  ULONGLONG endFrame = 0;          // Cut and Unreadable: where the frame that could not be read begins
  ULONGLONG dataEnd = 0;           // Cut and Unreadable: where the data ends
  LONG skippedAudioFrames = 0;     // audio frames missing at the damaged places, by the sequence numbers of the
                                   // frames around them; each keeps its place in the sound as silence
  BOOL waitingForWriter = FALSE;   // the reader waits now for the writer of a growing file to append more
};
