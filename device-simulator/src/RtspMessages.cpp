/*
 * Reads the device's RTSP requests and formats its replies. ParseRtspRequest takes one request off
 * the front of a receive buffer: it splits the request line and headers, waits for any
 * Content-Length body and reports how many bytes it used. The query, transport and range helpers
 * then read single values from the URL or headers. Each number is read through Decimal, so no
 * value can overflow. The other functions build the status replies, the end-of-stream and
 * error-event messages that follow PLAY, and Base64 text.
 */
#include "RtspMessages.h"

#include <cstdio>

namespace {

// Only ASCII letters are folded; all other bytes must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal number of at most nine digits, so that it fits every use here; -1 otherwise.
long Decimal(std::string_view text) {
  // Nine digits stay below 10^9, which fits even a 32-bit long; empty text, a sign or any other
  // non-digit gives -1.
  if (text.empty() || text.size() > 9) return -1;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A timecode field as a client prints it with "%02d": digits, or a minus sign and digits.
bool Field(std::string_view& text, int* pValue) {
  // "-05" gives -5; a minus with no digits after it, or more than nine digits, fails.
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const long value = Decimal(text.substr(0, digits));
  if (value < 0) return false;
  text.remove_prefix(digits);
  *pValue = negative ? -(int)value : (int)value;
  return true;
}

// Reads four colon-separated fields and leaves text just past the frames field, so "01:02:03:04-"
// leaves "-" for the caller.
bool Timecode(std::string_view& text, SmpteTime* pTime) {
  int* fields[] = {&pTime->hours, &pTime->minutes, &pTime->seconds, &pTime->frames};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != ':') return false;
      text.remove_prefix(1);
    }
    if (!Field(text, fields[i])) return false;
  }
  return true;
}

// Any status without a phrase here reads "Error".
const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 451: return "Parameter Not Understood";
    case 455: return "Method Not Valid in This State";
    case 457: return "Invalid Range";
    case 461: return "Unsupported Transport";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "RTSP Version not supported";
    default: return "Error";
  }
}

}  // namespace

// When a request repeats a header, the first one with the name wins.
std::string RtspRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualNoCase(key, name)) return value;
  }
  return "";
}

// A missing header gives "", which Decimal turns into -1.
long RtspRequest::CSeq() const {
  return Decimal(Header("CSeq"));
}

RequestParse ParseRtspRequest(std::string_view buffer, RtspRequest* pRequest, size_t* pConsumed) {
  const size_t end = buffer.find("\r\n\r\n");
  // Without the blank line, a buffer already past the head limit can never become a request; a
  // shorter one may still be waiting for bytes.
  if (end == std::string_view::npos) {
    return buffer.size() > kMaxRequestHead ? RequestParse::Invalid : RequestParse::Incomplete;
  }
  if (end + 4 > kMaxRequestHead) return RequestParse::Invalid;

  RtspRequest request;
  std::string_view head = buffer.substr(0, end + 2);   // every line with its CR LF
  const size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const size_t first = line.find(' ');
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // The request line must hold exactly two spaces, for method, URL and version.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return RequestParse::Invalid;
  request.method = line.substr(0, first);
  request.url = line.substr(first + 1, second - first - 1);
  request.version = line.substr(second + 1);
  if (request.method.empty() || request.url.empty()) return RequestParse::Invalid;

  // With no headers lineEnd equals end, so this empties head; otherwise each remaining line ends
  // in CR LF and the loop always finds one.
  head.remove_prefix(lineEnd + 2);
  while (!head.empty()) {
    const size_t next = head.find("\r\n");
    const std::string_view header = head.substr(0, next);
    head.remove_prefix(next + 2);
    const size_t colon = header.find(':');
    // A single line without a colon, or with an empty name, makes the whole request invalid.
    if (colon == std::string_view::npos || colon == 0) return RequestParse::Invalid;
    request.headers.emplace_back(Trim(header.substr(0, colon)), Trim(header.substr(colon + 1)));
  }

  size_t bodyLength = 0;
  const std::string length = request.Header("Content-Length");
  if (!length.empty()) {
    const long value = Decimal(length);
    if (value < 0 || (size_t)value > kMaxRequestBody) return RequestParse::Invalid;
    bodyLength = (size_t)value;
  }
  // The outputs are written only for a complete request, and *pConsumed covers head and body:
  // "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n" has end 27 and consumes 31.
  if (buffer.size() - (end + 4) < bodyLength) return RequestParse::Incomplete;
  *pConsumed = end + 4 + bodyLength;
  *pRequest = std::move(request);
  return RequestParse::Complete;
}

std::string QueryValue(std::string_view url, std::string_view key) {
  const size_t query = url.find('?');
  if (query == std::string_view::npos) return "";
  // Parameters follow the '?' and are separated by '&', and a '/' ends the query. A key matches
  // only when '=' follows it, so "type" skips "types=..." and "type=" gives "".
  size_t at = query + 1;
  while (at < url.size()) {
    size_t end = url.find_first_of("&/", at);
    if (end == std::string_view::npos) end = url.size();
    const std::string_view parameter = url.substr(at, end - at);
    if (parameter.size() > key.size() && parameter.substr(0, key.size()) == key && parameter[key.size()] == '=')
      return std::string(parameter.substr(key.size() + 1));
    if (end < url.size() && url[end] == '/') break;
    at = end + 1;
  }
  return "";
}

std::string TrackOf(std::string_view url) {
  const size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(url.substr(slash + 1));
}

TransportRequest ParseTransport(std::string_view value) {
  TransportRequest transport;
  // Parts are split at ';' and trimmed, and only queue= and client_port= are read. A value that is
  // not a number, or a port outside 1 to 65535, leaves its field unset. From
  // "client_port=5000-5001" the port is 5000.
  while (!value.empty()) {
    const size_t semicolon = value.find(';');
    const std::string_view part = Trim(value.substr(0, semicolon));
    value = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
    if (part.substr(0, 6) == "queue=") {
      const long queue = Decimal(part.substr(6));
      if (queue >= 0) transport.queue = (uint32_t)queue;
    } else if (part.substr(0, 12) == "client_port=") {
      const std::string_view ports = part.substr(12);
      const long port = Decimal(ports.substr(0, ports.find('-')));
      if (port > 0 && port <= 0xFFFF) transport.clientPort = (uint16_t)port;
    }
  }
  return transport;
}

bool ParsePlayRange(std::string_view value, PlayRange* pRange) {
  if (value.substr(0, 6) != "smpte=") return false;
  value.remove_prefix(6);
  // The range is built here and copied to *pRange only when the whole value parses.
  PlayRange range;
  // A minus followed by a digit selects the duration form; anything else must be a mark-in
  // followed by '-'.
  if (!value.empty() && value.front() == '-' && value.size() > 1 && value[1] >= '0' && value[1] <= '9') {
    // "-HH:MM:SS:FF": a duration from the start of the clip.
    value.remove_prefix(1);
    if (!Timecode(value, &range.markOut) || !value.empty()) return false;
  } else {
    range.hasMarkIn = true;
    if (!Timecode(value, &range.markIn) || value.empty() || value.front() != '-') return false;
    value.remove_prefix(1);
    // Nothing after the '-' means no mark-out, so the clip plays to its end.
    range.hasMarkOut = !value.empty();
    if (range.hasMarkOut && (!Timecode(value, &range.markOut) || !value.empty())) return false;
  }
  *pRange = range;
  return true;
}

std::string RtspResponse(int status, long cseq, const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body) {
  std::string text = "RTSP/1.0 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  // A negative CSeq, as from a missing header, is written as 0.
  text += "CSeq: " + std::to_string(cseq < 0 ? 0 : cseq) + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

std::string EndOfStreamMessage(long playCseq) {
  // A bare 200 with the PLAY's CSeq and no headers or body.
  return RtspResponse(200, playCseq);
}

std::string ErrorEventMessage(long playCseq, std::string_view text, bool unsized) {
  // The event header is the last header line: the client finds the text right after the empty line
  // that follows it, and reads it up to the next CR.
  const std::string body = std::string(text) + "\r\n";
  std::string message = "RTSP/1.0 400 Bad Request\r\nCSeq: " + std::to_string(playCseq < 0 ? 0 : playCseq) + "\r\n";
  // The length counts the CR LF added to the text, so a 9-character text gives 11.
  if (!unsized) message += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  message += "Event-Type: 3\r\n\r\n";
  return message + body;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  // The standard alphabet: each full group of three bytes becomes four characters.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = (uint32_t)bytes[i] << 16 | (uint32_t)bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[group >> shift & 63];
  }
  const size_t left = bytes.size() - i;
  // One leftover byte gives two characters and "==", and two give three characters and "=".
  if (left > 0) {
    const uint32_t group = (uint32_t)bytes[i] << 16 | (left == 2 ? (uint32_t)bytes[i + 1] << 8 : 0);
    text += kAlphabet[group >> 18 & 63];
    text += kAlphabet[group >> 12 & 63];
    text += left == 2 ? kAlphabet[group >> 6 & 63] : '=';
    text += '=';
  }
  return text;
}
