// A raw TCP client of the device for tests: requests written as text, answers and chunks read from the
// socket by code of the test's own, with nothing of the system's RTSP or Winsock code in between.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarn::test {

struct RawResponse {
  int status = 0;
  std::string head;   // the status line and the headers, up to the empty line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int receives = 0;   // how many receives the answer took

  std::string Header(const std::string& name) const;
};

class CRawConnection {
 public:
  CRawConnection() = default;
  ~CRawConnection();
  CRawConnection(const CRawConnection&) = delete;
  CRawConnection& operator=(const CRawConnection&) = delete;

  // Binds to an ephemeral port first, as the client's data socket does before SETUP announces it.
  bool Bind();
  uint16_t LocalPort() const;
  void SetReceiveBuffer(int bytes);
  bool Connect(const std::string& address, uint16_t port);
  void Close();

  bool Send(const std::string& text);
  // The next answer; nothing when none is complete within timeoutMs or the connection ends.
  std::optional<RawResponse> Read(int timeoutMs = 5000);
  // Everything up to the end of the stream. *pError gets the errno that ended it, 0 for a normal end,
  // -1 when timeoutMs passed first.
  std::vector<uint8_t> ReadToEnd(int timeoutMs, int* pError);
  // Waits for at least n bytes (in total, with what an earlier read kept) and returns everything held.
  std::vector<uint8_t> ReadAtLeast(size_t n, int timeoutMs);
  // True when nothing arrives within timeoutMs and the connection stays open.
  bool Quiet(int timeoutMs);

 private:
  // One receive into the pending bytes: >0 bytes, 0 end of stream, -1 error (errno), -2 time-out.
  long ReceiveOnce(int timeoutMs);

  int m_fd = -1;
  std::string m_pending;
};

// A request with the CR LF line ends and the empty line the device expects.
std::string Request(const std::string& line, int cseq, const std::vector<std::string>& headers = {});

// The chunks of the data connection: a hexadecimal length, CR LF, the bytes, CR LF. False when the
// stream does not split that way.
bool SplitChunks(const std::vector<uint8_t>& stream, std::vector<std::vector<uint8_t>>* pChunks);

std::vector<uint8_t> DecodeBase64(const std::string& text);

}  // namespace zarn::test
