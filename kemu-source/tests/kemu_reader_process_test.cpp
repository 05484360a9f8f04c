// The reader against other processes: a writer that appends to a growing file with pauses, and a producer
// of the shared-memory feed.
#include "KEMUFileReader.h"

#include "testsupport/ChildProcess.h"
#include "ReaderTestSupport.h"
#include "TraceWatch.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zarn::test;

struct TestStream {
  Bytes bytes;
  std::vector<Bytes> video;
  Bytes audio;   // little-endian 16-bit, as delivered
};

// Video frames of the given sizes, each followed by an audio frame of 1600 stereo samples.
TestStream MakeStream(const std::vector<size_t>& frameSizes) {
  KemuVideoTrackDesc video;
  KemuAudioTrackDesc audio;
  audio.channels = 2;
  audio.bytesPerSample = 2;
  audio.sampleRate = 48000.0;
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(video).AddAudioTrack(audio);
  TestStream stream;
  for (size_t i = 0; i < frameSizes.size(); ++i) {
    stream.video.push_back(Pattern(frameSizes[i], (unsigned)i));
    builder.AddVideoFrame(stream.video.back(), KemuTimecodeWord(0, 0, (unsigned)i / 30, (unsigned)i % 30));
    const Bytes samples = Pattern(6400, 1000 + (unsigned)i);
    builder.AddAudioFrame("p16s", samples);
    stream.audio.insert(stream.audio.end(), samples.begin(), samples.end());
  }
  stream.bytes = builder.Build();
  return stream;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

void ExpectStream(const StreamOut& out, const TestStream& stream) {
  ASSERT_EQ(out.video.size(), stream.video.size());
  for (size_t i = 0; i < stream.video.size(); ++i) EXPECT_EQ(out.video[i].data, stream.video[i]) << "frame " << i;
  EXPECT_EQ(out.AllAudio(), stream.audio);
}

// The writer appends a piece each time the reader has started waiting for data, then closes the file: the
// reader reads it to its end and stops at once after the close.
TEST(ReaderProcessTest, GrowingFileWrittenByAnotherProcess) {
  CTempFolder folder("kemu-growing");
  const TestStream stream = MakeStream(std::vector<size_t>(50, 50000));   // about 2.9 MB
  const std::string source = (folder / "source.kemu").string();
  const std::string target = (folder / "growing.kemu").string();
  WriteFile(source, stream.bytes);

  CChildProcess writer(TestProgram("kemu_growing_writer"), {target, source});
  ASSERT_EQ(writer.ReadLine(), "open");
  ASSERT_EQ(writer.Ask("write 300000"), "wrote");

  std::mutex lock;
  std::condition_variable retried;
  std::vector<int> retryNumbers;
  size_t retriesAtClose = 0;
  CTraceWatch trace([&](const std::string& line) {
    static const std::string kRetry = "COpenInputFile::ReadRetry() : retry #";
    if (!line.starts_with(kRetry)) return;
    std::lock_guard<std::mutex> guard(lock);
    retryNumbers.push_back(std::stoi(line.substr(kRetry.size())));
    retried.notify_all();
  });
  auto waitForRetry = [&](size_t seen) {
    std::unique_lock<std::mutex> guard(lock);
    return retried.wait_for(guard, std::chrono::seconds(10), [&] { return retryNumbers.size() > seen; });
  };

  std::thread feeder([&] {
    size_t seen = 0;
    for (size_t written = 300000; written < stream.bytes.size(); written += 400000) {
      ASSERT_TRUE(waitForRetry(seen));
      {
        std::lock_guard<std::mutex> guard(lock);
        seen = retryNumbers.size();
      }
      ASSERT_EQ(writer.Ask("write 400000"), "wrote");
    }
    ASSERT_TRUE(waitForRetry(seen));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(writer.Ask("close"), "closed");
    retriesAtClose = retryNumbers.size();
  });

  CShortReaderLimits limits(10000, 20);
  CTestOwner owner;
  CKEMUFileReader reader;
  ASSERT_TRUE(reader.Init(target.c_str(), &owner, false, true, 1000, 5));
  const StreamOut out = ReadAll(reader);
  feeder.join();
  ExpectStream(out, stream);

  // Each wait counts its retries from 1, never reaches the limit, and the close ends the last one.
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_FALSE(retryNumbers.empty());
  for (size_t i = 0; i < retryNumbers.size(); ++i) {
    EXPECT_EQ(retryNumbers[i], i > 0 && retryNumbers[i] != 1 ? retryNumbers[i - 1] + 1 : 1);
    EXPECT_LT(retryNumbers[i], 1000);
  }
  EXPECT_LE(retryNumbers.size(), retriesAtClose + 1);
  EXPECT_EQ(writer.Wait(), 0);
}

// Frames up to several times the feed's 512 KB block, fed by another process.
TEST(ReaderProcessTest, SharedMemoryFeedFromAnotherProcess) {
  CTempFolder folder("kemu-feed");
  const TestStream stream = MakeStream({100000, 1500000, 600000, 3000000, 10, 524288, 700000});
  const std::string source = (folder / "source.kemu").string();
  WriteFile(source, stream.bytes);

  const std::string prefix = "zarn-feed-test-" + std::to_string(GetCurrentProcessId());
  CChildProcess producer(TestProgram("kemu_feed_producer"),
                         {prefix + "-map", prefix + "-ready", prefix + "-done", source, "524288"});
  ASSERT_EQ(producer.ReadLine(), "ready");
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, (prefix + "-map").c_str());
  ASSERT_NE(mapping, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, KEMU_FEED_MAPPING_SIZE);
  ASSERT_NE(view, nullptr);
  HANDLE ready = OpenEventA(EVENT_ALL_ACCESS, FALSE, (prefix + "-ready").c_str());
  HANDLE done = OpenEventA(EVENT_ALL_ACCESS, FALSE, (prefix + "-done").c_str());
  ASSERT_TRUE(ready && done);

  {
    CShortReaderLimits limits(10000, 20);
    CTestOwner owner;
    owner.m_feed = {static_cast<const BYTE*>(view), ready, done};
    CKEMUFileReader reader;
    ASSERT_TRUE(reader.Init(nullptr, &owner, true, false, 0, 0));
    ExpectStream(ReadAll(reader), stream);
    EXPECT_TRUE(owner.Errors().empty());
  }
  EXPECT_EQ(producer.ReadLine(), "finished");
  EXPECT_EQ(producer.Wait(), 0);
  UnmapViewOfFile(view);
  for (HANDLE h : {mapping, ready, done}) CloseHandle(h);
}

}  // namespace
