// The parsers of the device's answers, fed the bytes a device could send.
#include "RtspResponse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

RtspParse Parse(const std::string& text, RtspResponseHead* pHead, size_t capacity = RTSP_BUFFER_SIZE - 1) {
  // An exact-size copy, so that a read past the bytes given is caught by the sanitizers.
  std::vector<char> bytes(text.begin(), text.end());
  return ParseRtspResponse(bytes.data(), bytes.size(), capacity, pHead);
}

TEST(RtspResponseTest, AResponseIsCompleteOnlyOnceItsHeaderAndBodyHaveArrived) {
  const std::string describe =
      "RTSP/1.0 200 OK\r\nCSeq: 7\r\nContent-Type: application/sdp\r\nContent-Length: 10\r\n\r\n0123456789";
  RtspResponseHead head;
  ASSERT_EQ(Parse(describe, &head), RtspParse::Complete);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.bodyLength, 10u);
  EXPECT_EQ(head.bodyStart, describe.size() - 10);
  EXPECT_EQ(head.headerLength, head.bodyStart - 2);
  EXPECT_FALSE(head.errorEvent);
  // Every shorter prefix, wherever it cuts a header name, a value or the final empty line, is incomplete.
  for (size_t cut = 0; cut < describe.size(); ++cut) {
    RtspResponseHead partial;
    EXPECT_EQ(Parse(describe.substr(0, cut), &partial), RtspParse::Incomplete) << "cut at " << cut;
  }
  // What follows the response is the next message's and does not change this one.
  RtspResponseHead again;
  ASSERT_EQ(Parse(describe + "RTSP/1.0 200 OK\r\n", &again), RtspParse::Complete);
  EXPECT_EQ(again.bodyStart + again.bodyLength, describe.size());
}

TEST(RtspResponseTest, HeaderFieldsAndStatusCases) {
  struct Case {
    const char* text;
    RtspParse parse;
    int status;
    size_t bodyLength;
    bool errorEvent;
  };
  const Case cases[] = {
      {"RTSP/1.0 503 Service Unavailable\r\nCSeq: 2\r\n\r\n", RtspParse::Complete, 503, 0, false},
      {"RTSP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", RtspParse::Invalid, 0, 0, false},   // no CSeq
      {"RTSP/1.0 200 OK\r\ncseq:3\r\ncontent-length:  2\r\n\r\nab", RtspParse::Complete, 200, 2, false},
      {"RTSP/1.0 400 Bad Request\r\nCSeq: 4\r\nContent-Length: 5\r\nEvent-Type: 3\r\n\r\nJam\r\n", RtspParse::Complete,
       400, 5, true},
      {"RTSP/1.0 400 Bad Request\r\nCSeq: 4\r\nEvent-Type: 30\r\n\r\n", RtspParse::Complete, 400, 0, false},
      {"RTSP/1.0\r\nCSeq: 1\r\n\r\n", RtspParse::Complete, 0, 0, false},   // no status: the read fails
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: -5\r\n\r\n", RtspParse::Complete, 200, 0, false},
      // A body that cannot fit the client's buffer is refused at once, not waited for.
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 16384\r\n\r\n", RtspParse::Invalid, 0, 0, false},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 99999999999999999999\r\n\r\n", RtspParse::Invalid, 0, 0, false},
  };
  for (const Case& c : cases) {
    RtspResponseHead head;
    ASSERT_EQ(Parse(c.text, &head), c.parse) << c.text;
    if (c.parse != RtspParse::Complete) continue;
    EXPECT_EQ(head.status, c.status) << c.text;
    EXPECT_EQ(head.bodyLength, c.bodyLength) << c.text;
    EXPECT_EQ(head.errorEvent, c.errorEvent) << c.text;
  }
}

TEST(RtspResponseTest, AHeaderThatFillsTheBufferWithoutEndingIsRefused) {
  std::string text = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nX: ";
  text.append(100, 'x');
  RtspResponseHead head;
  EXPECT_EQ(Parse(text, &head, 64), RtspParse::Invalid);
  EXPECT_EQ(Parse(text.substr(0, 40), &head, 64), RtspParse::Incomplete);
  // The empty line right at the buffer's end still counts; one byte of body more does not fit.
  const std::string exact = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  EXPECT_EQ(Parse(exact, &head, exact.size()), RtspParse::Complete);
  EXPECT_EQ(Parse("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 1\r\n\r\n", &head, exact.size() + 19),
            RtspParse::Invalid);
}

TEST(RtspResponseTest, ServerPortOfASetupAnswer) {
  struct Case {
    const char* header;
    int port;
  };
  const Case cases[] = {
      {"RTSP/1.0 200 OK\r\nTransport: TCP/RTP/AVP;unicast;client_port=4000;server_port=5002\r\n", 5002},
      {"RTSP/1.0 200 OK\r\nTransport: TCP/RTP/AVP;server_port=65535-65536\r\n", 65535},
      {"RTSP/1.0 200 OK\r\nTransport: TCP/RTP/AVP;server_port=\r\n", 0},
      {"RTSP/1.0 200 OK\r\nTransport: TCP/RTP/AVP;server_port=0\r\n", 0},
      {"RTSP/1.0 200 OK\r\nTransport: TCP/RTP/AVP;server_port=70000\r\n", 0},
      {"RTSP/1.0 200 OK\r\nTransport: TCP/RTP/AVP;server_port=x12\r\n", 0},
      {"RTSP/1.0 200 OK\r\nTransport: TCP/RTP/AVP;client_port=4000\r\n", 0},
  };
  for (const Case& c : cases) {
    const std::string header = c.header;
    EXPECT_EQ(ServerPortOf(header.data(), header.size()), c.port) << c.header;
  }
}

TEST(RtspResponseTest, Base64GroupsGiveOneByteLessThanTheirValidCharacters) {
  struct Case {
    std::string text;
    std::vector<BYTE> bytes;
  };
  const Case cases[] = {
      {"S0VNVQ==", {'K', 'E', 'M', 'U'}},
      {"S0VNVQ", {'K', 'E', 'M', 'U'}},
      {"AAECAwQF", {0, 1, 2, 3, 4, 5}},
      {"+/+/", {0xFB, 0xFF, 0xBF}},
      {"QQ==QUI=", {'A', 'A', 'B'}},   // padding inside the text ends only its group
      {"Q***", {}},                    // one valid character gives nothing
      {"QU*B", {'A'}},                 // the group's valid characters are those before the first other one
  };
  for (const Case& c : cases) {
    std::vector<BYTE> out(16);
    bool cut = true;
    const size_t n = DecodeBase64(c.text.data(), c.text.size(), out.data(), out.size(), &cut);
    out.resize(n);
    EXPECT_EQ(out, c.bytes) << c.text;
    EXPECT_FALSE(cut);
  }
  // Decoding stops where the output is full.
  BYTE two[2];
  bool cut = false;
  EXPECT_EQ(DecodeBase64("AAECAwQF", 8, two, sizeof two, &cut), 2u);
  EXPECT_TRUE(cut);
}

std::string Base64(const std::vector<BYTE>& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    const uint32_t group = (uint32_t)bytes[i] << 16 | (n > 1 ? (uint32_t)bytes[i + 1] << 8 : 0) | (n > 2 ? bytes[i + 2] : 0);
    for (size_t k = 0; k < 4; ++k) text += k <= n ? kAlphabet[group >> (18 - 6 * k) & 63] : '=';
  }
  return text;
}

std::vector<BYTE> HeaderCopy(DWORD declared, size_t actual) {
  std::vector<BYTE> bytes = {'K', 'E', 'M', 'U', (BYTE)(declared >> 24), (BYTE)(declared >> 16), (BYTE)(declared >> 8),
                             (BYTE)declared};
  for (size_t i = 0; i < actual; ++i) bytes.push_back((BYTE)(i * 7));
  return bytes;
}

TEST(RtspResponseTest, TheSdpStreamHeaderIsTakenOnlyWithinWhatWasDecodedAndTheBuffer) {
  struct Case {
    const char* name;
    std::vector<BYTE> header;
    SdpStreamHeader result;
    DWORD length;
  };
  const Case cases[] = {
      {"exact", HeaderCopy(40, 40), SdpStreamHeader::Taken, 48},
      {"more decoded than declared", HeaderCopy(10, 20), SdpStreamHeader::Taken, 18},
      {"declared past the decoded bytes", HeaderCopy(41, 40), SdpStreamHeader::Refused, 0},
      {"declared length near 2^32", HeaderCopy(0xFFFFFFFC, 20), SdpStreamHeader::Refused, 0},
      {"fills the 512-byte buffer", HeaderCopy(504, 504), SdpStreamHeader::Taken, 512},
      {"past the 512-byte buffer", HeaderCopy(505, 505), SdpStreamHeader::Refused, 0},
      {"shorter than magic and length", {'K', 'E', 'M', 'U', 0}, SdpStreamHeader::Refused, 0},
  };
  for (const Case& c : cases) {
    const std::string sdp = "v=0\r\nm=video 0 TCP/RTP/AVP 96\r\na=pgmpu:data:application/kemu;base64," +
                            Base64(c.header) + "\r\nm=audio 0 TCP/RTP/AVP 97\r\n";
    std::vector<BYTE> buffer(512);
    DWORD length = 0;
    EXPECT_EQ(TakeSdpStreamHeader(sdp.data(), sdp.size(), buffer.data(), 512, &length), c.result) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    if (c.result == SdpStreamHeader::Taken) {
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + length, c.header.begin())) << c.name;
    }
  }
  const std::string none = "v=0\r\nm=video 0 TCP/RTP/AVP 96\r\n";
  BYTE buffer[512];
  DWORD length = 0;
  EXPECT_EQ(TakeSdpStreamHeader(none.data(), none.size(), buffer, sizeof buffer, &length), SdpStreamHeader::Missing);
  EXPECT_FALSE(SdpHasAudio(none.data(), none.size()));
}

TEST(RtspResponseTest, TextRecordBodies) {
  struct Case {
    std::string body;
    std::string status, format;
  };
  const std::string longValue(200, 'P');
  const Case cases[] = {
      {"s=I0000001A\r\nf=PAL\r\n", "I0000001A", "PAL"},
      {"f=NTSC\r\ns=I00000002\r\n", "I00000002", "NTSC"},   // whichever comes first
      {"s=I00000003\r\n", "I00000003", ""},                 // no format: no device
      {"f=PAL", "", "PAL"},                                 // the last line needs no line end
      {"x=1\r\nf=\r\ns=I1\r\n", "I1", ""},
      {"s=I1\r\nf=" + longValue + "\r\n", "I1", longValue.substr(0, 63)},
      {"ss=1\r\n f=PAL\r\n", "", ""},                       // names start their lines
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char status[TEXT_VALUE_SIZE], format[TEXT_VALUE_SIZE];
    std::memset(status, 'z', sizeof status);
    std::memset(format, 'z', sizeof format);
    ParseTextRecordBody(c.body.data(), c.body.size(), status, format);
    EXPECT_EQ(status, c.status) << c.body;
    EXPECT_EQ(format, c.format) << c.body;
  }
}

TEST(RtspResponseTest, QueuePlacesAreHexadecimal) {
  struct Case {
    const char* body;
    DWORD place;
  };
  const Case cases[] = {{"20", 0x20}, {"1a", 0x1A}, {"1A\r\n", 0x1A}, {"1G", 0x10}, {"", 0}, {"FFFFFFFF", 0xFFFFFFFF}};
  for (const Case& c : cases) EXPECT_EQ(ParseQueuePlace(c.body, std::strlen(c.body)), c.place) << c.body;
}

TEST(RtspResponseTest, ErrorEventTexts) {
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"Tape jammed\r\n", "Tape jammed"},
      {"Tape jammed", "Tape jammed"},
      {std::string(63, 'e') + "\r\n", std::string(63, 'e')},
      {std::string(64, 'e') + "\r\n", "Error"},
      {std::string(300, 'e'), "Error"},
      {"", "Error"},
      {"\r\nsecond line", "Error"},
      {std::string("\0Jam", 4), "Error"},
      {std::string("Jam\0med", 7), "Jam"},
  };
  for (const Case& c : cases) {
    char text[ERROR_TEXT_SIZE];
    ErrorEventText(c.body.data(), c.body.size(), text);
    EXPECT_EQ(text, c.text) << c.body;
  }
}

// The status line a failure names: code and reason as the device wrote them, whatever follows them in the header,
// without the control characters a peer could put there.
TEST(RtspResponseTest, StatusLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"RTSP/1.0 404 Not Found\r\nCSeq: 2\r\n\r\n", "404 Not Found"},
      {"RTSP/1.0 503 Service Unavailable\r\n", "503 Service Unavailable"},
      {"RTSP/1.0 404\r\n", "404"},
      {"RTSP/1.0  404  Not Found  \r\n", "404  Not Found"},
      {"RTSP/1.0 404 Not\x1b[2JFound\r\n", "404 Not[2JFound"},
      {"RTSP/1.0\r\n404 Not Found\r\n", ""},
      {"RTSP/1.0 200 " + std::string(100, 'k') + "\r\n", "200 " + std::string(59, 'k')},
      {"", ""},
  };
  for (const auto& [header, line] : cases) {
    // An exact-size copy, so that a read past the header is caught by the sanitizers.
    const std::vector<char> bytes(header.begin(), header.end());
    char text[RTSP_STATUS_LINE_SIZE];
    TakeStatusLine(bytes.data(), bytes.size(), text);
    EXPECT_EQ(text, line) << header;
  }
}

// An error event without Content-Length: its text is the first line of what came, which the line takes
// with its line end; what follows is left to the next answer.
TEST(RtspResponseTest, UnannouncedErrorEventTexts) {
  struct Case {
    std::string arrived;
    std::string text;
    size_t used;
  };
  const Case cases[] = {
      {"Tape jammed\r\n", "Tape jammed", 13},
      {"Tape jammed\r\nRTSP/1.0 200 OK\r\n", "Tape jammed", 13},
      {"Tape jammed\n", "Tape jammed", 12},
      {"Tape jammed", "Tape jammed", 11},
      {"", "Error", 0},
      {std::string(64, 'e') + "\r\n", "Error", 66},
  };
  for (const Case& c : cases) {
    char text[ERROR_TEXT_SIZE];
    EXPECT_EQ(UnsizedErrorEventText(c.arrived.data(), c.arrived.size(), text), c.used) << c.arrived;
    EXPECT_EQ(text, c.text) << c.arrived;
  }
}

}  // namespace
