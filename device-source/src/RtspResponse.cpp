#include "RtspResponse.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <strings.h>

namespace {

constexpr size_t kNoPosition = std::string_view::npos;

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == kNoPosition) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The decimal digits at the start of text, as atoi reads them, held below 2^31 so that a length from the
// peer cannot wrap.
size_t LeadingDecimal(std::string_view text) {
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = std::min<size_t>(value * 10 + (size_t)(c - '0'), 0x7FFFFFFF);
  }
  return value;
}

// The text up to the first line end (CR or LF).
std::string_view FirstLine(std::string_view text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

template <size_t N>
void CopyBounded(std::string_view value, char (&out)[N]) {
  const size_t n = std::min(value.size(), N - 1);
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

DWORD BigEndian32(const BYTE* p) {
  return (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | p[3];
}

}  // namespace

RtspParse ParseRtspResponse(const char* data, size_t length, size_t capacity, RtspResponseHead* pHead) {
  const std::string_view text(data, std::min(length, capacity));
  const size_t end = text.find("\r\n\r\n");
  if (end == kNoPosition) return length >= capacity ? RtspParse::Invalid : RtspParse::Incomplete;

  RtspResponseHead head;
  head.headerLength = end + 2;
  head.bodyStart = end + 4;
  std::string_view lines = text.substr(0, head.headerLength);
  const size_t statusEnd = lines.find("\r\n");
  const std::string_view statusLine = lines.substr(0, statusEnd);
  const size_t space = statusLine.find(' ');
  if (space != kNoPosition) head.status = (int)std::min<size_t>(LeadingDecimal(statusLine.substr(space + 1)), 999999);
  lines.remove_prefix(statusEnd + 2);

  bool hasCSeq = false;
  while (!lines.empty()) {
    const size_t next = lines.find("\r\n");
    const std::string_view line = lines.substr(0, next);
    lines.remove_prefix(next + 2);
    const size_t colon = line.find(':');
    if (colon == kNoPosition) continue;
    const std::string_view name = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
    if (EqualNoCase(name, "CSeq")) hasCSeq = true;
    else if (EqualNoCase(name, "Content-Length")) head.bodyLength = LeadingDecimal(value);
    else if (EqualNoCase(name, "Event-Type")) head.errorEvent = value == "3";
  }
  // The CSeq value is not compared with the request's: the device numbers its second answer to PLAY as
  // the PLAY.
  if (!hasCSeq || head.bodyLength > capacity - head.bodyStart) return RtspParse::Invalid;
  if (length - head.bodyStart < head.bodyLength) return RtspParse::Incomplete;
  *pHead = head;
  return RtspParse::Complete;
}

int ServerPortOf(const char* header, size_t length) {
  const std::string_view text(header, length);
  static constexpr std::string_view kKey = "server_port=";
  const size_t at = text.find(kKey);
  if (at == kNoPosition) return 0;
  const std::string_view digits = text.substr(at + kKey.size());
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  const size_t port = LeadingDecimal(digits);
  return port >= 1 && port <= 0xFFFF ? (int)port : 0;
}

size_t DecodeBase64(const char* text, size_t length, BYTE* pOut, size_t capacity, bool* pCut) {
  size_t written = 0;
  *pCut = false;
  for (size_t group = 0; group < length; group += 4) {
    const size_t count = std::min<size_t>(4, length - group);
    DWORD bits = 0;
    size_t valid = 0;
    while (valid < count) {
      const int value = Base64Value(text[group + valid]);
      if (value < 0) break;
      bits |= (DWORD)value << (18 - 6 * valid);
      ++valid;
    }
    for (size_t i = 0; i + 1 < valid; ++i) {
      if (written == capacity) {
        *pCut = true;
        return written;
      }
      pOut[written++] = (BYTE)(bits >> (16 - 8 * i));
    }
  }
  return written;
}

SdpStreamHeader TakeSdpStreamHeader(const char* sdp, size_t length, BYTE* pBuffer, DWORD capacity, DWORD* pLength) {
  const std::string_view text(sdp, length);
  static constexpr std::string_view kAttribute = "a=pgmpu:data:application/kemu;base64,";
  const size_t at = text.find(kAttribute);
  if (at == kNoPosition) return SdpStreamHeader::Missing;
  const std::string_view value = FirstLine(text.substr(at + kAttribute.size()));
  bool cut = false;
  const size_t decoded = DecodeBase64(value.data(), value.size(), pBuffer, capacity, &cut);
  if (decoded < 8) return SdpStreamHeader::Refused;
  // The declared length must lie within what was decoded, so that no reader sees bytes that never came.
  const ULONGLONG declared = 8ull + BigEndian32(pBuffer + 4);
  if (declared > decoded) return SdpStreamHeader::Refused;
  *pLength = (DWORD)declared;
  return SdpStreamHeader::Taken;
}

bool SdpHasAudio(const char* sdp, size_t length) {
  return std::string_view(sdp, length).find("m=audio") != kNoPosition;
}

void ParseTextRecordBody(const char* body, size_t length, char (&status)[TEXT_VALUE_SIZE],
                         char (&format)[TEXT_VALUE_SIZE]) {
  status[0] = format[0] = '\0';
  bool haveStatus = false, haveFormat = false;
  std::string_view text(body, length);
  while (!text.empty()) {
    const size_t next = text.find("\r\n");
    const std::string_view line = text.substr(0, next);
    text.remove_prefix(next == kNoPosition ? text.size() : next + 2);
    if (!haveStatus && line.substr(0, 2) == "s=") {
      CopyBounded(line.substr(2), status);
      haveStatus = true;
    } else if (!haveFormat && line.substr(0, 2) == "f=") {
      CopyBounded(line.substr(2), format);
      haveFormat = true;
    }
  }
}

DWORD ParseQueuePlace(const char* body, size_t length) {
  DWORD place = 0;
  for (char c : FirstLine(std::string_view(body, length))) {
    DWORD digit = 0;
    if (c >= '0' && c <= '9') digit = (DWORD)(c - '0');
    else if (c >= 'a' && c <= 'f') digit = (DWORD)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = (DWORD)(c - 'A' + 10);
    place = place << 4 | digit;
  }
  return place;
}

void TakeStatusLine(const char* header, size_t length, char (&text)[RTSP_STATUS_LINE_SIZE]) {
  std::string_view line = FirstLine(std::string_view(header, length));
  const size_t space = line.find(' ');
  line = space == kNoPosition ? std::string_view() : Trim(line.substr(space + 1));
  size_t n = 0;
  for (const char c : line) {
    if (n + 1 >= RTSP_STATUS_LINE_SIZE) break;
    if ((unsigned char)c >= ' ' && c != 0x7F) text[n++] = c;
  }
  text[n] = '\0';
}

void ErrorEventText(const char* body, size_t length, char (&text)[ERROR_TEXT_SIZE]) {
  std::string_view line = FirstLine(std::string_view(body, length));
  line = line.substr(0, line.find('\0'));   // what a reader of the text would see
  if (line.empty() || line.size() >= ERROR_TEXT_SIZE) CopyBounded("Error", text);
  else CopyBounded(line, text);
}

size_t UnsizedErrorEventText(const char* data, size_t length, char (&text)[ERROR_TEXT_SIZE]) {
  const std::string_view arrived(data, length);
  ErrorEventText(data, length, text);
  const size_t end = arrived.find_first_of("\r\n");
  if (end == kNoPosition) return length;
  return arrived.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
}
