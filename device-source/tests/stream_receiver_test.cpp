// The chunked receiver on real connections whose other end the test writes byte by byte.
#include "StreamReceiver.h"

#include "CaptureErrors.h"
#include "DeviceNetworkTest.h"
#include "PeerConnection.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zarn::test;
using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 131 + seed + (i >> 8));
  return bytes;
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

void SetReceiveTimeout(uintptr_t s, DWORD ms) {
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms), 0);
}

// A receiver with its buffer and collector, running its loop on a thread of its own.
class CRunningReceiver {
 public:
  explicit CRunningReceiver(SOCKET s, size_t bufferSize = 0x10000) : m_socket(s), m_buffer(bufferSize) {
    m_receiver.SetBuffer(m_buffer.data(), (DWORD)bufferSize);
    m_receiver.SetCallback(CChunkCollector::OnData, &m_collector);
    m_result = std::async(std::launch::async, [this, s] { return m_receiver.ReceiveKemu(s); });
  }
  ~CRunningReceiver() {
    m_receiver.Stop();
    // A loop on a connection that stays open and silent ends when its socket does, as the session's Close
    // ends it.
    if (!Ended()) shutdown(m_socket, SD_BOTH);
    if (m_result.valid()) m_result.wait();
  }

  CStreamReceiver& Receiver() { return m_receiver; }
  CChunkCollector& Collector() { return m_collector; }
  // The loop's result once it has ended by itself; -100 when it is still running after 10 s.
  int Result() {
    if (m_result.valid() && m_result.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
      m_value = m_result.get();
    return m_value;
  }
  bool Ended() { return !m_result.valid() || m_result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

 private:
  SOCKET m_socket;
  std::vector<BYTE> m_buffer;
  CChunkCollector m_collector;
  CStreamReceiver m_receiver;
  std::future<int> m_result;
  int m_value = -100;
};

class StreamReceiverTest : public CDeviceNetworkTest {};

TEST_F(StreamReceiverTest, ChunksFromOneByteToTwoMegabytesArriveWholeAndInOrder) {
  const size_t sizes[] = {1, 2, 15, 16, 127, 128, 129, 4095, 0xFFFF, 0x10000, 0x10001, 1 << 20, (2 << 20) - 1, 2 << 20};
  std::vector<Bytes> payloads;
  for (size_t size : sizes) payloads.push_back(Pattern(size, (unsigned)payloads.size()));
  CPeerConnection peer("127.0.4.1");
  ASSERT_TRUE(peer.Ok());
  CRunningReceiver running(peer.Socket(), 4 << 20);
  const Bytes stream = ChunkStream(payloads);
  std::thread writer([&] { peer.Send(stream.data(), stream.size()); });
  ASSERT_TRUE(running.Collector().WaitForChunks(payloads.size()));
  writer.join();
  // The device ends the stream; the session stops the receiver after the device's end message.
  peer.Close();
  running.Receiver().Stop();
  EXPECT_EQ(running.Result(), 0);
  EXPECT_TRUE(running.Collector().Chunks() == payloads);
  EXPECT_EQ(running.Collector().Timeouts(), 0u);
}

TEST_F(StreamReceiverTest, AStreamCutAtEveryBoundaryArrivesWhole) {
  const std::vector<Bytes> payloads = {Pattern(1, 1), Pattern(26, 2), Pattern(130, 3), Pattern(2, 4)};
  const Bytes stream = ChunkStream(payloads);
  CPeerConnection peer("127.0.4.2");
  ASSERT_TRUE(peer.Ok());
  CRunningReceiver running(peer.Socket());
  // The stream once per cut position, each part reaching the receiver in a receive of its own.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    ASSERT_TRUE(peer.SendTaken(stream.data(), cut));
    ASSERT_TRUE(peer.SendTaken(stream.data() + cut, stream.size() - cut));
  }
  const size_t expected = payloads.size() * (stream.size() - 1);
  ASSERT_TRUE(running.Collector().WaitForChunks(expected));
  const auto chunks = running.Collector().Chunks();
  ASSERT_EQ(chunks.size(), expected);
  for (size_t i = 0; i < chunks.size(); ++i) ASSERT_EQ(chunks[i], payloads[i % payloads.size()]) << "chunk " << i;
  // A whole small chunk is delivered at once, before anything else arrives.
  ASSERT_TRUE(peer.SendTaken(Text("3\r\nend\r\n")));
  ASSERT_TRUE(running.Collector().WaitForChunks(expected + 1));
  peer.Close();
  running.Receiver().Stop();
  EXPECT_EQ(running.Result(), 0);
}

TEST_F(StreamReceiverTest, ATimeOutIsReportedAndTheLoopGoesOn) {
  CPeerConnection peer("127.0.4.3");
  ASSERT_TRUE(peer.Ok());
  SetReceiveTimeout(peer.Socket(), 30);
  CRunningReceiver running(peer.Socket());
  ASSERT_TRUE(running.Collector().WaitForTimeouts(2));
  EXPECT_TRUE(running.Collector().Chunks().empty());
  ASSERT_TRUE(peer.SendTaken(ChunkStream({Text("after")})));
  ASSERT_TRUE(running.Collector().WaitForChunks(1));
  EXPECT_FALSE(running.Ended());
  running.Receiver().Stop();
  EXPECT_EQ(running.Result(), 0);
}

// A callback that gives the stream up on a time-out (a device that stopped sending) ends the loop on its return:
// a chunk that comes after it is not taken, and no second time-out is waited for.
TEST_F(StreamReceiverTest, ACallbackThatCancelsOnATimeOutEndsTheLoop) {
  CPeerConnection peer("127.0.4.9");
  ASSERT_TRUE(peer.Ok());
  SetReceiveTimeout(peer.Socket(), 30);
  struct CGivingUp {
    CStreamReceiver receiver;
    std::promise<void> gaveUp;
    size_t timeouts = 0, chunks = 0;
    static BYTE* OnData(BYTE*, DWORD length, void* user) {
      auto* self = static_cast<CGivingUp*>(user);
      if (length != 0) {
        ++self->chunks;
      } else if (++self->timeouts == 1) {
        self->receiver.Cancel();
        self->gaveUp.set_value();
      }
      return nullptr;
    }
  } givingUp;
  std::vector<BYTE> buffer(0x10000);
  givingUp.receiver.SetBuffer(buffer.data(), (DWORD)buffer.size());
  givingUp.receiver.SetCallback(CGivingUp::OnData, &givingUp);
  std::future<int> result =
      std::async(std::launch::async, [&] { return givingUp.receiver.ReceiveKemu(peer.Socket()); });
  ASSERT_EQ(givingUp.gaveUp.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Bytes late = ChunkStream({Text("late")});
  peer.Send(late.data(), late.size());
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(givingUp.timeouts, 1u);
  EXPECT_EQ(givingUp.chunks, 0u);
}

// How a connection ends and what the loop returns: only a Stop is a normal end.
TEST_F(StreamReceiverTest, TheEndsOfAConnection) {
  // Stop: the session had the device's end message. Finish: the control connection ended without one, and the
  // data connection's own end decides.
  enum class End { Reset, Close, CloseThenStop, FinishThenReset, FinishThenClose, CloseThenFinish };
  struct Case {
    const char* name;
    std::string tail;   // sent after one whole chunk
    End end;
    int result;
  };
  const Case cases[] = {
      {"reset inside a chunk", "10\r\nhalf", End::Reset, WSAECONNRESET},
      {"reset at a chunk boundary", "", End::Reset, WSAECONNRESET},
      {"closed inside a chunk", "10\r\nhalf", End::Close, KEMU_RECEIVE_TRUNCATED},
      {"closed inside a length line", "1", End::Close, KEMU_RECEIVE_TRUNCATED},
      {"closed at a chunk boundary, no Stop", "", End::Close, KEMU_RECEIVE_CLOSED},
      {"closed at a chunk boundary, then Stop", "", End::CloseThenStop, 0},
      {"Finish, then reset", "", End::FinishThenReset, WSAECONNRESET},
      {"Finish, then closed inside a chunk", "10\r\nhalf", End::FinishThenClose, KEMU_RECEIVE_TRUNCATED},
      {"Finish, then closed at a chunk boundary", "", End::FinishThenClose, 0},
      {"closed at a chunk boundary, then Finish", "", End::CloseThenFinish, 0},
      {"a chunk of length 0", "0\r\n\r\n", End::CloseThenStop, KEMU_RECEIVE_CORRUPT},
      {"a chunk larger than the buffer", "10000\r\n", End::CloseThenStop, KEMU_RECEIVE_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPeerConnection peer("127.0.4.4");
    ASSERT_TRUE(peer.Ok());
    // The wait for Stop after the device has closed the connection is the socket's receive time-out; without
    // one the loop waits for the Stop however late it comes.
    if (c.end == End::Close) SetReceiveTimeout(peer.Socket(), 100);
    CRunningReceiver running(peer.Socket());
    ASSERT_TRUE(peer.SendTaken(ChunkStream({Text("whole")})));
    ASSERT_TRUE(running.Collector().WaitForChunks(1));
    if (!c.tail.empty()) {
      ASSERT_TRUE(peer.SendTaken(Text(c.tail)));
    }
    if (c.end == End::FinishThenReset || c.end == End::FinishThenClose) running.Receiver().FinishAtStreamEnd();
    if (c.end == End::Reset || c.end == End::FinishThenReset) {
      peer.Reset();
    } else {
      peer.Close();
    }
    if (c.end == End::CloseThenStop) running.Receiver().Stop();
    if (c.end == End::CloseThenFinish) running.Receiver().FinishAtStreamEnd();
    EXPECT_EQ(running.Result(), c.result);
    EXPECT_EQ(ReceiveKemuResult(running.Result()), c.result == 0 ? S_OK : E_CAPTURE_DISCONNECTED);
    EXPECT_EQ(running.Collector().Chunks(), std::vector<Bytes>{Text("whole")});
    EXPECT_EQ(running.Collector().Timeouts(), 0u);
  }
}

TEST_F(StreamReceiverTest, AStopLetsTheLoopTakeWhatTheDeviceSentBeforeItClosed) {
  // The session stops the receiver as soon as the device's end message is in, which can be before the last
  // chunks have crossed the data connection.
  const std::vector<Bytes> payloads = {Pattern(2 << 20, 1), Pattern(1000, 2), Pattern(1, 3)};
  CPeerConnection peer("127.0.4.5");
  ASSERT_TRUE(peer.Ok());
  CRunningReceiver running(peer.Socket(), 4 << 20);
  while (!running.Receiver().IsRunning()) std::this_thread::yield();
  std::thread device([&] {
    peer.Send(ChunkStream(payloads));
    peer.Close();
  });
  running.Receiver().Stop();
  device.join();
  EXPECT_EQ(running.Result(), 0);
  EXPECT_TRUE(running.Collector().Chunks() == payloads);
}

TEST_F(StreamReceiverTest, AStoppedLoopOnASilentConnectionEndsAtItsTimeOutOrItsClose) {
  CPeerConnection peer("127.0.4.5");
  ASSERT_TRUE(peer.Ok());
  SetReceiveTimeout(peer.Socket(), 30);
  {
    CRunningReceiver running(peer.Socket());
    ASSERT_TRUE(running.Collector().WaitForTimeouts(1));
    // The next time-out ends it, so Stop returns with the loop done (its thread may still be returning).
    EXPECT_TRUE(running.Receiver().Stop());
    EXPECT_EQ(running.Result(), 0);
  }
  // Without a time-out, Stop's own wait runs out and closing the socket ends the loop.
  SetReceiveTimeout(peer.Socket(), 0);
  DeviceNetworkDefaultLimits().receiverStopWaitMs = 20;
  CRunningReceiver running(peer.Socket());
  while (!running.Receiver().IsRunning()) std::this_thread::yield();
  EXPECT_FALSE(running.Receiver().Stop());
  EXPECT_TRUE(running.Receiver().IsRunning());
  closesocket(peer.Socket());
  EXPECT_EQ(running.Result(), 0);
  EXPECT_EQ(running.Collector().Timeouts(), 0u);
}

// A loop cut off before it began (its owner shuts the connection down) takes what came and ends at the
// connection's end, without a receive time-out and without waiting for a stop.
TEST_F(StreamReceiverTest, ALoopCancelledBeforeItBeginsEndsAtTheConnectionsEnd) {
  CPeerConnection peer("127.0.40.40");
  ASSERT_TRUE(peer.Ok());
  CStreamReceiver receiver;
  std::vector<BYTE> buffer(0x10000);
  CChunkCollector collector;
  receiver.SetBuffer(buffer.data(), (DWORD)buffer.size());
  receiver.SetCallback(CChunkCollector::OnData, &collector);
  receiver.Cancel();
  const std::vector<Bytes> payloads = {Pattern(1000, 1), Pattern(10, 2)};
  ASSERT_TRUE(peer.Send(ChunkStream(payloads)));
  peer.Close();
  auto result = std::async(std::launch::async, [&] { return receiver.ReceiveKemu(peer.Socket()); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  EXPECT_TRUE(collector.Chunks() == payloads);
}

TEST_F(StreamReceiverTest, AReceiveOnASocketThatNeverConnectedFails) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  CRunningReceiver running(s);
  // Never connected: the first receive fails.
  EXPECT_EQ(running.Result(), WSAENOTCONN);
  closesocket(s);
}

TEST_F(StreamReceiverTest, NothingRunsWithoutABufferOrOnADatagramSocket) {
  CStreamReceiver receiver;
  CPeerConnection peer("127.0.4.7");
  ASSERT_TRUE(peer.Ok());
  EXPECT_EQ(receiver.ReceiveKemu(peer.Socket()), KEMU_RECEIVE_NOT_READY);
  BYTE tiny[8];
  receiver.SetBuffer(tiny, sizeof tiny);
  EXPECT_EQ(receiver.ReceiveKemu(peer.Socket()), KEMU_RECEIVE_NOT_READY);
  std::vector<BYTE> buffer(4096);
  receiver.SetBuffer(buffer.data(), 4096);
  const SOCKET udp = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(receiver.ReceiveKemu(udp), KEMU_RECEIVE_NOT_READY);
  closesocket(udp);
  EXPECT_FALSE(receiver.IsRunning());
  receiver.Stop();   // nothing to stop
}

// A consumer that hands the receiver the other of two buffers after every chunk.
struct CBufferSwapper {
  std::vector<BYTE> a = std::vector<BYTE>(4096), b = std::vector<BYTE>(4096);
  std::vector<std::pair<BYTE*, Bytes>> seen;

  static BYTE* OnData(BYTE* data, DWORD length, void* user) {
    auto* self = static_cast<CBufferSwapper*>(user);
    if (length == 0) return nullptr;
    self->seen.emplace_back(data, Bytes(data, data + length));
    return self->seen.size() % 2 ? self->b.data() : self->a.data();
  }
};

TEST_F(StreamReceiverTest, TheReceiverGoesOnInTheBufferTheCallbackReturns) {
  CPeerConnection peer("127.0.4.8");
  ASSERT_TRUE(peer.Ok());
  SetReceiveTimeout(peer.Socket(), 100);
  CBufferSwapper swapper;
  CStreamReceiver receiver;
  receiver.SetBuffer(swapper.a.data(), 4096);
  receiver.SetCallback(CBufferSwapper::OnData, &swapper);
  const std::vector<Bytes> payloads = {Text("first"), Text("second"), Text("third")};
  ASSERT_TRUE(peer.Send(ChunkStream(payloads)));
  peer.Close();
  EXPECT_EQ(receiver.ReceiveKemu(peer.Socket()), KEMU_RECEIVE_CLOSED);
  ASSERT_EQ(swapper.seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(swapper.seen[i].second, payloads[i]);
    const BYTE* start = (i % 2 ? swapper.b : swapper.a).data();
    EXPECT_TRUE(swapper.seen[i].first >= start && swapper.seen[i].first < start + 4096) << i;
  }
}

// The silence that ended a capture, in seconds as its setting gives it.
TEST(CaptureStoppedSendingTextTest, NamesTheReceiveTimeOutInSeconds) {
  const std::pair<DWORD, const char16_t*> cases[] = {
      {30000, u"Cordavex stopped sending (no data for 30 s)"},
      {2000, u"Cordavex stopped sending (no data for 2 s)"},
      {1500, u"Cordavex stopped sending (no data for 1.5 s)"},
      {1250, u"Cordavex stopped sending (no data for 1.25 s)"},
      {1234567, u"Cordavex stopped sending (no data for 1234.567 s)"},
      {200, u"Cordavex stopped sending (no data for 0.2 s)"},
  };
  for (const auto& [timeoutMs, text] : cases) EXPECT_EQ(CaptureStoppedSendingText(timeoutMs), text) << timeoutMs;
}

}  // namespace
