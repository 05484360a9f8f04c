// The encoder pool with encoders of the test's own: input order restored, failures dropped and counted, and
// every stop reached without a wait left hanging.
#include "EncoderPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Each test frame carries its number in its first four bytes; an encoder "encodes" by copying them.
std::vector<BYTE> Frame(LONG number, size_t size = 64) {
  std::vector<BYTE> frame(size, static_cast<BYTE>(number));
  std::memcpy(frame.data(), &number, std::min(size, sizeof number));
  return frame;
}

LONG Number(const BYTE* data) {
  LONG number;
  std::memcpy(&number, data, sizeof number);
  return number;
}

// What the test's encoders do and what they saw.
struct EncoderScript {
  std::set<LONG> failing;  // frame numbers whose encoding fails
  std::set<DWORD> unmade;  // encoder indexes that cannot be made
  HRESULT unmadeResult = E_INVALIDARG;
  bool holdFirstFrame = false;  // frame 1 waits until frame 2 is encoded
  HANDLE secondEncoded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::mutex lock;
  std::vector<std::pair<DWORD, DWORD>> threads;  // (thread that made it, thread that destroyed it)
  ~EncoderScript() { CloseHandle(secondEncoded); }
};

class CScriptedEncoder final : public CPoolEncoder {
 public:
  explicit CScriptedEncoder(EncoderScript& script) : m_script(script), m_madeOn(GetCurrentThreadId()) {}
  ~CScriptedEncoder() override {
    std::lock_guard<std::mutex> guard(m_script.lock);
    m_script.threads.emplace_back(m_madeOn, GetCurrentThreadId());
  }
  LONG MaxOutputSize() override { return 16; }
  HRESULT Encode(BYTE* input, LONG size, BYTE* output, LONG* written) override {
    if (size < 4) return E_INVALIDARG;
    const LONG number = Number(input);
    // Bounded, so that a pool that never hands frame 2 to another encoder fails the test instead of hanging.
    if (m_script.holdFirstFrame && number == 1) WaitForSingleObject(m_script.secondEncoded, 10000);
    if (m_script.failing.count(number)) return E_FAIL;
    std::memcpy(output, input, 4);
    *written = 4;
    if (number == 2) SetEvent(m_script.secondEncoded);
    return S_OK;
  }

 private:
  EncoderScript& m_script;
  const DWORD m_madeOn;
};

// A pool over scripted encoders that records what it delivers.
struct ScriptedPool {
  ScriptedPool(EncoderScript& script, DWORD encoders, LONG capacity = 4)
      : pool(
            {.name = "CTestPool",
             .encoders = encoders,
             .inputCapacity = capacity,
             .resultCapacity = capacity,
             .inputBuffers = capacity + 2,
             .frameBytes = 64},
            [&script](DWORD index, std::unique_ptr<CPoolEncoder>* encoder) {
              if (script.unmade.count(index)) return script.unmadeResult;
              encoder->reset(new CScriptedEncoder(script));
              return S_OK;
            },
            [this](BYTE* data, LONG size) {
              std::lock_guard<std::mutex> guard(lock);
              delivered.push_back(size >= 4 ? Number(data) : -1);
            }) {}

  HRESULT Submit(LONG number, size_t size = 64) {
    const std::vector<BYTE> frame = Frame(number, size);
    return pool.Submit(frame.data(), static_cast<LONG>(frame.size()));
  }
  std::vector<LONG> Delivered() {
    std::lock_guard<std::mutex> guard(lock);
    return delivered;
  }

  std::mutex lock;
  std::vector<LONG> delivered;
  CEncoderPool pool;
};

std::vector<LONG> Numbers(LONG first, LONG last, const std::set<LONG>& except = {}) {
  std::vector<LONG> numbers;
  for (LONG n = first; n <= last; ++n)
    if (!except.count(n)) numbers.push_back(n);
  return numbers;
}

TEST(EncoderPool, DeliversInInputOrderWhenALaterFrameIsEncodedFirst) {
  EncoderScript script;
  script.holdFirstFrame = true;
  ScriptedPool p(script, 2);
  for (LONG n = 1; n <= 20; ++n) ASSERT_EQ(p.Submit(n), S_OK);
  p.pool.Finish();
  EXPECT_EQ(p.Delivered(), Numbers(1, 20));
  EXPECT_EQ(p.pool.Delivered(), 20);
}

TEST(EncoderPool, AFrameThatFailsIsDroppedAndCountedAndTheOthersGoOn) {
  const std::set<LONG> failing = {1, 7, 30};
  for (DWORD encoders : {1u, 3u}) {
    EncoderScript script;
    script.failing = failing;
    ScriptedPool p(script, encoders);
    for (LONG n = 1; n <= 30; ++n) ASSERT_EQ(p.Submit(n), S_OK);
    p.pool.Finish();
    EXPECT_EQ(p.Delivered(), Numbers(1, 30, failing)) << encoders;
    EXPECT_EQ(p.pool.Dropped(), 3) << encoders;
    EXPECT_EQ(p.pool.Accepted(), 30) << encoders;
  }
}

TEST(EncoderPool, FramesOfASizeTheEncoderRefusesAreDroppedToo) {
  EncoderScript script;
  ScriptedPool p(script, 2);
  ASSERT_EQ(p.Submit(1), S_OK);
  ASSERT_EQ(p.Submit(2, 2), S_OK);  // too short for the encoder
  ASSERT_EQ(p.Submit(3), S_OK);
  p.pool.Finish();
  EXPECT_EQ(p.Delivered(), (std::vector<LONG>{1, 3}));
  EXPECT_EQ(p.pool.Dropped(), 1);
}

TEST(EncoderPool, EncodersThatCannotBeMadeLeaveTheirFramesToTheOthers) {
  EncoderScript script;
  script.unmade = {0, 2};
  ScriptedPool p(script, 3);
  for (LONG n = 1; n <= 40; ++n) ASSERT_EQ(p.Submit(n), S_OK);
  p.pool.Finish();
  EXPECT_EQ(p.Delivered(), Numbers(1, 40));
  EXPECT_EQ(p.pool.Dropped(), 0);
}

TEST(EncoderPool, WithoutAnyEncoderFramesAreDroppedAndSubmitReportsWhy) {
  EncoderScript script;
  script.unmade = {0, 1};
  script.unmadeResult = E_ACCESSDENIED;
  ScriptedPool p(script, 2);
  // The encoders fail as soon as their threads run; until then frames are taken, and dropped afterwards.
  HRESULT hr = S_OK;
  LONG n = 0;
  while (hr == S_OK && n < 100000) hr = p.Submit(++n);
  EXPECT_EQ(hr, E_ACCESSDENIED);
  EXPECT_EQ(p.Submit(n + 1), E_ACCESSDENIED);
  p.pool.Finish();
  EXPECT_TRUE(p.Delivered().empty());
  EXPECT_EQ(p.pool.Dropped(), p.pool.Accepted());
  EXPECT_EQ(p.pool.Accepted(), n - 1);
}

TEST(EncoderPool, FinishWithManyEncodersAndOneSlotQueuesReturnsWithEveryFrame) {
  EncoderScript script;
  ScriptedPool p(script, 16, 1);
  for (LONG n = 1; n <= 50; ++n) ASSERT_EQ(p.Submit(n), S_OK);
  p.pool.Finish();
  EXPECT_EQ(p.Delivered(), Numbers(1, 50));
}

TEST(EncoderPool, TheBuffersTakeFramesUpToTheFirstFramesOrTheExpectedSize) {
  // The first frame is larger than expected: its size holds.
  EncoderScript script;
  ScriptedPool p(script, 2);
  ASSERT_EQ(p.Submit(1, 100), S_OK);
  EXPECT_EQ(p.Submit(2, 101), E_INVALIDARG);  // never copied past its buffer
  EXPECT_EQ(p.Submit(3, 50), S_OK);
  for (LONG n = 4; n <= 20; ++n) ASSERT_EQ(p.Submit(n, 100), S_OK);
  p.pool.Finish();
  EXPECT_EQ(p.Delivered(), Numbers(1, 20, {2}));
  EXPECT_EQ(p.pool.Accepted(), 19);

  // A short first frame does not shut out the frames of the expected size.
  ScriptedPool q(script, 2);
  ASSERT_EQ(q.Submit(1, 8), S_OK);
  ASSERT_EQ(q.Submit(2, 64), S_OK);
  EXPECT_EQ(q.Submit(3, 65), E_INVALIDARG);
  q.pool.Finish();
  EXPECT_EQ(q.Delivered(), (std::vector<LONG>{1, 2}));
}

TEST(EncoderPool, APoolThatNeverStartedFinishesAtOnceAndAFinishedOneRefusesFrames) {
  EncoderScript script;
  ScriptedPool p(script, 4);
  p.pool.Finish();
  EXPECT_EQ(p.Submit(1), E_UNEXPECTED);
  EXPECT_TRUE(script.threads.empty()) << "no encoder was made";

  ScriptedPool q(script, 2);
  EXPECT_EQ(q.pool.Submit(nullptr, 4), E_INVALIDARG);
  ASSERT_EQ(q.Submit(1), S_OK);
  q.pool.Finish();
  q.pool.Finish();
  EXPECT_EQ(q.Submit(2), E_UNEXPECTED);
  EXPECT_EQ(q.Delivered(), (std::vector<LONG>{1}));
}

TEST(EncoderPool, EachEncoderIsMadeAndDestroyedOnItsOwnThread) {
  EncoderScript script;
  {
    ScriptedPool p(script, 3);
    for (LONG n = 1; n <= 9; ++n) ASSERT_EQ(p.Submit(n), S_OK);
    // The destructor finishes the pool.
  }
  ASSERT_EQ(script.threads.size(), 3u);
  std::set<DWORD> threads;
  for (const auto& [made, destroyed] : script.threads) {
    EXPECT_EQ(made, destroyed);
    EXPECT_NE(made, GetCurrentThreadId());
    threads.insert(made);
  }
  EXPECT_EQ(threads.size(), 3u);
}

}  // namespace
