// How a frame rate becomes movie time: the video time scale and frame duration, the five-frame cadence of
// 48 kHz audio per video frame, and what a timecode track counts. Rates near a standard one (a rate computed
// from AvgTimePerFrame, 29.97003 for NTSC video) are taken as that rate, so that video, audio and timecode
// agree over hours.
#pragma once

#include <windows.h>

struct MovieTiming {
  double frameRate;       // the standard rate the given one was taken as, else the given one
  LONG timeScale;         // units per second of the video media, the movie and the timecode track
  LONG frameDuration;     // units per video frame
  DWORD cadence[5];       // sample frames of 48 kHz audio per video frame, used in rotation
  BYTE timecodeFrames;    // frames per second a timecode counts (30 at 29.97, 24 at 23.976)
  BOOL dropFrameCapable;  // 29.97 and 59.94: drop-frame timecode is possible
};

// E_INVALIDARG for a rate that is not above 0 or gives no whole time scale.
HRESULT MovieTimingForRate(double frameRate, MovieTiming* pTiming);
