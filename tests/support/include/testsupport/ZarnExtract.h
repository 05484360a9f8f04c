// What the tests of `zarn extract` share: registering the build's modules, a KEMU file of one video track, the
// extract run itself and a reader of the video.txt it writes.
#pragma once

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/ZarnProgram.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::test {

// `zarn register` of the build's modules, by file name, into the registry UseTestRegistry chose.
CommandRun RegisterBuildModules(const std::vector<std::string>& fileNames);

// Writes a KEMU file of one video track holding the frames, one sample each.
void WriteKemuVideoFile(const std::filesystem::path& path, const KemuVideoTrackDesc& track,
                        const std::vector<Bytes>& frames);

// `zarn extract` of the input into the out folder; with decode, video goes through a decompressor.
CommandRun RunZarnExtract(const std::filesystem::path& input, const std::filesystem::path& out, bool decode);

// One line of video.txt: start, stop, actual length (the sync point and discontinuity that follow are not read).
struct SampleLine {
  long long start = 0, stop = 0, actual = 0;
};

std::vector<SampleLine> SampleLines(const std::filesystem::path& path);

}  // namespace zarn::test
