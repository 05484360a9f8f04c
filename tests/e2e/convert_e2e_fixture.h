// What the `zarn convert` end-to-end tests share: a test registry with every module of the build registered, KEMU
// clips made by the fixture builder from ffmpeg's frames, the engine run as a user runs it, and ffmpeg's reading
// of what it wrote.
#pragma once

#include "WriterThreadHarness.h"

#include "testsupport/FfmpegFrames.h"
#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace converttest {

namespace fs = std::filesystem;
using namespace zarn::test;
using writertest::ProbedMovie;
using writertest::ProbeMovie;

constexpr int kChannels = 2;

struct Clip {
  fs::path path;
  FfmpegFrames video;
  Bytes pcm;   // interleaved 16-bit little-endian, as the KEMU audio track carries it
};

// The audio of a frame at the source's rate: 48 kHz samples per frame, spread evenly.
size_t SamplesBefore(size_t frames, double rate);

// Whether a reader program is on the PATH; CI installs every one the tests use.
bool HaveProgram(const std::string& name);

// The capture held open for writing, as its recorder holds it while it records, and the reader's patience for more
// of it set to about a day: a job that reads it waits for more until the handle goes. INVALID_HANDLE_VALUE when it
// cannot be opened.
using RecorderHandle = std::unique_ptr<void, decltype(&CloseHandle)>;
RecorderHandle HoldAsRecorder(const fs::path& kemu);

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestRegistry(m_folder.Path());
    const CommandRun reg = RunCommand(ZarnProgram() + " register");
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
    setenv("XDG_CACHE_HOME", (m_folder / "cache").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZARN_REGISTRY");
    unsetenv("XDG_CACHE_HOME");
  }

  // A KEMU file of the ffmpeg frames with stereo PCM and timecodes from the first one on.
  Clip MakeClip(FfmpegVideo kind, int frames, uint32_t firstTimecode, const std::string& name,
                const std::vector<Bytes>* replaceFrames = nullptr);
  // The same of frames made before.
  Clip MakeClip(const FfmpegFrames& video, uint32_t firstTimecode, const std::string& name);

  // Thirty small ProRes frames with the interleaved 16-bit samples of kChannels channels (a second of them at
  // 48 kHz), each frame with its share.
  Clip MakeClipWithSamples(const std::vector<int32_t>& interleaved, const std::string& name);
  // The sample frames such a clip takes: its frames run at 29.97.
  static size_t ClipSamples() { return SamplesBefore(30, 29.97); }

  CommandRun Convert(const std::string& arguments) {
    return RunCommand(ZarnProgram() + " convert " + arguments);
  }
  std::string Out(const std::string& name) const { return (m_folder / name).string(); }

  // The video packets as stored, cut by the sizes ffprobe reports.
  std::vector<Bytes> Packets(const std::string& movie, const ProbedMovie& probed);

  // The source frames, one file each, as an ffmpeg input pattern.
  std::string SourceFrames(const Clip& clip) const;
  // The MD5 of each decoded picture; inputOptions come before the input (the decoder of a frame pattern).
  static std::vector<std::string> DecodedMd5s(const std::string& input, const std::string& inputOptions);

  CTempFolder m_folder{"zarn-convert"};
};

}  // namespace converttest
