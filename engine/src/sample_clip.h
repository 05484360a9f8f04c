// The project's own sample captures, made from ffmpeg's test sources (nothing is downloaded) as KEMU files with
// a tone and timecodes from 01:00:00;00: one second of DNxHD 1080 at 29.97 frames/s with two channels for
// `zarn convert --sample`, and ten seconds of DV (NTSC, 29.97 frames/s) with the eight channels a Cordavex
// device sends, which the device simulator serves.
#pragma once

#include <string>

namespace engine {

// The sample's path ($XDG_CACHE_HOME/zarn/sample.kemu, else ~/.cache/zarn/sample.kemu), made when it is missing;
// "" when it cannot be made, with what failed and why for the command's one line ("cannot write PATH", "the disk
// is full (0x80070070)").
std::string SampleClip(std::string* pWhat, std::string* pWhy);

// Writes the device's sample to path (replacing a file there only once the sample is whole); false with what
// failed and why.
bool WriteDeviceSampleClip(const std::string& path, std::string* pWhat, std::string* pWhy);

}  // namespace engine
