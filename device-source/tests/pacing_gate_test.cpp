// The gate between the capture's video and audio pins.
#include "PacingGate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

constexpr LONGLONG kSecond = 10000000;

// The audio pin's step on a thread of its own; whether it has passed the gate after waitMs.
class CAudioStep {
 public:
  CAudioStep(CPacingGate& gate, LONGLONG start)
      : m_done(std::async(std::launch::async, [&gate, start] { gate.AudioSample(start); })) {}
  ~CAudioStep() {
    if (m_done.valid()) m_done.wait();
  }
  bool PassedWithin(int waitMs) {
    return m_done.wait_for(std::chrono::milliseconds(waitMs)) == std::future_status::ready;
  }

 private:
  std::future<void> m_done;
};

TEST(PacingGateTest, AudioMoreThanASecondAheadWaitsUntilVideoCatchesUp) {
  CPacingGate gate;
  gate.AudioSample(3 * kSecond / 2);
  gate.VideoSample(0);   // audio 1.5 s ahead: the video pin closes the gate
  EXPECT_TRUE(gate.IsHeld());
  CAudioStep audio(gate, 2 * kSecond);
  EXPECT_FALSE(audio.PassedWithin(50));
  gate.VideoSample(kSecond);   // still behind the audio's last start
  EXPECT_FALSE(audio.PassedWithin(50));
  gate.VideoSample(3 * kSecond / 2 + 1);
  EXPECT_TRUE(audio.PassedWithin(10000));
  EXPECT_FALSE(gate.IsHeld());
}

TEST(PacingGateTest, AudioUpToASecondAheadIsNotHeld) {
  CPacingGate gate;
  gate.AudioSample(kSecond);
  gate.VideoSample(0);
  EXPECT_FALSE(gate.IsHeld());
  gate.AudioSample(kSecond + 1);
  gate.VideoSample(0);
  EXPECT_TRUE(gate.IsHeld());
}

TEST(PacingGateTest, AnyThreadOpensTheGateAndStopKeepsItOpen) {
  CPacingGate gate;
  gate.AudioSample(5 * kSecond);
  gate.VideoSample(0);
  {
    CAudioStep audio(gate, 6 * kSecond);
    EXPECT_FALSE(audio.PassedWithin(50));
    std::async(std::launch::async, [&] { gate.Release(); }).wait();
    EXPECT_TRUE(audio.PassedWithin(10000));
  }
  // Released, the video pin may close it again.
  gate.VideoSample(0);
  EXPECT_TRUE(gate.IsHeld());
  {
    CAudioStep audio(gate, 7 * kSecond);
    EXPECT_FALSE(audio.PassedWithin(50));
    gate.Stop();
    EXPECT_TRUE(audio.PassedWithin(10000));
  }
  gate.VideoSample(0);
  EXPECT_FALSE(gate.IsHeld());
}

}  // namespace
