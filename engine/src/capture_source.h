// The source side of a live capture: Wiresource, handed the clip's remote path as the job's pipe element and the
// marks as its label, as the engine hands them over.
#pragma once

#include "class_ids.h"
#include "job_source.h"

#include <cstdint>
#include <string>

namespace engine {

struct CaptureJob {
  std::string remote;    // DEVICE/CLIP
  std::string markIn;    // "" for none: the device sends ten seconds
  std::string markOut;
};

JobSource CaptureJobSource(const CaptureJob& job);

// The progress of a capture whose device serves another capture first.
inline constexpr char kWaitingForTurn[] = "waiting for a turn in the device's capture queue: the device is busy";

// Why a capture's marks cannot go to the device ("" when they can), checked before any device is asked: both
// or neither; each HH:MM:SS:FF (";" before drop-frame frames) or HH:MM:SS.s (seconds with a fraction), within a
// day; the mark-in before the mark-out in time at either frame rate a device runs (25 and 29.97 frames per
// second), whatever the forms of the two.
std::string CaptureMarksProblem(const std::string& markIn, const std::string& markOut);

// The warning of a capture whose device ended the stream before the mark-out, naming the last timecode received
// (a timecode word: hours, minutes, seconds, drop flag and frames from the top) at the device's frame rate; ""
// when the stream reached the mark-out, when the job gave no marks, or when the frames carry no timecode.
std::string MarkOutNotReachedWarning(const std::string& markIn, const std::string& markOut, uint32_t lastTimecode,
                                     double frameRate);

}  // namespace engine
