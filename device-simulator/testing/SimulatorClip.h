// A KEMU clip for the simulator, made at test time, with what a client of the simulator must receive: the
// stream header as the SDP carries it and the chunks of the data connection.
#pragma once

#include "DeviceSimulatorProcess.h"

#include "testsupport/KemuStreamBuilder.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zarn::test {

struct TestClip {
  Bytes file;
  Bytes headerCopy;           // "KEMU", the header length and the stream header
  std::vector<Bytes> chunks;  // each video frame with the audio frame after it
};

// One video frame of each size, timecodes from 01:00:00:00, each followed by an audio frame; the header
// declares audioChannels channels (a capture asks for 8).
TestClip MakeSizedTestClip(const std::vector<size_t>& videoSizes, double rate = 29.97, uint32_t audioChannels = 8);
// frames video frames of videoBytes each.
TestClip MakeTestClip(size_t frames, size_t videoBytes, double rate = 29.97);

void WriteTestClip(const TestClip& clip, const std::filesystem::path& path);

// Writes clip to clipPath and starts the simulator on address (port 0) serving it as "DVCPRO" under the
// DNS-SD name name, with the further options.
std::unique_ptr<CDeviceSimulatorProcess> StartClipSimulator(const std::filesystem::path& clipPath,
                                                            const std::string& address, const std::string& name,
                                                            const TestClip& clip,
                                                            const std::vector<std::string>& options = {});

}  // namespace zarn::test
