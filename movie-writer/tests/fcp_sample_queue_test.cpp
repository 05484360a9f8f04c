#include "FCPSampleQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The writer's own capacities and growth, with a room wait a test can afford.
FCPSampleQueueLimits ShortWait(DWORD roomWaitMs = 20) {
  FCPSampleQueueLimits limits;
  limits.roomWaitMs = roomWaitMs;
  return limits;
}

std::string Text(const CFCPSample& sample) {
  return std::string(reinterpret_cast<const char*>(sample.data.get()), sample.size);
}

HRESULT PushText(CFCPSampleQueue& queue, bool video, const std::string& text) {
  const BYTE* data = reinterpret_cast<const BYTE*>(text.data());
  const LONG size = static_cast<LONG>(text.size());
  return video ? queue.PushVideo(data, size) : queue.PushAudio(data, size);
}

TEST(FCPSampleQueue, PushCopiesTheBufferSoTheProducerMayReuseIt) {
  CFCPSampleQueue queue(TRUE, TRUE, ShortWait());
  BYTE buffer[4] = {1, 2, 3, 4};
  ASSERT_EQ(queue.PushVideo(buffer, 4), S_OK);
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(queue.PushAudio(buffer, 0), S_OK);   // an empty buffer is a sample, not an end marker

  auto video = queue.PopVideo();
  ASSERT_TRUE(video);
  EXPECT_EQ(video->size, 4u);
  EXPECT_EQ(std::vector<BYTE>(video->data.get(), video->data.get() + 4), (std::vector<BYTE>{1, 2, 3, 4}));
  auto audio = queue.PopAudio();
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->size, 0u);
}

TEST(FCPSampleQueue, ARingThatWasNotMadeRefusesPushesAndPopsNull) {
  struct Case {
    BOOL hasVideo, hasAudio;
  };
  const BYTE byte = 7;
  for (const Case& c : {Case{FALSE, TRUE}, Case{TRUE, FALSE}, Case{FALSE, FALSE}}) {
    CFCPSampleQueue queue(c.hasVideo, c.hasAudio, ShortWait());
    EXPECT_EQ(queue.HasVideo(), c.hasVideo);
    EXPECT_EQ(queue.HasAudio(), c.hasAudio);
    EXPECT_EQ(queue.PushVideo(&byte, 1), c.hasVideo ? S_OK : E_FAIL);
    EXPECT_EQ(queue.PushAudio(&byte, 1), c.hasAudio ? S_OK : E_FAIL);
    EXPECT_EQ(queue.VideoCapacity(), c.hasVideo ? 30 : 0);
    EXPECT_EQ(queue.AudioCapacity(), c.hasAudio ? 60 : 0);
    if (!c.hasVideo) {
      EXPECT_FALSE(queue.PopVideo());
    }
    if (!c.hasAudio) {
      EXPECT_FALSE(queue.PopAudio());
    }
  }
}

TEST(FCPSampleQueue, BadBuffersAreRefusedAndNothingIsQueued) {
  CFCPSampleQueue queue(TRUE, FALSE, ShortWait());
  const BYTE byte = 1;
  EXPECT_EQ(queue.PushVideo(nullptr, 16), E_POINTER);
  EXPECT_EQ(queue.PushVideo(&byte, -1), E_INVALIDARG);
  ASSERT_EQ(queue.PushVideo(nullptr, 0), S_OK);
  ASSERT_EQ(queue.EndOfStream(), S_OK);
  auto sample = queue.PopVideo();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->size, 0u);
  EXPECT_FALSE(queue.PopVideo());
}

// 30 frames are queued without a consumer; the 31st push waits for room, then grows the ring by 90 slots and
// comes out after the first 30. The ring is made to wrap first, so that the growth has to lay the frames out
// again from the middle of the old ring.
TEST(FCPSampleQueue, AProducerThatWaitedForRoomGrowsTheRingBy90AndOrderIsKept) {
  for (int wrapped : {0, 1, 17, 29}) {
    const DWORD roomWaitMs = 20;
    CFCPSampleQueue queue(TRUE, FALSE, ShortWait(roomWaitMs));
    int pushed = 0, popped = 0;
    for (int i = 0; i < 30; ++i) ASSERT_EQ(PushText(queue, true, std::to_string(pushed++)), S_OK);
    for (int i = 0; i < wrapped; ++i) EXPECT_EQ(Text(*queue.PopVideo()), std::to_string(popped++));
    for (int i = 0; i < wrapped; ++i) ASSERT_EQ(PushText(queue, true, std::to_string(pushed++)), S_OK);
    ASSERT_EQ(queue.VideoCapacity(), 30);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(PushText(queue, true, std::to_string(pushed++)), S_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(roomWaitMs));
    EXPECT_EQ(queue.VideoCapacity(), 120);
    // The other 89 new slots take pushes without waiting.
    for (int i = 0; i < 89; ++i) ASSERT_EQ(PushText(queue, true, std::to_string(pushed++)), S_OK);
    EXPECT_EQ(queue.VideoCapacity(), 120);

    ASSERT_EQ(queue.EndOfStream(), S_OK);   // the 121st item: grows once more
    EXPECT_EQ(queue.VideoCapacity(), 210);
    while (popped < pushed) {
      auto sample = queue.PopVideo();
      ASSERT_TRUE(sample) << "end marker before frame " << popped;
      EXPECT_EQ(Text(*sample), std::to_string(popped++)) << "wrapped " << wrapped;
    }
    EXPECT_FALSE(queue.PopVideo()) << "the end marker comes last";
  }
}

TEST(FCPSampleQueue, EndMarkersComeOutAfterEverySamplePushedBeforeThem) {
  CFCPSampleQueue queue(TRUE, TRUE, ShortWait());
  std::thread producer([&] {
    for (int i = 0; i < 200; ++i) {
      PushText(queue, true, "v" + std::to_string(i));
      PushText(queue, false, "a" + std::to_string(i));
    }
    queue.EndOfStream();
  });
  // The writer thread's order: a frame, then the audio for it.
  int frames = 0, buffers = 0;
  bool videoEnded = false, audioEnded = false;
  while (!videoEnded || !audioEnded) {
    if (!videoEnded) {
      auto frame = queue.PopVideo();
      if (frame) {
        EXPECT_EQ(Text(*frame), "v" + std::to_string(frames++));
      } else {
        videoEnded = true;
      }
    }
    if (!audioEnded) {
      auto buffer = queue.PopAudio();
      if (buffer) {
        EXPECT_EQ(Text(*buffer), "a" + std::to_string(buffers++));
      } else {
        audioEnded = true;
      }
    }
  }
  producer.join();
  EXPECT_EQ(frames, 200);
  EXPECT_EQ(buffers, 200);
}

// The audio end marker goes in before the video one: while the audio ring has no room for its marker, the
// video ring receives none.
TEST(FCPSampleQueue, TheAudioEndMarkerIsQueuedBeforeTheVideoOne) {
  FCPSampleQueueLimits limits;
  limits.audioSlots = 1;
  limits.roomWaitMs = INFINITE - 1;   // the audio push waits for room rather than grow
  CFCPSampleQueue queue(TRUE, TRUE, limits);
  const BYTE byte = 1;
  ASSERT_EQ(queue.PushAudio(&byte, 1), S_OK);
  std::thread ender([&] { queue.EndOfStream(); });
  HANDLE videoEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread videoReader([&] {
    EXPECT_FALSE(queue.PopVideo());
    SetEvent(videoEnded);
  });
  EXPECT_EQ(WaitForSingleObject(videoEnded, 50), WAIT_TIMEOUT) << "video ended while audio could not";
  EXPECT_TRUE(queue.PopAudio());   // makes room for the audio end marker
  EXPECT_FALSE(queue.PopAudio());
  EXPECT_EQ(WaitForSingleObject(videoEnded, INFINITE), WAIT_OBJECT_0);
  ender.join();
  videoReader.join();
  CloseHandle(videoEnded);
}

// A stream that never reached its end leaves samples in both rings, grown or not; the queue frees them (the
// leak check of the sanitizer run sees any that it does not).
TEST(FCPSampleQueue, SamplesStillQueuedAreFreedWithTheQueue) {
  FCPSampleQueueLimits limits = ShortWait(1);
  limits.videoSlots = 2;
  CFCPSampleQueue queue(TRUE, TRUE, limits);
  std::vector<BYTE> frame(4096, 0x5A);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(queue.PushVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(queue.PushAudio(frame.data(), 100), S_OK);
  EXPECT_GT(queue.VideoCapacity(), 2);
}

// A producer and the writer thread passing a stream of frames of varying sizes: after the first round trips the
// pushes copy into buffers the writer handed back, never into fresh ones, and every frame comes out whole.
TEST(FCPSampleQueue, RecycledBuffersCarryTheNextFramesWithoutNewAllocations) {
  FCPSampleQueueLimits limits = ShortWait();
  limits.videoSlots = 3;
  CFCPSampleQueue queue(TRUE, FALSE, limits);
  const size_t sizes[] = {1000, 900, 1100, 1000, 1050, 700, 1100, 1000, 0, 1099};
  std::vector<const BYTE*> seen;
  std::thread producer([&] {
    for (size_t i = 0; i < std::size(sizes); ++i) {
      const std::vector<BYTE> frame(sizes[i], static_cast<BYTE>(i + 1));
      ASSERT_EQ(queue.PushVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK);
    }
    queue.EndOfStream();
  });
  size_t count = 0;
  while (auto frame = queue.PopVideo()) {
    ASSERT_LT(count, std::size(sizes));
    EXPECT_EQ(frame->size, sizes[count]);
    EXPECT_GE(frame->capacity, frame->size);
    EXPECT_EQ(std::vector<BYTE>(frame->data.get(), frame->data.get() + frame->size),
              std::vector<BYTE>(sizes[count], static_cast<BYTE>(count + 1)));
    if (std::find(seen.begin(), seen.end(), frame->data.get()) == seen.end()) seen.push_back(frame->data.get());
    ++count;
    queue.RecycleVideo(std::move(frame));
  }
  producer.join();
  EXPECT_EQ(count, std::size(sizes));
  // How many buffers were made depends on how far the producer ran ahead and on the allocator reusing addresses,
  // so it is bounded loosely here: never one a frame.
  EXPECT_LT(seen.size(), std::size(sizes));
}

// In lock step, the next round of frames goes into exactly the buffers the writer handed back.
TEST(FCPSampleQueue, TheNextRoundGoesIntoTheBuffersHandedBack) {
  FCPSampleQueueLimits limits = ShortWait();
  limits.videoSlots = 3;
  CFCPSampleQueue queue(TRUE, FALSE, limits);
  std::vector<const BYTE*> firstRound;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3; ++i) {
      const std::vector<BYTE> frame(1000 - 100 * i, static_cast<BYTE>(round * 3 + i + 1));
      ASSERT_EQ(queue.PushVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK);
    }
    std::vector<const BYTE*> buffers;
    for (int i = 0; i < 3; ++i) {
      auto frame = queue.PopVideo();
      ASSERT_TRUE(frame);
      EXPECT_EQ(std::vector<BYTE>(frame->data.get(), frame->data.get() + frame->size),
                std::vector<BYTE>(1000 - 100 * i, static_cast<BYTE>(round * 3 + i + 1)));
      buffers.push_back(frame->data.get());
      queue.RecycleVideo(std::move(frame));
    }
    std::sort(buffers.begin(), buffers.end());
    if (round == 0)
      firstRound = buffers;
    else
      EXPECT_EQ(buffers, firstRound) << "round " << round;
  }
}

// The spares a ring keeps are bounded by its slots, so a writer that recycles holds no more memory than a full
// ring would.
TEST(FCPSampleQueue, ARingKeepsNoMoreSpareBuffersThanItHasSlots) {
  FCPSampleQueueLimits limits = ShortWait();
  limits.audioSlots = 2;
  CFCPSampleQueue queue(FALSE, TRUE, limits);
  const BYTE byte = 1;
  std::vector<std::unique_ptr<CFCPSample>> popped;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(queue.PushAudio(&byte, 1), S_OK);
    ASSERT_EQ(queue.PushAudio(&byte, 1), S_OK);
    popped.push_back(queue.PopAudio());
    popped.push_back(queue.PopAudio());
  }
  std::vector<const BYTE*> buffers;
  for (auto& sample : popped) {
    buffers.push_back(sample->data.get());
    queue.RecycleAudio(std::move(sample));
  }
  queue.RecycleAudio(nullptr);
  // Two spares came back into use; the other four were freed.
  ASSERT_EQ(queue.PushAudio(&byte, 1), S_OK);
  ASSERT_EQ(queue.PushAudio(&byte, 1), S_OK);
  auto first = queue.PopAudio(), second = queue.PopAudio();
  EXPECT_NE(std::find(buffers.begin(), buffers.begin() + 2, first->data.get()), buffers.begin() + 2);
  EXPECT_NE(std::find(buffers.begin(), buffers.begin() + 2, second->data.get()), buffers.begin() + 2);
}

// The consumer's wait for one stream ends while the other stream's producer waits for room, and only then;
// a sample of the awaited stream wins over that.
TEST(FCPSampleQueue, AWaitForOneStreamEndsWhileTheOthersProducerWaitsForRoom) {
  FCPSampleQueueLimits limits;
  limits.videoSlots = 1;
  limits.roomWaitMs = 60000;   // the producer stays waiting for room while the test looks
  CFCPSampleQueue queue(TRUE, TRUE, limits);
  ASSERT_EQ(PushText(queue, true, "v1"), S_OK);
  std::thread producer([&queue] { EXPECT_EQ(PushText(queue, true, "v2"), S_OK); });
  std::unique_ptr<CFCPSample> audio;
  EXPECT_FALSE(queue.PopAudioUnlessVideoWaits(&audio));   // returns once the producer waits
  EXPECT_FALSE(audio);
  ASSERT_EQ(PushText(queue, false, "a1"), S_OK);
  EXPECT_TRUE(queue.PopAudioUnlessVideoWaits(&audio));
  ASSERT_TRUE(audio);
  EXPECT_EQ(Text(*audio), "a1");
  EXPECT_EQ(Text(*queue.PopVideo()), "v1");   // room for the producer
  producer.join();
  EXPECT_EQ(Text(*queue.PopVideo()), "v2");
  // Nobody waits for room now: the wait for audio lasts until its end marker.
  std::thread ender([&queue] { queue.EndOfAudioStream(); });
  EXPECT_TRUE(queue.PopAudioUnlessVideoWaits(&audio));
  EXPECT_FALSE(audio);
  ender.join();
  EXPECT_EQ(queue.VideoCapacity(), 1);
}

// After the consumer's failure every push is refused with it, also one that was waiting for room, and no end
// marker waits for room either.
TEST(FCPSampleQueue, AFailureRefusesEveryPushAndWakesAWaitingProducer) {
  FCPSampleQueueLimits limits;
  limits.videoSlots = 1;
  limits.roomWaitMs = 60000;
  CFCPSampleQueue queue(TRUE, TRUE, limits);
  ASSERT_EQ(PushText(queue, true, "v1"), S_OK);
  std::thread producer([&queue] { EXPECT_EQ(PushText(queue, true, "v2"), HRESULT_FROM_WIN32(ERROR_DISK_FULL)); });
  std::unique_ptr<CFCPSample> audio;
  EXPECT_FALSE(queue.PopAudioUnlessVideoWaits(&audio));   // the producer waits for room
  queue.Abort(HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  producer.join();
  EXPECT_EQ(queue.Failure(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_EQ(PushText(queue, false, "a1"), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_EQ(queue.EndOfStream(), S_OK);
  EXPECT_EQ(queue.VideoCapacity(), 1);
}

}  // namespace
