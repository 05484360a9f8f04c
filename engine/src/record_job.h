// A recording of a capture into a KEMU file, as the engine records one: through Wirelode's Transport object in a
// server process of its own, the job handed over as XML, and the target followed as it grows (frames written,
// data rate) until it is complete, the capture fails, or a signal ends it.
#pragma once

#include <string>

namespace engine {

struct RecordJob {
  std::string remote;    // DEVICE/CLIP
  std::string target;    // as the user named it
  // Records from the device's first frame until a signal stops it, which is then the recording's normal end.
  bool automation = false;
  std::string markIn;    // "" for none: the device sends ten seconds
  std::string markOut;
};

// Runs the recording with progress on standard error; returns the exit code. The target must not exist: a
// record never writes over a file, so that a failed one leaves nothing changed.
int RunRecording(const RecordJob& job);

}  // namespace engine
