// A KEMU clip as the capture device serves it, and what a recorder of the device's stream must write: made
// with the independent reader, so that a recording is judged without the system's own code.
#pragma once

#include "testsupport/KemuStreamBuilder.h"

#include <string_view>
#include <vector>

namespace zarn::test {

struct KemuDeviceClip {
  Bytes file;
  Bytes headerCopy;           // "KEMU", the header length and the stream header, as the SDP carries them
  std::vector<Bytes> chunks;  // each video frame with the frames behind it up to the next video frame
};

// Cuts the clip's frames into the chunks of the device's data connection.
KemuDeviceClip CutIntoDeviceChunks(Bytes file);

// The target a recording of chunks [first, end) writes: the header copy, the chunks, a fail record when a
// reason is given, then zeros to the end of the slot that holds the last byte (a whole slot of them when
// the data ends at a slot's end).
Bytes RecordedTarget(const KemuDeviceClip& clip, size_t first, size_t end, size_t slotSize,
                     std::string_view failReason = {});

}  // namespace zarn::test
