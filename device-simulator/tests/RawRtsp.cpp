/*
 * Implements the raw test client over POSIX sockets. CRawConnection owns one socket and a pending
 * buffer, and ReceiveOnce appends every receive to that buffer. Read, ReadToEnd and ReadAtLeast
 * take their bytes from the buffer, so bytes left over by one read serve the next. Read cuts one
 * RTSP answer out of the buffer by its empty line and Content-Length. Request builds the text to
 * send, SplitChunks cuts the data stream into chunks, and DecodeBase64 reads the SDP's base64
 * header.
 */
#include "RawRtsp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <strings.h>

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps at 0, so once the deadline has passed, poll returns at once instead of blocking.
int Left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? (int)left : 0;
}

}  // namespace

std::string RawResponse::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // The match ignores case and the first one wins; a missing header and an empty one both give
    // an empty string.
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

CRawConnection::~CRawConnection() {
  Close();
}

void CRawConnection::Close() {
  if (m_fd >= 0) ::close(m_fd);
  // Resetting to -1 keeps a later Close or the destructor from closing the descriptor again, and
  // the next Bind or Connect creates a new socket.
  m_fd = -1;
}

bool CRawConnection::Bind() {
  // Creates the socket if needed. The zeroed address means any interface and port 0, so the system
  // picks the port, and Connect later reuses this same socket and port.
  if (m_fd < 0) m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  return ::bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
}

uint16_t CRawConnection::LocalPort() const {
  sockaddr_in in{};
  socklen_t length = sizeof in;
  ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&in), &length);
  return ntohs(in.sin_port);
}

void CRawConnection::SetReceiveBuffer(int bytes) {
  // Creates the socket as well, so the buffer size can be set before Connect.
  if (m_fd < 0) m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool CRawConnection::Connect(const std::string& address, uint16_t port) {
  if (m_fd < 0) m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  // address must be a dotted IPv4 address.
  inet_pton(AF_INET, address.c_str(), &in.sin_addr);
  return ::connect(m_fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
}

bool CRawConnection::Send(const std::string& text) {
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a partial send counts as
  // failure.
  return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size();
}

long CRawConnection::ReceiveOnce(int timeoutMs) {
  pollfd p{m_fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  if (ready == 0) return -2;
  // A failed poll returns -1 with errno set by poll.
  if (ready < 0) return -1;
  char buffer[65536];
  const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
  if (n > 0) m_pending.append(buffer, (size_t)n);
  // An error from recv returns -1 with its errno, and end of stream returns 0.
  return n;
}

std::optional<RawResponse> CRawConnection::Read(int timeoutMs) {
  // One deadline covers every receive the answer needs.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  RawResponse response;
  size_t end;
  while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) {
    // A time-out, error or end before the empty line yields nothing, and the received bytes stay
    // pending.
    if (ReceiveOnce(Left(deadline)) <= 0) return std::nullopt;
    ++response.receives;
  }
  response.head = m_pending.substr(0, end);
  if (response.head.compare(0, 9, "RTSP/1.0 ") != 0) return std::nullopt;
  // For RTSP/1.0 503 Service Unavailable, atoi reads 503.
  response.status = std::atoi(response.head.c_str() + 9);
  // Starts at the end of the status line. Each step takes the text between this CRLF and the next,
  // and lines without a colon and space are dropped.
  size_t at = response.head.find("\r\n");
  while (at != std::string::npos) {
    const size_t next = response.head.find("\r\n", at + 2);
    const std::string line = response.head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) response.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    at = next;
  }
  // A missing Content-Length gives 0, an answer with no body.
  const size_t bodyLength = (size_t)std::atol(response.Header("Content-Length").c_str());
  while (m_pending.size() < end + 4 + bodyLength) {
    if (ReceiveOnce(Left(deadline)) <= 0) return std::nullopt;
    ++response.receives;
  }
  response.body = m_pending.substr(end + 4, bodyLength);
  // Only this answer is removed; bytes after it, such as PLAY's end message, stay for the next
  // Read.
  m_pending.erase(0, end + 4 + bodyLength);
  return response;
}

std::vector<uint8_t> CRawConnection::ReadToEnd(int timeoutMs, int* pError) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const long n = ReceiveOnce(Left(deadline));
    if (n > 0) continue;
    *pError = n == 0 ? 0 : n == -2 ? -1 : errno;
    break;
  }
  // Includes any bytes an earlier Read left pending.
  std::vector<uint8_t> bytes(m_pending.begin(), m_pending.end());
  m_pending.clear();
  return bytes;
}

std::vector<uint8_t> CRawConnection::ReadAtLeast(size_t n, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Stops at n bytes, a time-out or the end, so the result may be shorter or longer than n.
  while (m_pending.size() < n && ReceiveOnce(Left(deadline)) > 0) {
  }
  std::vector<uint8_t> bytes(m_pending.begin(), m_pending.end());
  m_pending.clear();
  return bytes;
}

bool CRawConnection::Quiet(int timeoutMs) {
  // Data, end of stream or an error all give false, and any data that arrived is kept pending.
  return ReceiveOnce(timeoutMs) == -2;
}

std::string Request(const std::string& line, int cseq, const std::vector<std::string>& headers) {
  // For example, the line PLAY u with CSeq 3 and the header Session: 1 gives PLAY u RTSP/1.0,
  // CSeq: 3, Session: 1, each ended by CR LF, then an empty line.
  std::string text = line + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
  for (const std::string& header : headers) text += header + "\r\n";
  return text + "\r\n";
}

bool SplitChunks(const std::vector<uint8_t>& stream, std::vector<std::vector<uint8_t>>* pChunks) {
  pChunks->clear();
  size_t at = 0;
  while (at < stream.size()) {
    size_t length = 0, digits = 0;
    // Reads hexadecimal digits up to the CR, in either case, so 1A gives 26. More than 8 digits or
    // any other character fails.
    while (at < stream.size() && stream[at] != '\r') {
      const char c = (char)stream[at++];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0 || ++digits > 8) return false;
      length = length * 16 + (size_t)digit;
    }
    // The remaining bytes must hold the CR LF, length bytes and the closing CR LF before any of
    // them is indexed, and the order of the || tests keeps stream[at + 1] in range.
    if (digits == 0 || stream.size() - at < 2 + length + 2 || stream[at + 1] != '\n') return false;
    at += 2;
    // A zero length gives an empty chunk, not an end marker. An empty stream gives no chunks and
    // true.
    pChunks->emplace_back(stream.begin() + (long)at, stream.begin() + (long)(at + length));
    at += length;
    if (stream[at] != '\r' || stream[at + 1] != '\n') return false;
    at += 2;
  }
  return true;
}

std::vector<uint8_t> DecodeBase64(const std::string& text) {
  std::vector<uint8_t> bytes;
  uint32_t group = 0;
  int bits = 0;
  // Decoding stops at the first character outside the alphabet, so padding with = or a CR ends it.
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else break;
    group = group << 6 | (uint32_t)value;
    bits += 6;
    // Every 8 collected bits make one byte. Two characters give 12 bits: one byte, plus 4 bits
    // that are dropped at the end.
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back((uint8_t)(group >> bits));
    }
  }
  return bytes;
}

}  // namespace zarn::test
