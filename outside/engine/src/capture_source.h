// The source side of a live capture: Wiresource, handed the clip's remote path as the job's pipe element and the
// marks as its label, as the engine hands them over.
#pragma once

#include "job_source.h"

#include <string>

namespace engine {

DEFINE_GUID(CLSID_WiresourceFilter, 0x06A9CABC, 0x4545, 0x4305, 0x8B, 0xDB, 0xE8, 0x72, 0x03, 0xC3, 0x3A, 0x5F);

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
