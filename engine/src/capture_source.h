// The source side of a live capture: Wiresource, handed the clip's remote path as the job's pipe element and the
// marks as its label, as the engine hands them over.
#pragma once

#include "class_ids.h"
#include "job_source.h"

#include <string>

namespace engine {

struct CaptureJob {
  std::string remote;    // DEVICE/CLIP
  std::string markIn;    // "" for none: the device sends ten seconds
  std::string markOut;
};

JobSource CaptureJobSource(const CaptureJob& job);

// A timecode as a capture job carries it: hours, minutes, seconds and frames (";" before drop-frame frames), or
// seconds with a fraction.
bool LooksLikeTimecode(const std::string& text);

}  // namespace engine
