// The device's side of a connection, written by the tests with raw sockets so that no code of the system
// stands between a test and the bytes on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::test {

// One end of a TCP connection in the test's hands.
class CPeerEnd {
 public:
  explicit CPeerEnd(int fd = -1) : m_fd(fd) {}
  ~CPeerEnd();
  CPeerEnd(CPeerEnd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  CPeerEnd& operator=(CPeerEnd&& other) noexcept;

  bool Ok() const { return m_fd >= 0; }
  bool Send(const void* data, size_t size);
  bool Send(const std::string& text) { return Send(text.data(), text.size()); }
  bool Send(const std::vector<uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }
  // The next request as the client sent it, up to and with its empty line; "" when none came in time.
  std::string ReadRequest(int timeoutMs = 5000);
  // True when nothing arrives within timeoutMs.
  bool Quiet(int timeoutMs);
  void Close();   // an orderly end (FIN)
  void Reset();   // an abortive end (RST)

 protected:
  int m_fd;
  std::string m_pending;
};

// A connection made by the test on a loopback address of its own: the client end is handed to the code
// under test as a Winsock SOCKET, the other end stays with the test.
class CPeerConnection : public CPeerEnd {
 public:
  explicit CPeerConnection(const std::string& address);
  ~CPeerConnection();

  uintptr_t Socket() const { return m_socket; }

  // Sends and returns once the code under test has received every byte, so that the next send reaches it
  // in a receive of its own. False when it was not taken within 5 s.
  bool SendTaken(const void* data, size_t size);
  bool SendTaken(const std::string& text) { return SendTaken(text.data(), text.size()); }
  bool SendTaken(const std::vector<uint8_t>& bytes) { return SendTaken(bytes.data(), bytes.size()); }

 private:
  uintptr_t m_socket;
  int m_watch = -1;   // the client end once more, to see what it has received and not read yet
  uint64_t m_sent = 0;
};

// A listening socket on a loopback address of its own, for code under test that connects.
class CPeerListener {
 public:
  explicit CPeerListener(const std::string& address);
  ~CPeerListener();
  uint16_t Port() const { return m_port; }
  // The next connection; !Ok() when none came within timeoutMs. *pPeerPort gets the client's port.
  CPeerEnd Accept(int timeoutMs = 5000, uint16_t* pPeerPort = nullptr);

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// The chunked form of payloads on the data connection: the length in hexadecimal, CR LF, the payload,
// CR LF, as the device sends them.
std::vector<uint8_t> ChunkStream(const std::vector<std::vector<uint8_t>>& payloads, bool lowerCase = false);

}  // namespace zarn::test
