// A DNxHD codec library that records what Korbpack's encoders ask of it, linked into the recording tests in place
// of the real library. Its encode copies the picture it is given into the output (a picture larger than the
// output gives its first bytes), so that a test reads back what the encoder handed over.
#pragma once

#include <dnxhd/dnxhd_codec.h>

#include <windows.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

struct RecordingDNxHDLibrary {
  std::vector<std::string> calls;            // "Create 1", "SetCompressionId 1 1243", "Delete 1"; codecs from 1
  std::vector<std::vector<int32_t>> blocks;  // every parameter block set, in order
  int created = 0;
  int live = 0;
  bool createFails = false;
  std::string refuse;           // the one set method (by name) that answers DNXHD_ERROR_ARGUMENT
  std::set<int> failingFrames;  // frame numbers (first pixel's blue and green) whose encode fails
  bool holdFirstFrame = false;  // frame 1's encode waits until frame 2's is done
  int32_t frameBytes = 4096;    // the compressed frame size, once an ID is set

  static RecordingDNxHDLibrary& Get();
  void Reset();
  std::vector<std::string> Calls();
  void Record(const std::string& call);
  // Frame numbers encoded, in the order of encoding.
  std::vector<int> Encoded();

  std::mutex lock;
  std::vector<int> encoded;
  HANDLE secondEncoded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};
