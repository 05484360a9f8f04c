// The KEMU reader on damaged captures against reading the same file's bytes: a walk through damage must cost time
// linear in the damaged stretch, a recorder's zero padding must pass at memory speed, and a reader that goes away
// in the middle of a walk must end it at once.
//
// - LookAlikes/N: 30 frames of DV size with stereo audio, one video header damaged and N copies of a video header,
//   each claiming 2 MB of payload, behind it (the aim: twice as many cost twice the time, not four times).
// - ZeroTail: the same 30 frames and 2 GiB of zeros after them, as a preallocated spool keeps them (the aim: well
//   under a second; the printed ratio is over reading the file's bytes).
// - StopInWalk: the time the reader's destruction takes while it walks through 100 MB of header copies in memory
//   (the aim: at most 0.2 s).
// - StopInStartupWalk: the time from the reader's stop to the end of Init's wait for the first frame, while the
//   reader walks through the same copies put before that frame (the aim: at most 0.2 s).
//
// The files are made once, in a folder of the benchmark's own (on tmpfs where there is one).
#include <benchmark/benchmark.h>

#include "KEMUFileReader.h"
#include "ratio_reporter.h"
#include "testsupport/KemuStreamBuilder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zarn::test::Bytes;

constexpr int kFrames = 30;
constexpr size_t kVideoBytes = 120000;   // a DV25 frame
constexpr uint64_t kZeroTail = 2ull << 30;

fs::path Folder() {
  static const fs::path folder = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path path = base / ("zarn-kemu-damage-bench-" + std::to_string(getpid()));
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

Bytes Pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// The capture and where its video and audio frames begin.
struct Capture {
  Bytes bytes;
  std::vector<size_t> videoAt, audioAt;
};

Capture MakeCapture() {
  zarn::test::KemuVideoTrackDesc video;
  video.codec = "dvcn";
  video.width = 720;
  video.height = 480;
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack(video).AddAudioTrack({});
  Capture capture;
  for (int i = 0; i < kFrames; ++i) {
    capture.videoAt.push_back(builder.Build().size());
    builder.AddVideoFrame(Pattern(kVideoBytes, i), zarn::test::KemuTimecodeWord(1, 0, 0, i));
    capture.audioAt.push_back(builder.Build().size());
    builder.AddAudioFrame("p16s", Pattern((i % 2 ? 1601 : 1602) * 4, 100 + i));
  }
  capture.bytes = builder.Build();
  return capture;
}

void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Frame 3's header damaged and `count` copies of frame 4's header, each claiming 2 MB, right after it: the walk
// from frame 3 to the next whole frame meets every copy.
fs::path LookAlikes(int count) {
  const fs::path path = Folder() / ("lookalikes-" + std::to_string(count) + ".kemu");
  if (fs::exists(path)) return path;
  Capture capture = MakeCapture();
  capture.bytes[capture.videoAt[3] + 5] = 'x';
  Bytes header(capture.bytes.begin() + static_cast<long>(capture.videoAt[4]),
               capture.bytes.begin() + static_cast<long>(capture.videoAt[4] + 57));
  const uint32_t claimed = 2000000;
  for (int i = 0; i < 4; ++i) header[45 + i] = static_cast<uint8_t>(claimed >> (24 - 8 * i));
  Bytes copies;
  for (int i = 0; i < count; ++i) copies.insert(copies.end(), header.begin(), header.end());
  capture.bytes.insert(capture.bytes.begin() + static_cast<long>(capture.audioAt[3]), copies.begin(), copies.end());
  Write(path, capture.bytes);
  return path;
}

fs::path ZeroTail() {
  const fs::path path = Folder() / "zero-tail.kemu";
  if (fs::exists(path)) return path;
  const Capture capture = MakeCapture();
  Write(path, capture.bytes);
  // A preallocated spool: the zeros are there without having been written.
  fs::resize_file(path, capture.bytes.size() + kZeroTail);
  return path;
}

// Video alone (so that the reader runs ahead without pins), frame 3's header damaged and 100 MB of copies of a
// video header that claims more than the file holds behind it: a walk of seconds through bytes in memory. With
// beforeFirstFrame the copies come before frame 0 instead, and Init waits for the walk.
fs::path LongWalk(bool beforeFirstFrame = false) {
  const fs::path path = Folder() / (beforeFirstFrame ? "long-walk-first.kemu" : "long-walk.kemu");
  if (fs::exists(path)) return path;
  zarn::test::KemuVideoTrackDesc video;
  video.codec = "dvcn";
  video.width = 720;
  video.height = 480;
  zarn::test::CKemuStreamBuilder builder;
  builder.AddVideoTrack(video);
  std::vector<size_t> videoAt;
  for (int i = 0; i < kFrames; ++i) {
    videoAt.push_back(builder.Build().size());
    builder.AddVideoFrame(Pattern(kVideoBytes, i));
  }
  Bytes bytes = builder.Build();
  bytes[videoAt[3] + 5] = 'x';
  Bytes header(bytes.begin() + static_cast<long>(videoAt[4]), bytes.begin() + static_cast<long>(videoAt[4] + 57));
  const uint32_t claimed = 250u << 20;
  for (int i = 0; i < 4; ++i) header[45 + i] = static_cast<uint8_t>(claimed >> (24 - 8 * i));
  Bytes copies;
  copies.reserve(100u << 20);
  while (copies.size() + header.size() <= (100u << 20)) copies.insert(copies.end(), header.begin(), header.end());
  bytes.insert(bytes.begin() + static_cast<long>(videoAt[beforeFirstFrame ? 0 : 4]), copies.begin(), copies.end());
  Write(path, bytes);
  return path;
}

class CSilentOwner : public IKEMUFileReaderOwner {
 public:
  HRESULT ReportError(LPCWSTR, HRESULT) override { return S_OK; }
  KEMUSharedMemoryFeed GetSharedMemoryFeed() override { return {}; }
};

// Takes every frame of both pins until both end, as the pins' threads do; the video frames taken.
long ReadAll(CKEMUFileReader& reader) {
  long frames = 0;
  std::thread audio([&] {
    std::vector<BYTE> buffer(1 << 20);
    DWORD size = 0;
    while (reader.GetNextAudioSample(buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
    }
  });
  std::vector<BYTE> buffer(1 << 20);
  DWORD size = 0, timecode = 0;
  while (reader.GetNextMediaSample(buffer.data(), static_cast<DWORD>(buffer.size()), &size, &timecode, nullptr))
    ++frames;
  audio.join();
  return frames;
}

void ReadCapture(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    CSilentOwner owner;
    CKEMUFileReader reader;
    if (!reader.Init(path.c_str(), &owner, false, false, 0, 0)) {
      state.SkipWithError("the reader refused the capture");
      return;
    }
    if (ReadAll(reader) != kFrames) {
      state.SkipWithError("the reader did not deliver every slot");
      return;
    }
  }
}

// The reference: the file's bytes read in blocks of the reader's size, and looked at once.
void ReadBytes(benchmark::State& state, const fs::path& path) {
  std::vector<char> block(1 << 20);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("cannot open the capture");
      return;
    }
    uint64_t sum = 0;
    ssize_t got = 0;
    while ((got = read(fd, block.data(), block.size())) > 0) sum += static_cast<unsigned char>(block[got - 1]);
    close(fd);
    benchmark::DoNotOptimize(sum);
  }
}

void StopInWalk(benchmark::State& state) {
  const fs::path path = LongWalk();
  for (auto _ : state) {
    CSilentOwner owner;
    auto reader = std::make_unique<CKEMUFileReader>();
    if (!reader->Init(path.c_str(), &owner, false, false, 0, 0)) {
      state.SkipWithError("the reader refused the capture");
      return;
    }
    // The reader has queued frames 0 to 2 and walks through the copies.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    reader.reset();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void StopInStartupWalk(benchmark::State& state) {
  const fs::path path = LongWalk(true);
  for (auto _ : state) {
    CSilentOwner owner;
    CKEMUFileReader reader;
    std::chrono::steady_clock::time_point returned;
    std::thread init([&] {
      reader.Init(path.c_str(), &owner, false, false, 0, 0);
      returned = std::chrono::steady_clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    reader.Stop();
    init.join();
    if (returned < start || reader.HasFirstVideoFrame()) {
      state.SkipWithError("the walk ended before the stop");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(returned - start).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int count : {10000, 20000}) {
    const std::string name = "LookAlikes/" + std::to_string(count);
    benchmark::RegisterBenchmark(name.c_str(),
                                 [count](benchmark::State& state) { ReadCapture(state, LookAlikes(count)); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("ZeroTail", [](benchmark::State& state) { ReadCapture(state, ZeroTail()); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("ZeroTailBytes", [](benchmark::State& state) { ReadBytes(state, ZeroTail()); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("StopInWalk", StopInWalk)->Unit(benchmark::kMillisecond)->UseManualTime();
  // A stop takes a millisecond or so, each walk before it far longer: a fixed count keeps the run short.
  benchmark::RegisterBenchmark("StopInStartupWalk", StopInStartupWalk)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(10);
  const int result = RunBenchmarksWithRatios(argc, argv, [](const CRatioReporter& reporter) {
    PrintRatioPairs(reporter, {{"LookAlikes/20000", "LookAlikes/10000"}, {"ZeroTail", "ZeroTailBytes"}});
  });
  std::error_code ec;
  fs::remove_all(Folder(), ec);
  return result;
}
