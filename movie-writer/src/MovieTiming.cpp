#include "MovieTiming.h"

#include <cmath>
#include <iterator>

namespace {

// A given rate within this distance of a standard rate is that rate. Standard rates lie 0.024 apart or more.
constexpr double kRateTolerance = 0.01;

// The standard rates, by the rate they stand for.
const MovieTiming kStandardTimings[] = {
    {.frameRate = 24000.0 / 1001.0, .timeScale = 24000, .frameDuration = 1001, .cadence = {2002, 2002, 2002, 2002, 2002},
     .timecodeFrames = 24, .dropFrameCapable = FALSE},
    {.frameRate = 24.0, .timeScale = 2400, .frameDuration = 100, .cadence = {2000, 2000, 2000, 2000, 2000},
     .timecodeFrames = 24, .dropFrameCapable = FALSE},
    {.frameRate = 25.0, .timeScale = 2500, .frameDuration = 100, .cadence = {1920, 1920, 1920, 1920, 1920},
     .timecodeFrames = 25, .dropFrameCapable = FALSE},
    {.frameRate = 29.97, .timeScale = 2997, .frameDuration = 100, .cadence = {1602, 1601, 1602, 1601, 1602},
     .timecodeFrames = 30, .dropFrameCapable = TRUE},
    {.frameRate = 30.0, .timeScale = 3000, .frameDuration = 100, .cadence = {1600, 1600, 1600, 1600, 1600},
     .timecodeFrames = 30, .dropFrameCapable = FALSE},
    {.frameRate = 50.0, .timeScale = 5000, .frameDuration = 100, .cadence = {960, 960, 960, 960, 960},
     .timecodeFrames = 50, .dropFrameCapable = FALSE},
    {.frameRate = 59.94, .timeScale = 5994, .frameDuration = 100, .cadence = {801, 800, 801, 801, 801},
     .timecodeFrames = 60, .dropFrameCapable = TRUE},
    {.frameRate = 60.0, .timeScale = 6000, .frameDuration = 100, .cadence = {800, 800, 800, 800, 800},
     .timecodeFrames = 60, .dropFrameCapable = FALSE},
};

}  // namespace

HRESULT MovieTimingForRate(double frameRate, MovieTiming* pTiming) {
  if (!pTiming) return E_POINTER;
  if (!(frameRate > 0.0)) return E_INVALIDARG;
  for (const MovieTiming& standard : kStandardTimings) {
    if (std::fabs(frameRate - standard.frameRate) < kRateTolerance) {
      *pTiming = standard;
      return S_OK;
    }
  }
  // Any other rate counts in hundredths of a second's frames.
  const double scale = std::floor(frameRate * 100.0);
  if (scale < 1.0 || scale > 0x7FFFFFFF || frameRate > 48000.0) return E_INVALIDARG;
  MovieTiming timing{};
  timing.frameRate = frameRate;
  timing.timeScale = static_cast<LONG>(scale);
  timing.frameDuration = 100;
  const DWORD samples = static_cast<DWORD>(48000.0 / frameRate);
  for (DWORD& n : timing.cadence) n = samples;
  timing.timecodeFrames = static_cast<BYTE>(frameRate < 255.0 ? std::floor(frameRate) : 255.0);
  timing.dropFrameCapable = FALSE;
  *pTiming = timing;
  return S_OK;
}
