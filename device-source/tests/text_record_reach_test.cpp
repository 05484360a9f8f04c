// The text-record query against a device played by the test: when the answer gives no format value, the reason
// says what the device at ADDRESS:PORT did, in the words of the capture's failure line.
#include "DeviceReach.h"
#include "TextRecordQuery.h"

#include "DeviceNetworkTest.h"
#include "PeerConnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace zarn::test;

class TextRecordReach : public CDeviceNetworkTest {};

TEST_F(TextRecordReach, AnAnswerWithoutAFormatValueSaysWhy) {
  DeviceNetworkDefaultLimits().textRecordReceiveTimeoutMs = 200;
  struct Case {
    const char* name;
    const char* address;
    std::function<void(CPeerEnd&)> device;   // null: nobody listens at the port
    std::string why;                         // after "ADDRESS:PORT "
    DWORD answerTimeoutMs = 30000;           // the client's wait for any answer
  };
  const Case cases[] = {
      {"nobody listens", "127.0.36.1", nullptr, "refused the connection"},
      // Holds the connection until the query gives up and closes it.
      {"a device that never answers", "127.0.36.2", [](CPeerEnd& peer) { EXPECT_EQ(peer.ReadRequest(), ""); },
       "did not answer the text-record query within 0.2 s"},
      // The answer wait, shorter than the query's own, ends it: that is the wait named.
      {"a device that never answers, a shorter answer wait", "127.0.36.8",
       [](CPeerEnd& peer) { EXPECT_EQ(peer.ReadRequest(), ""); }, "did not answer the text-record query within 0.15 s",
       150},
      {"a device that closes", "127.0.36.3", [](CPeerEnd& peer) { peer.Close(); },
       "closed the connection without answering"},
      {"a device that resets", "127.0.36.4", [](CPeerEnd& peer) { peer.Reset(); },
       "reset the connection without answering"},
      {"an answer of 404", "127.0.36.5",
       [](CPeerEnd& peer) { peer.Send("RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n"); },
       "answered the text-record query with \"404 Not Found\""},
      {"an answer without f=", "127.0.36.6",
       [](CPeerEnd& peer) { peer.Send("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 13\r\n\r\ns=I00000001\r\n"); },
       "answered the text-record query without a format value"},
      {"an answer that is not RTSP", "127.0.36.7", [](CPeerEnd& peer) { peer.Send("HTTP/1.1 200 OK\r\n\r\n"); },
       "answered the text-record query with something other than the device's RTSP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = std::make_unique<CPeerListener>(c.address);
    const uint16_t port = listener->Port();
    DeviceNetworkDefaultLimits().controlPort = port;
    DeviceNetworkDefaultLimits().answerTimeoutMs = c.answerTimeoutMs;
    if (!c.device) listener.reset();
    std::thread device([&] {
      if (!listener) return;
      CPeerEnd peer = listener->Accept();
      ASSERT_TRUE(peer.Ok());
      EXPECT_NE(peer.ReadRequest(), "");
      c.device(peer);
    });
    char status[TEXT_VALUE_SIZE] = "old", format[TEXT_VALUE_SIZE] = "old";
    std::string why;
    EXPECT_FALSE(QueryTextRecord(inet_addr(c.address), c.address, status, format, nullptr, &why));
    device.join();
    EXPECT_STREQ(format, "");
    EXPECT_EQ(why, std::string(c.address) + ":" + std::to_string(port) + " " + c.why);
  }
}

TEST_F(TextRecordReach, TheFailureTextKeepsTheDevicesOwnWords) {
  EXPECT_EQ(CannotConnectText("127.0.0.2:554 refused the connection"),
            u"Cannot connect to Cordavex: 127.0.0.2:554 refused the connection");
  EXPECT_EQ(SecondsText(5000), "5 s");
  EXPECT_EQ(SecondsText(300), "0.3 s");
  EXPECT_EQ(SecondsText(1500), "1.5 s");
  EXPECT_EQ(SecondsText(1234567), "1234.567 s");
}

}  // namespace
