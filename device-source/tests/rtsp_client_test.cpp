// The RTSP client against a device played by the test: the exact requests on the wire, and answers cut
// into pieces that each reach the client in a receive of its own.
#include "RtspClient.h"

#include "DeviceNetworkTest.h"
#include "PeerConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zarn::test;

const char kHost[] = "127.0.4.30";
const char kPath[] = "DV?type=DVCPRO&channels=8&ext=KEMU&offset=0&preroll=2";

std::string Response(int status, int cseq, const std::string& headers = "", const std::string& body = "") {
  std::string text = "RTSP/1.0 " + std::to_string(status) + " Status\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

std::string SetupAnswer(int cseq, int serverPort) {
  return Response(200, cseq, "Session: 5E550001\r\nTransport: TCP/RTP/AVP;unicast;server_port=" +
                                 std::to_string(serverPort) + "\r\n");
}

// "KEMU", length 4, and four header bytes, base64-coded as the device puts it in its SDP.
const char kHeaderBase64[] = "S0VNVQAAAAQAAAACAA==";
std::string Sdp(bool audio, const std::string& header = kHeaderBase64) {
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.4.30\r\ns=Sim\r\nt=0 0\r\nm=video 0 TCP/RTP/AVP 96\r\n"
                    "a=pgmpu:data:application/kemu;base64," + header + "\r\n";
  if (audio) sdp += "m=audio 0 TCP/RTP/AVP 97\r\n";
  return sdp;
}

std::string DescribeAnswer(int cseq, bool audio, const std::string& header = kHeaderBase64) {
  return Response(200, cseq, "Content-Type: application/sdp\r\n", Sdp(audio, header));
}

// Plays the device on the test's end of a connection: for every answer, reads one request and sends the
// answer's pieces, each taken by the client before the next goes; then closes the connection if asked to.
class CScriptedDevice {
 public:
  CScriptedDevice(CPeerConnection& peer, std::vector<std::vector<std::string>> answers, bool closeAfter = false)
      : m_thread([this, &peer, answers = std::move(answers), closeAfter] {
          for (const auto& pieces : answers) {
            const std::string request = peer.ReadRequest();
            if (request.empty()) return;
            m_requests.push_back(request);
            for (const std::string& piece : pieces) {
              if (!peer.SendTaken(piece)) return;
            }
          }
          if (closeAfter) peer.Close();
        }) {}
  ~CScriptedDevice() { Join(); }

  // The requests it read, once it has served every answer.
  const std::vector<std::string>& Requests() {
    Join();
    return m_requests;
  }

 private:
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }

  std::vector<std::string> m_requests;
  std::thread m_thread;
};

// DESCRIBE without SETUP: the dialogue's socket, host and path for the requests that follow.
void Describe(CRtspClient& client, CPeerConnection& peer) {
  ASSERT_EQ(client.DescribeAndSetup(kHost, kPath, peer.Socket(), 0, nullptr, 0, nullptr, 0, nullptr, true, nullptr, 0,
                                    nullptr, 0, nullptr),
            0);
}

std::vector<std::string> Methods(const std::vector<std::string>& requests) {
  std::vector<std::string> methods;
  for (const std::string& request : requests) methods.push_back(request.substr(0, request.find('\r')));
  return methods;
}

class RtspClientTest : public CDeviceNetworkTest {};

TEST_F(RtspClientTest, EveryRequestOfTheDialectAsItGoesOnTheWire) {
  CPeerConnection peer(kHost);
  ASSERT_TRUE(peer.Ok());
  CScriptedDevice device(peer, {{DescribeAnswer(1, true)},
                                {SetupAnswer(2, 6001)},
                                {SetupAnswer(3, 6002)},
                                {SetupAnswer(4, 6003)},
                                {Response(200, 5, "", "20")},
                                {Response(200, 1, "", "s=I00000020\r\nf=PAL\r\n")},
                                {Response(200, 6)},
                                {Response(200, 7)},
                                {Response(200, 8)}});
  CRtspClient client;
  int video = 0, audio = 0, status = 0;
  bool hasAudio = false;
  BYTE header[512];
  DWORD headerLength = 0;
  ASSERT_EQ(client.DescribeAndSetup(kHost, kPath, peer.Socket(), 4001, &video, 4002, &audio, 4003, &status, true,
                                    &hasAudio, 5, header, sizeof header, &headerLength),
            0);
  EXPECT_EQ(video, 6001);
  EXPECT_EQ(audio, 6002);
  EXPECT_EQ(status, 6003);
  EXPECT_TRUE(hasAudio);
  ASSERT_EQ(headerLength, 12u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "KEMU");
  EXPECT_EQ(client.GetQueue(), 0x20u);
  const char* text = client.GetTextRecord(kHost, peer.Socket());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "s=I00000020\r\nf=PAL\r\n");
  EXPECT_TRUE(client.Play(1, 2, 3, 4, 1, 2, 13, 4));
  EXPECT_TRUE(client.Play(-1, 0, 0, 0, 0, 0, 10, 0));
  EXPECT_TRUE(client.Teardown(true));

  const std::string url = std::string("rtsp://") + kHost + "/" + kPath;
  const std::vector<std::string> expected = {
      "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n",
      "SETUP " + url + "/video RTSP/1.0\r\nCSeq: 2\r\nTransport: TCP/RTP/AVP;unicast;queue=5;client_port=4001\r\n\r\n",
      "SETUP " + url + "/audio RTSP/1.0\r\nCSeq: 3\r\nTransport: TCP/RTP/AVP;unicast;queue=5;client_port=4002\r\n\r\n",
      "SETUP " + url + "/status RTSP/1.0\r\nCSeq: 4\r\nTransport: TCP/RTP/AVP;unicast;queue=5;client_port=4003\r\n\r\n",
      "GET_PARAMETER " + url + " RTSP/1.0\r\nCSeq: 5\r\nContent-Type: application/x-queue\r\n\r\n",
      // The text-record query always says CSeq 1 and leaves the counter alone.
      std::string("GET_PARAMETER rtsp://") + kHost + " RTSP/1.0\r\nCSeq: 1\r\nContent-Type: application/x-txt\r\n\r\n",
      "PLAY " + url + " RTSP/1.0\r\nCSeq: 6\r\nSession: 12345678\r\nRange: smpte=01:02:03:04-01:02:13:04\r\n\r\n",
      "PLAY " + url + " RTSP/1.0\r\nCSeq: 7\r\nSession: 12345678\r\nRange: smpte=-00:00:10:00\r\n\r\n",
      "TEARDOWN " + url + " RTSP/1.0\r\nCSeq: 8\r\nSession: 12345678\r\n\r\n",
  };
  EXPECT_EQ(device.Requests(), expected);
}

TEST_F(RtspClientTest, DescribeAndSetupOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> answers;
    bool tcp;
    int result;
    std::vector<std::string> methods;   // the requests' first lines, cut before " RTSP/1.0"
    bool audio;
    DWORD headerLength;
  };
  const std::string url = std::string("rtsp://") + kHost + "/" + kPath;
  const Case cases[] = {
      {"DESCRIBE refused", {{Response(404, 1)}}, true, -1, {"DESCRIBE " + url}, false, 0},
      {"no audio in the SDP: no audio SETUP",
       {{DescribeAnswer(1, false)}, {SetupAnswer(2, 6001)}},
       true, 0, {"DESCRIBE " + url, "SETUP " + url + "/video"}, false, 12},
      {"busy device: the later tracks are not set up",
       {{DescribeAnswer(1, true)}, {Response(503, 2)}},
       true, 503, {"DESCRIBE " + url, "SETUP " + url + "/video"}, true, 12},
      {"SETUP answer without a server port",
       {{DescribeAnswer(1, true)}, {Response(200, 2, "Transport: TCP/RTP/AVP;unicast\r\n")}},
       true, -1, {"DESCRIBE " + url, "SETUP " + url + "/video"}, true, 12},
      {"stream header longer than its data",
       {{DescribeAnswer(1, true, "S0VNVQAAAAYAAAACAA==")}},
       true, -1, {"DESCRIBE " + url}, false, 0},
      {"UDP transport",
       {{DescribeAnswer(1, true)}, {SetupAnswer(2, 6001)}, {SetupAnswer(3, 6002)}},
       false, 0, {"DESCRIBE " + url, "SETUP " + url + "/video", "SETUP " + url + "/audio"}, true, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPeerConnection peer(kHost);
    ASSERT_TRUE(peer.Ok());
    CScriptedDevice device(peer, c.answers);
    CRtspClient client;
    int video = -5, audio = -5;
    bool hasAudio = false;
    BYTE header[512];
    DWORD headerLength = 99;
    EXPECT_EQ(client.DescribeAndSetup(kHost, kPath, peer.Socket(), 4001, &video, 4002, &audio, 0, nullptr, c.tcp,
                                      &hasAudio, 0, header, sizeof header, &headerLength),
              c.result);
    std::vector<std::string> methods;
    for (const std::string& line : Methods(device.Requests())) methods.push_back(line.substr(0, line.rfind(' ')));
    EXPECT_EQ(methods, c.methods);
    EXPECT_EQ(hasAudio, c.audio);
    EXPECT_EQ(headerLength, c.headerLength);
    if (c.result == 0) {
      EXPECT_EQ(video, 6001);
    }
    if (!c.tcp) {
      EXPECT_NE(device.Requests()[1].find("Transport: RTP/AVP/UDP;unicast;queue=0;client_port=4001"), std::string::npos);
    }
    EXPECT_TRUE(peer.Quiet(0));
  }
}

TEST_F(RtspClientTest, AnAnswerCutAnywhereIsReadWhole) {
  // Every cut of a queue-place answer: a header name, the CSeq value, the final empty line or the body
  // may each arrive in a receive of their own.
  const std::string answer = Response(200, 1, "Content-Type: application/x-queue\r\n", "1a");
  std::vector<std::vector<std::string>> answers;
  for (size_t cut = 1; cut < answer.size(); ++cut) answers.push_back({answer.substr(0, cut), answer.substr(cut)});
  // The header's last line end alone, then the body a byte at a time.
  const size_t bodyStart = answer.size() - 2;
  answers.push_back({answer.substr(0, bodyStart - 2), "\r\n", "1", "a"});
  answers.insert(answers.begin(), {DescribeAnswer(1, false)});
  CPeerConnection peer(kHost);
  ASSERT_TRUE(peer.Ok());
  CScriptedDevice device(peer, answers);
  CRtspClient client;
  ASSERT_NO_FATAL_FAILURE(Describe(client, peer));
  for (size_t i = 1; i < answers.size(); ++i) ASSERT_EQ(client.GetQueue(), 0x1Au) << "answer " << i;
  EXPECT_EQ(device.Requests().size(), answers.size());
}

TEST_F(RtspClientTest, ADescribeAnswerOneByteAtATime) {
  const std::string answer = DescribeAnswer(1, true);
  std::vector<std::string> bytes;
  for (char c : answer) bytes.emplace_back(1, c);
  CPeerConnection peer(kHost);
  ASSERT_TRUE(peer.Ok());
  CScriptedDevice device(peer, {bytes, {SetupAnswer(2, 6001)}, {SetupAnswer(3, 6002)}});
  CRtspClient client;
  int video = 0, audio = 0;
  bool hasAudio = false;
  BYTE header[512];
  DWORD headerLength = 0;
  EXPECT_EQ(client.DescribeAndSetup(kHost, kPath, peer.Socket(), 4001, &video, 4002, &audio, 0, nullptr, true, &hasAudio,
                                    0, header, sizeof header, &headerLength),
            0);
  EXPECT_TRUE(hasAudio);
  EXPECT_EQ(headerLength, 12u);
  EXPECT_EQ(audio, 6002);
}

TEST_F(RtspClientTest, TheEndOfTheStream) {
  struct Case {
    const char* name;
    std::string message;   // "": the device closes the connection instead
    const char* result;    // null: the normal end
    bool readFailed;
  };
  const std::string longText(64, 'x');
  const Case cases[] = {
      {"normal end", Response(200, 3), nullptr, false},
      {"error event", Response(400, 3, "Content-Length: 13\r\nEvent-Type: 3\r\n") + "Tape jammed\r\n", "Tape jammed", false},
      {"error event before other headers",
       "RTSP/1.0 400 Bad Request\r\nEvent-Type: 3\r\nCSeq: 3\r\nContent-Length: 6\r\n\r\nJam\r\n\r\n", "Jam", false},
      {"failure without an event", Response(400, 3), "End of stream", false},
      {"error text of 64 characters", Response(400, 3, "Event-Type: 3\r\n", longText + "\r\n"), "Error", false},
      // Without Content-Length the text is what came after the empty line.
      {"error event without a length", Response(400, 3, "Event-Type: 3\r\n") + "Tape jammed\r\n", "Tape jammed",
       false},
      {"error event without a length or a line end", Response(400, 3, "Event-Type: 3\r\n") + "Jam", "Jam", false},
      {"error text of 64 characters without a length", Response(400, 3, "Event-Type: 3\r\n") + longText + "\r\n",
       "Error", false},
      {"error event without a length or a text", Response(400, 3, "Event-Type: 3\r\n"), "Error", false},
      {"connection closed", "", "End of stream", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPeerConnection peer(kHost);
    ASSERT_TRUE(peer.Ok());
    CRtspClient client;
    // The PLAY answer and the end message may come in one segment.
    CScriptedDevice device(peer, {{DescribeAnswer(1, false)}, {Response(200, 2) + c.message}}, c.message.empty());
    ASSERT_NO_FATAL_FAILURE(Describe(client, peer));
    ASSERT_TRUE(client.Play(-1, 0, 0, 0, 0, 0, 10, 0));
    const char* end = client.WaitForEndOfStream();
    if (c.result) {
      ASSERT_NE(end, nullptr);
      EXPECT_STREQ(end, c.result);
    } else {
      EXPECT_EQ(end, nullptr);
    }
    EXPECT_EQ(client.ReadFailed(), c.readFailed);
  }
}

// The text of an error event without Content-Length is no part of the TEARDOWN's answer that follows it.
TEST_F(RtspClientTest, AnUnannouncedErrorTextLeavesTheNextAnswerWhole) {
  CPeerConnection peer(kHost);
  ASSERT_TRUE(peer.Ok());
  CRtspClient client;
  CScriptedDevice device(
      peer, {{DescribeAnswer(1, false)}, {Response(200, 2) + Response(400, 2, "Event-Type: 3\r\n") + "Tape jammed\r\n"},
             {Response(200, 3)}});
  ASSERT_NO_FATAL_FAILURE(Describe(client, peer));
  ASSERT_TRUE(client.Play(-1, 0, 0, 0, 0, 0, 10, 0));
  EXPECT_STREQ(client.WaitForEndOfStream(), "Tape jammed");
  EXPECT_TRUE(client.Teardown(true));
}

TEST_F(RtspClientTest, AnEarlierErrorEventIsNotReadAgainAfterAFailedRead) {
  CPeerConnection peer(kHost);
  ASSERT_TRUE(peer.Ok());
  CRtspClient client;
  CScriptedDevice device(peer, {{DescribeAnswer(1, false)}, {Response(400, 2, "Event-Type: 3\r\n", "Old\r\n")}},
                         true);
  ASSERT_NO_FATAL_FAILURE(Describe(client, peer));
  EXPECT_FALSE(client.Teardown(true));
  EXPECT_STREQ(client.WaitForEndOfStream(), "End of stream");
  EXPECT_TRUE(client.ReadFailed());
}

TEST_F(RtspClientTest, ReadsThatFail) {
  struct Case {
    const char* name;
    std::string answer;
    bool close;
  };
  const Case cases[] = {
      {"no CSeq", "RTSP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n20", false},
      {"body cut short", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 4\r\n\r\n20", true},
      {"header cut short", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n", true},
      {"header larger than the buffer", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nX: " + std::string(0x4000, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPeerConnection peer(kHost);
    ASSERT_TRUE(peer.Ok());
    CRtspClient client;
    CScriptedDevice device(peer, {{DescribeAnswer(1, false)}, {}}, false);
    ASSERT_NO_FATAL_FAILURE(Describe(client, peer));
    std::thread answer([&] {
      device.Requests();   // the queue-place request has been read
      peer.Send(c.answer);
      if (c.close) peer.Close();
    });
    EXPECT_EQ(client.GetQueue(), 0u);
    EXPECT_TRUE(client.ReadFailed());
    answer.join();
  }
}

// A device that takes a request and never answers: the read ends after the wait the network limits gave when
// the client was made (PLAY's is the first-data time-out: a device may cue before it answers), and the
// request is named.
TEST_F(RtspClientTest, AnAnswerThatDoesNotComeEndsItsWait) {
  DeviceNetworkDefaultLimits().answerTimeoutMs = 200;
  DeviceNetworkDefaultLimits().firstDataTimeoutMs = 500;
  struct Case {
    const char* method;
    DWORD waitMs;
    bool describeFirst;   // DESCRIBE is answered, then nothing more
    std::function<bool(CRtspClient&, CPeerConnection&)> fails;
  };
  const Case cases[] = {
      {"DESCRIBE", 200, false,
       [](CRtspClient& client, CPeerConnection& peer) {
         return client.DescribeAndSetup(kHost, kPath, peer.Socket(), 0, nullptr, 0, nullptr, 0, nullptr, true, nullptr,
                                        0, nullptr, 0, nullptr) == -1;
       }},
      {"SETUP", 200, false,
       [](CRtspClient& client, CPeerConnection& peer) {
         int video = 0;
         return client.DescribeAndSetup(kHost, kPath, peer.Socket(), 4001, &video, 0, nullptr, 0, nullptr, true,
                                        nullptr, 0, nullptr, 0, nullptr) == -1;
       }},
      {"PLAY", 500, true, [](CRtspClient& client, CPeerConnection&) { return !client.Play(-1, 0, 0, 0, 0, 0, 10, 0); }},
      {"TEARDOWN", 200, true, [](CRtspClient& client, CPeerConnection&) { return !client.Teardown(true); }},
      {"GET_PARAMETER", 200, true, [](CRtspClient& client, CPeerConnection&) { return client.GetQueue() == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    CPeerConnection peer(kHost);
    ASSERT_TRUE(peer.Ok());
    CRtspClient client;
    std::vector<std::vector<std::string>> answers;
    if (c.describeFirst || std::string(c.method) == "SETUP") answers.push_back({DescribeAnswer(1, false)});
    answers.push_back({});   // the request read, never answered
    CScriptedDevice device(peer, answers);
    if (c.describeFirst) {
      ASSERT_NO_FATAL_FAILURE(Describe(client, peer));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.fails(client, peer));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(c.waitMs));
    EXPECT_LT(waited, std::chrono::milliseconds(c.waitMs + 5000));
    ASSERT_NE(client.UnansweredRequest(), nullptr);
    EXPECT_STREQ(client.UnansweredRequest(), c.method);
    EXPECT_EQ(client.LastReadError(), WSAETIMEDOUT);
    EXPECT_EQ(client.LastAnswerWaitMs(), c.waitMs);
    EXPECT_EQ(Methods(device.Requests()).back().substr(0, std::strlen(c.method)), c.method);
  }
}

// A socket whose own receive time-out is shorter than the answer wait ends the wait first: that is the wait the
// line about the missing answer names.
TEST_F(RtspClientTest, TheShorterOfTheAnswerWaitAndTheSocketsTimeOutEndsTheRead) {
  DeviceNetworkDefaultLimits().answerTimeoutMs = 10000;
  CPeerConnection peer(kHost);
  ASSERT_TRUE(peer.Ok());
  const DWORD socketWaitMs = 150;
  setsockopt(peer.Socket(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&socketWaitMs), sizeof socketWaitMs);
  CRtspClient client;
  CScriptedDevice device(peer, {{}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.GetTextRecord(kHost, peer.Socket()), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
  EXPECT_EQ(client.LastReadError(), WSAETIMEDOUT);
  EXPECT_EQ(client.LastAnswerWaitMs(), socketWaitMs);
}

// The wait for the device's next message sees it come whole without reading it as an answer: its first bytes
// are not the message, and whatever pieces it came in are read as one afterwards; an answer that came names
// nothing.
TEST_F(RtspClientTest, TheNextMessageIsSeenWholeWithoutBeingRead) {
  CPeerConnection peer(kHost);
  ASSERT_TRUE(peer.Ok());
  CRtspClient client;
  CScriptedDevice device(peer, {{DescribeAnswer(1, false)}});
  ASSERT_NO_FATAL_FAILURE(Describe(client, peer));
  EXPECT_EQ(client.UnansweredRequest(), nullptr);
  EXPECT_FALSE(client.WaitForWholeMessage(50));
  EXPECT_FALSE(client.HoldsPartOfMessage());
  device.Requests();
  const std::string end = Response(200, 2);
  ASSERT_TRUE(peer.Send(end.substr(0, 9)));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!client.HoldsPartOfMessage() && std::chrono::steady_clock::now() < until)
    EXPECT_FALSE(client.WaitForWholeMessage(50));
  EXPECT_TRUE(client.HoldsPartOfMessage());
  ASSERT_TRUE(peer.Send(end.substr(9, 10)));
  EXPECT_FALSE(client.WaitForWholeMessage(200));
  ASSERT_TRUE(peer.Send(end.substr(19)));
  EXPECT_TRUE(client.WaitForWholeMessage(5000));
  EXPECT_EQ(client.WaitForEndOfStream(), nullptr);
  EXPECT_FALSE(client.ReadFailed());
  EXPECT_FALSE(client.HoldsPartOfMessage());
  // The connection's end, after part of a message: the read that follows fails as the connection did.
  ASSERT_TRUE(peer.Send(end.substr(0, 9)));
  peer.Close();
  EXPECT_TRUE(client.WaitForWholeMessage(5000));
  EXPECT_STREQ(client.WaitForEndOfStream(), "End of stream");
  EXPECT_TRUE(client.ReadFailed());
  EXPECT_EQ(client.LastReadError(), 0);
}

TEST_F(RtspClientTest, NothingIsSentForAHostOrPathThatWouldChangeTheRequest) {
  struct Case {
    std::string host, path;
  };
  const Case cases[] = {
      {"dev 1", kPath},
      {"dev1\r\nX-Injected: 1", kPath},
      {kHost, std::string(kPath) + "\r\nX-Injected: 1"},
      {kHost, "DV?type=DV RTSP/1.0"},
      {kHost, std::string("DV\tx")},
      {kHost, std::string("DV\x7fx")},
      {std::string(256, 'h'), kPath},
      {kHost, std::string(256, 'p')},
      {"", kPath},
  };
  for (const Case& c : cases) {
    CPeerConnection peer(kHost);
    ASSERT_TRUE(peer.Ok());
    CRtspClient client;
    int video = 0;
    EXPECT_EQ(client.DescribeAndSetup(c.host.c_str(), c.path.c_str(), peer.Socket(), 4001, &video, 0, nullptr, 0,
                                      nullptr, true, nullptr, 0, nullptr, 0, nullptr),
              -1)
        << c.host << " " << c.path;
    if (c.host != kHost) {
      EXPECT_EQ(client.GetTextRecord(c.host.c_str(), peer.Socket()), nullptr);
    }
    EXPECT_TRUE(peer.Quiet(20));
  }
  // The longest host and path that fit are sent.
  EXPECT_TRUE(RtspRequestTextAllowed(std::string(255, 'h').c_str()));
}

TEST_F(RtspClientTest, ATeardownFromAnotherThreadWhileTheSessionWaitsForTheEnd) {
  CPeerConnection peer(kHost);
  ASSERT_TRUE(peer.Ok());
  CRtspClient client;
  CScriptedDevice device(peer, {{DescribeAnswer(1, false)}, {Response(200, 2)}});
  ASSERT_EQ(client.DescribeAndSetup(kHost, kPath, peer.Socket(), 0, nullptr, 0, nullptr, 0, nullptr, true, nullptr, 0,
                                    nullptr, 0, nullptr),
            0);
  std::future<const char*> end = std::async(std::launch::async, [&] { return client.WaitForEndOfStream(); });
  // The device answers the TEARDOWN, which the waiting thread reads as the end.
  EXPECT_TRUE(client.Teardown(false));
  EXPECT_EQ(end.get(), nullptr);
  EXPECT_EQ(Methods(device.Requests())[1].substr(0, 8), "TEARDOWN");
}

}  // namespace
