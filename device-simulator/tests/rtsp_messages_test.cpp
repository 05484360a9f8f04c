// The device's reading of requests (outside input) and the answers the client parses by position.
#include "RtspMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kSetup =
    "SETUP rtsp://127.0.0.2/DV?type=DVCPRO&channels=8&ext=KEMU&offset=0&preroll=2/video RTSP/1.0\r\n"
    "CSeq: 7\r\n"
    "Transport: TCP/RTP/AVP;unicast;queue=32;client_port=40123\r\n\r\n";

TEST(RtspRequestParse, ReadsARequestAndWaitsForEveryMissingByte) {
  RtspRequest request;
  size_t consumed = 0;
  ASSERT_EQ(ParseRtspRequest(kSetup + "DESCRIBE", &request, &consumed), RequestParse::Complete);
  EXPECT_EQ(consumed, kSetup.size());
  EXPECT_EQ(request.method, "SETUP");
  EXPECT_EQ(request.version, "RTSP/1.0");
  EXPECT_EQ(request.CSeq(), 7);
  EXPECT_EQ(request.Header("transport"), "TCP/RTP/AVP;unicast;queue=32;client_port=40123");
  EXPECT_EQ(TrackOf(request.url), "video");
  EXPECT_EQ(QueryValue(request.url, "type"), "DVCPRO");
  EXPECT_EQ(QueryValue(request.url, "preroll"), "2");   // the track after it is not part of the value
  EXPECT_EQ(QueryValue(request.url, "frame"), "");

  for (size_t length = 0; length < kSetup.size(); ++length) {
    EXPECT_EQ(ParseRtspRequest(kSetup.substr(0, length), &request, &consumed), RequestParse::Incomplete) << length;
  }
}

TEST(RtspRequestParse, RefusesMalformedAndOversizedRequests) {
  struct Case {
    const char* what;
    std::string text;
    RequestParse expected;
  };
  const Case cases[] = {
      {"two words in the request line", "PLAY rtsp://x\r\nCSeq: 1\r\n\r\n", RequestParse::Invalid},
      {"four words", "PLAY rtsp://x RTSP/1.0 more\r\nCSeq: 1\r\n\r\n", RequestParse::Invalid},
      {"a header without a colon", "PLAY rtsp://x RTSP/1.0\r\nCSeq 1\r\n\r\n", RequestParse::Invalid},
      {"a head larger than 16 KB", "PLAY rtsp://x RTSP/1.0\r\nX: " + std::string(0x4000, 'a') + "\r\n\r\n",
       RequestParse::Invalid},
      {"16 KB without an end", "PLAY rtsp://x RTSP/1.0\r\nX: " + std::string(0x4000, 'a'), RequestParse::Invalid},
      {"a body length that is no number", "PLAY rtsp://x RTSP/1.0\r\nContent-Length: -3\r\n\r\n", RequestParse::Invalid},
      {"a body larger than the limit", "PLAY rtsp://x RTSP/1.0\r\nContent-Length: 16385\r\n\r\n", RequestParse::Invalid},
      {"a body still on its way", "PLAY rtsp://x RTSP/1.0\r\nContent-Length: 4\r\n\r\nab", RequestParse::Incomplete},
  };
  for (const Case& c : cases) {
    RtspRequest request;
    size_t consumed = 0;
    EXPECT_EQ(ParseRtspRequest(c.text, &request, &consumed), c.expected) << c.what;
  }
  RtspRequest request;
  size_t consumed = 0;
  const std::string withBody = "PLAY rtsp://x RTSP/1.0\r\nContent-Length: 4\r\n\r\nabcd";
  ASSERT_EQ(ParseRtspRequest(withBody + "NEXT", &request, &consumed), RequestParse::Complete);
  EXPECT_EQ(consumed, withBody.size());   // the body is part of the request
  EXPECT_EQ(request.CSeq(), -1);
}

TEST(RtspRequestParse, TransportAndRange) {
  TransportRequest transport = ParseTransport("TCP/RTP/AVP;unicast;queue=32;client_port=40123");
  EXPECT_EQ(transport.queue, 32u);
  EXPECT_EQ(transport.clientPort, 40123);
  transport = ParseTransport("RTP/AVP/UDP;unicast;client_port=5000-5001");
  EXPECT_FALSE(transport.queue.has_value());
  EXPECT_EQ(transport.clientPort, 5000);
  EXPECT_FALSE(ParseTransport("TCP;client_port=70000").clientPort.has_value());

  struct Case {
    const char* text;
    bool ok;
    bool hasMarkIn;
    int inFrames;
    bool hasMarkOut;
    int outSeconds;
  };
  const Case cases[] = {
      {"smpte=01:00:00:02-01:00:10:00", true, true, 2, true, 10},
      {"smpte=-00:00:10:00", true, false, 0, true, 10},
      {"smpte=01:00:00:00-", true, true, 0, false, 0},
      {"smpte=00:00:00:-1-00:00:00:-1", true, true, -1, true, 0},   // what a client prints for frames of -1
      {"npt=0-10", false, false, 0, false, 0},
      {"smpte=01:00:00-01:00:10:00", false, false, 0, false, 0},
      {"smpte=01:00:00:00-01:00:10:00junk", false, false, 0, false, 0},
      {"smpte=", false, false, 0, false, 0},
  };
  for (const Case& c : cases) {
    PlayRange range;
    ASSERT_EQ(ParsePlayRange(c.text, &range), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(range.hasMarkIn, c.hasMarkIn) << c.text;
    if (c.hasMarkIn) {
      EXPECT_EQ(range.markIn.frames, c.inFrames) << c.text;
    }
    EXPECT_EQ(range.hasMarkOut, c.hasMarkOut) << c.text;
    if (c.hasMarkOut) {
      EXPECT_EQ(range.markOut.seconds, c.outSeconds) << c.text;
    }
  }
}

// The client takes the body length 16 characters after "Content-Leng" and the event text 17 bytes after
// the "E" of "Event-Type: 3", up to the next CR.
TEST(RtspAnswers, FieldsStandWhereTheClientLooksForThem) {
  const std::string answer = RtspResponse(200, 3, {{"Content-Type", "application/x-queue"}}, "20");
  EXPECT_EQ(answer, "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Type: application/x-queue\r\nContent-Length: 2\r\n\r\n20");
  EXPECT_EQ(answer.substr(answer.find("Content-Leng") + 16, 1), "2");

  const std::string event = ErrorEventMessage(5, "Tape jammed");
  const size_t header = event.find("Event-Type: 3");
  ASSERT_NE(header, std::string::npos);
  const size_t text = header + 17;
  EXPECT_EQ(event.substr(text, event.find('\r', text) - text), "Tape jammed");
  EXPECT_EQ(event.find("\r\n\r\n"), header + 13);   // the event is the last header line
  EXPECT_EQ(event.compare(0, 13, "RTSP/1.0 400 "), 0);
  // The same event without Content-Length: the text still follows the empty line.
  EXPECT_EQ(ErrorEventMessage(5, "Tape jammed", true),
            "RTSP/1.0 400 Bad Request\r\nCSeq: 5\r\nEvent-Type: 3\r\n\r\nTape jammed\r\n");
  EXPECT_EQ(EndOfStreamMessage(9), "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n");
}

TEST(RtspAnswers, Base64OfTheHeaderCopy) {
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'K', 'E', 'M', 'U', 0, 0, 0, 0xFB, 0xFF}, "S0VNVQAAAPv/"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Base64(bytes), text);
}

}  // namespace
