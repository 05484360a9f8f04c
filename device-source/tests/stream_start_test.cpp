// From PLAY to the stream's first data, against a device played by the test on two raw connections: only a
// frame on the data connection, or a whole message (or the end) on the control connection, begins the stream;
// the first bytes of a message a device never finishes are no data, and the first-data time-out ends the wait
// with a line that names it.
#include "StreamStart.h"

#include "DeviceNetworkTest.h"
#include "PeerConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace zarn::test;

const char kHost[] = "127.0.4.40";
const char kPath[] = "DV?type=DVCPRO&channels=8&ext=KEMU&offset=0&preroll=2";
// 300 ms, which the expected failure lines spell as "0.3 s". The texts in the case table depend on
// this value.
constexpr DWORD kFirstDataMs = 300;

std::string Response(int status, int cseq) {
  return "RTSP/1.0 " + std::to_string(status) + " OK\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
}
const std::string kDescribeAnswer = Response(200, 1);

class StreamStartTest : public CDeviceNetworkTest {};

TEST_F(StreamStartTest, OnlyAFrameOrAWholeMessageBeginsTheStream) {
  // Every case below waits for first data up to this limit, as the "0.3 s" in each expected line
  // shows.
  DeviceNetworkDefaultLimits().firstDataTimeoutMs = kFirstDataMs;
  // What the test, acting as the device, does on its connections once PLAY has been answered or
  // left unanswered.
  enum class Then { Nothing, PartOfAnAnswer, Trickle, WholeAnswer, AnswerInTwoParts, Frame, FrameAfterPart, Close };
  struct Case {
    const char* name;
    bool answerPlay;
    Then then;
    StreamStart start;
    // True where AwaitStreamStart must give up only after the whole first-data time-out, measured
    // from PLAY. These are also the cases whose failure line is checked.
    bool waitsTheWholeTimeOut;
    const char16_t* line;   // for a stream that did not begin
  };
  const Case cases[] = {
      {"nothing after PLAY", true, Then::Nothing, StreamStart::NothingSent, true,
       u"Cordavex sent nothing (no data for 0.3 s after PLAY)"},
      {"the first 9 bytes of the end message", true, Then::PartOfAnAnswer, StreamStart::MessageUnfinished, true,
       u"Cordavex sent nothing but part of a message (no data for 0.3 s after PLAY)"},
      // A byte at a time past the time-out: each byte is news, none makes the message whole.
      {"a message trickled and never finished", true, Then::Trickle, StreamStart::MessageUnfinished, true,
       u"Cordavex sent nothing but part of a message (no data for 0.3 s after PLAY)"},
      {"the end message", true, Then::WholeAnswer, StreamStart::Begun, false, nullptr},
      {"the end message in two parts", true, Then::AnswerInTwoParts, StreamStart::Begun, false, nullptr},
      {"a frame", true, Then::Frame, StreamStart::Begun, false, nullptr},
      {"a frame after part of a message", true, Then::FrameAfterPart, StreamStart::Begun, false, nullptr},
      {"the control connection's end", true, Then::Close, StreamStart::Begun, false, nullptr},
      {"PLAY unanswered", false, Then::Nothing, StreamStart::PlayUnanswered, true,
       u"Cordavex did not answer PLAY within 0.3 s"},
  };
  // Each case gets fresh connections, a fresh receiver and a fresh client, so nothing one case
  // sends reaches the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPeerConnection control(kHost);
    CPeerConnection data(kHost);
    ASSERT_TRUE(control.Ok() && data.Ok());
    // A 0x10000-byte (64 KiB) buffer for the receive loop. The frame case sends a single 100-byte
    // chunk.
    std::vector<BYTE> buffer(0x10000);
    CChunkCollector collector;
    CStreamReceiver receiver;
    receiver.SetBuffer(buffer.data(), static_cast<DWORD>(buffer.size()));
    receiver.SetCallback(CChunkCollector::OnData, &collector);
    // The receive loop runs on its own thread over the data connection until Cancel and the
    // connection's close at the end of the case.
    std::future<int> loop = std::async(std::launch::async, [&] { return receiver.ReceiveKemu(data.Socket()); });

    CRtspClient client;
    // DescribeAndSetup waits for the device's answer, so it runs on another thread while the test
    // reads the request and answers it with CSeq 1.
    std::future<bool> described = std::async(std::launch::async, [&] {
      return client.DescribeAndSetup(kHost, kPath, control.Socket(), 0, nullptr, 0, nullptr, 0, nullptr, true,
                                     nullptr, 0, nullptr, 0, nullptr) == 0;
    });
    ASSERT_NE(control.ReadRequest(), "");
    ASSERT_TRUE(control.Send(kDescribeAnswer));
    ASSERT_TRUE(described.get());
    // Taken before PLAY is sent, so both the measured wait and AwaitStreamStart count from the
    // moment PLAY left.
    const ULONGLONG playSent = GetTickCount64();
    // PLAY carries CSeq 2. In the unanswered case the test sends nothing back, and Play must
    // return false before the stream's start is awaited.
    std::future<bool> played = std::async(std::launch::async, [&] { return client.Play(-1, 0, 0, 0, 0, 0, 10, 0); });
    ASSERT_NE(control.ReadRequest(), "");
    if (c.answerPlay) {
      ASSERT_TRUE(control.Send(Response(200, 2)));
    }
    EXPECT_EQ(played.get(), c.answerPlay);

    // A second answer with CSeq 2 serves as the device's end message. Its first 9 bytes are
    // "RTSP/1.0 ", which is not a whole message.
    const std::string end = Response(200, 2);
    std::future<StreamStart> start =
        std::async(std::launch::async, [&] { return AwaitStreamStart(client, &receiver, playSent); });
    switch (c.then) {
      case Then::Nothing: break;
      case Then::PartOfAnAnswer: ASSERT_TRUE(control.SendTaken(end.substr(0, 9))); break;
      case Then::Trickle: {
        // No blank line ever ends these headers, so the message is never whole. One byte goes
        // every 20 ms until AwaitStreamStart returns, which is about 15 bytes within the 300 ms
        // time-out.
        const std::string endless = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nX-Note: " + std::string(2000, 'a');
        for (size_t i = 0;
             i < endless.size() && start.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i)
          ASSERT_TRUE(control.Send(endless.substr(i, 1)));
        break;
      }
      case Then::WholeAnswer: ASSERT_TRUE(control.SendTaken(end)); break;
      case Then::AnswerInTwoParts:
        ASSERT_TRUE(control.SendTaken(end.substr(0, 9)));
        ASSERT_TRUE(control.SendTaken(end.substr(9)));
        break;
      case Then::FrameAfterPart:
        ASSERT_TRUE(control.SendTaken(end.substr(0, 9)));
        // The frame follows the partial message, so a frame still begins the stream even while
        // part of a message is pending.
        [[fallthrough]];
      case Then::Frame: ASSERT_TRUE(data.SendTaken(ChunkStream({std::vector<uint8_t>(100, 7)}))); break;
      case Then::Close: control.Close(); break;
    }
    EXPECT_EQ(start.get(), c.start);
    // Measured once start.get() has returned, from the same instant AwaitStreamStart counted from.
    const ULONGLONG waited = GetTickCount64() - playSent;
    if (c.waitsTheWholeTimeOut) {
      EXPECT_GE(waited, kFirstDataMs);
      // The 5 s margin past the time-out makes a wait that does not end near the time-out fail the
      // case.
      EXPECT_LT(waited, kFirstDataMs + 5000);
      EXPECT_EQ(StreamStartFailureText(c.start, client), c.line);
    }
    if (c.then == Then::WholeAnswer || c.then == Then::AnswerInTwoParts) {
      // The message that began the stream is the device's end of it, read whole.
      EXPECT_EQ(client.WaitForEndOfStream(), nullptr);
      EXPECT_FALSE(client.ReadFailed());
    }
    if (c.then == Then::Close) {
      EXPECT_STREQ(client.WaitForEndOfStream(), "End of stream");
      EXPECT_TRUE(client.ReadFailed());
    }
    // Cancel and the data connection's close together end the receive loop. The loop must finish
    // within 10 s or the case fails.
    receiver.Cancel();
    data.Close();
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
}

}  // namespace
