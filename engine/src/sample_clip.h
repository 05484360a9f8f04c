// The project's own sample capture, made at first use from ffmpeg's test sources (nothing is downloaded): one
// second of DNxHD 1080 at 29.97 frames/s with a stereo tone and timecode from 01:00:00;00, as a KEMU file.
#pragma once

#include <string>

namespace engine {

// The sample's path ($XDG_CACHE_HOME/zarn/sample.kemu, else ~/.cache/zarn/sample.kemu), made when it is missing;
// "" with *pWhy when it cannot be made.
std::string SampleClip(std::string* pWhy);

}  // namespace engine
