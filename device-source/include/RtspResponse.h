// The device's answers as the client reads them: the response head, the server port of a SETUP answer,
// the stream header in the SDP, the text record, the queue place and the text of an error event. All of
// it is outside input: every offset is checked against the bytes given and no copy runs past its
// destination.
#pragma once

#include <windows.h>

#include <cstddef>

constexpr size_t RTSP_BUFFER_SIZE = 0x4000;   // each of the client's send and receive buffers
constexpr size_t HOST_NAME_SIZE = 256;        // a device host name with its NUL
constexpr size_t TEXT_VALUE_SIZE = 64;        // a status or format value with its NUL
constexpr size_t ERROR_TEXT_SIZE = 64;        // the text of an error event with its NUL
constexpr size_t RTSP_STATUS_LINE_SIZE = 64;  // a response's status code and reason with their NUL

enum class RtspParse { Incomplete, Complete, Invalid };

struct RtspResponseHead {
  int status = 0;           // the number after the first space of the status line; 0 without one
  size_t headerLength = 0;  // the status line and the header lines, each with its CR LF
  size_t bodyStart = 0;     // after the empty line that ends the header
  size_t bodyLength = 0;    // Content-Length; 0 without it
  bool errorEvent = false;  // "Event-Type: 3": the body's first line is the device's error text
};

// The response at the start of data. The header is parsed only once its empty line has arrived, so a field
// is found wherever the receives cut it. Complete when the header and the whole body are there; Invalid
// when the header has no CSeq field or the response cannot fit in capacity bytes; Incomplete otherwise.
RtspParse ParseRtspResponse(const char* data, size_t length, size_t capacity, RtspResponseHead* pHead);

// The port after "server_port=" in a SETUP answer's header; 0 when it is missing or no port number.
int ServerPortOf(const char* header, size_t length);

// Base64 (the RFC 4648 alphabet) in groups of four characters, "=" and every character outside the
// alphabet counting as padding: a group that starts with n valid characters (2 to 4) gives n - 1 bytes.
// Writes at most capacity bytes and returns how many it wrote; *pCut says whether more would have followed.
size_t DecodeBase64(const char* text, size_t length, BYTE* pOut, size_t capacity, bool* pCut);

// The KEMU stream header a DESCRIBE answer carries in its SDP ("a=pgmpu:data:application/kemu;base64,"):
// "KEMU", the big-endian header length L and the stream header. Taken when the decoded bytes hold all
// 8 + L of them within capacity (*pLength = 8 + L); Refused when they do not; Missing without the attribute.
enum class SdpStreamHeader { Missing, Taken, Refused };
SdpStreamHeader TakeSdpStreamHeader(const char* sdp, size_t length, BYTE* pBuffer, DWORD capacity, DWORD* pLength);

// Whether the SDP offers an audio stream ("m=audio").
bool SdpHasAudio(const char* sdp, size_t length);

// The text-record answer's body: lines "s=value" and "f=value" in either order. A missing value stays
// empty; a longer one is cut to what the output holds.
void ParseTextRecordBody(const char* body, size_t length, char (&status)[TEXT_VALUE_SIZE],
                         char (&format)[TEXT_VALUE_SIZE]);

// The queue place of a queue-place answer: its body's first line in hexadecimal, any other character
// counting as the digit 0.
DWORD ParseQueuePlace(const char* body, size_t length);

// The status line of the response whose header starts data ("404 Not Found" of "RTSP/1.0 404 Not Found"): what
// follows the first space, up to the line end or the header's end, control characters dropped, cut to fit.
void TakeStatusLine(const char* header, size_t length, char (&text)[RTSP_STATUS_LINE_SIZE]);

// The device's error text of an error event: the body's first line (up to a NUL), "Error" when it is empty
// or has 64 characters or more.
void ErrorEventText(const char* body, size_t length, char (&text)[ERROR_TEXT_SIZE]);

// The text of an error event whose header has no Content-Length: the first line of what arrived after the
// empty line, read as ErrorEventText reads a body. Returns how many of those bytes the line takes with its
// line end, so that what follows it is read as the next response.
size_t UnsizedErrorEventText(const char* data, size_t length, char (&text)[ERROR_TEXT_SIZE]);
