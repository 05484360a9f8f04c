// The job that runs a source's pins into files, one dump sink per connected output pin (with decode, the video
// through its decompressor first), shared by `extract` and `capture --extract`:
//   video.raw        the video samples' bytes one after the other
//   video.bgr        with decode, in place of video.raw: the decoded frames (bottom-up BGR24) one after the other
//   video.txt        per video sample: start, stop, actual length, sync point, discontinuity
//   audio.wav        the audio samples as a WAV file with the pin's format
//   blank.txt        per metadata sample: start, stop and the blob in hex
//   mediatypes.txt   each pin's media type: "PIN FIELD VALUE" lines
#pragma once

#include "job_source.h"

#include <filesystem>
#include <string>

namespace engine {

// Runs the job into folder (made when missing); command names it in its messages. Returns the exit code.
int RunExtraction(const std::string& command, const JobSource& source, const std::filesystem::path& folder,
                  bool decode);

}  // namespace engine
