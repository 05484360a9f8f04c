// The device's side of its RTSP dialect: requests read from a client (outside input, read with a limit)
// and the answers the device writes.
#pragma once

#include "KemuClip.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The most a request head may take; the client's own buffer holds 16 KB.
constexpr size_t kMaxRequestHead = 0x4000;
// The most a request body may take (the client sends none).
constexpr size_t kMaxRequestBody = 0x4000;

struct RtspRequest {
  std::string method;
  std::string url;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of a header, its name compared without regard to case; empty when missing.
  std::string Header(std::string_view name) const;
  // The CSeq value, -1 when missing or not a number.
  long CSeq() const;
};

enum class RequestParse {
  Complete,     // *pConsumed bytes (head and body) make the request
  Incomplete,   // more bytes are needed
  Invalid,      // the bytes are no request, or too large for one
};

// Parses the request at the start of buffer.
RequestParse ParseRtspRequest(std::string_view buffer, RtspRequest* pRequest, size_t* pConsumed);

// The value of a query parameter of a request URL ("type" in ".../DV?type=DVCPRO&channels=8"), up to the
// next "&" or "/"; empty when missing.
std::string QueryValue(std::string_view url, std::string_view key);
// The last path segment of a SETUP URL: the track ("video", "audio", "status").
std::string TrackOf(std::string_view url);

struct TransportRequest {
  std::optional<uint32_t> queue;
  std::optional<uint16_t> clientPort;
};
TransportRequest ParseTransport(std::string_view value);

// "smpte=HH:MM:SS:FF-HH:MM:SS:FF", "smpte=-HH:MM:SS:FF" or "smpte=HH:MM:SS:FF-".
bool ParsePlayRange(std::string_view value, PlayRange* pRange);

// An answer: the status line, CSeq, the headers in order, Content-Length when there is a body, the empty
// line and the body.
std::string RtspResponse(int status, long cseq, const std::vector<std::pair<std::string, std::string>>& headers = {},
                         std::string_view body = {});

// The device's second answer to PLAY when the stream has ended: 200, or an error event carrying text.
std::string EndOfStreamMessage(long playCseq);
// Unsized: the header announces no Content-Length, the text follows the empty line all the same.
std::string ErrorEventMessage(long playCseq, std::string_view text, bool unsized = false);

std::string Base64(const std::vector<uint8_t>& bytes);
