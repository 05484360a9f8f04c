// libFuzzer target for what the capture device sends: RTSP responses with the values read from their
// headers and bodies, and the chunked data stream. A response parses the same whatever prefix of it came
// first, and the chunks of a stream are the same whatever pieces it arrived in. The first byte of an input
// chooses the cut and the piece size; the rest is the device's bytes, and, read as the text of a limits
// variable, what a user sets to reach it.
#include "ChunkReader.h"
#include "DeviceNetworkLimits.h"
#include "RtspResponse.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void CheckResponse(const std::vector<char>& text, uint8_t selector) {
  const size_t capacity = RTSP_BUFFER_SIZE - 1;
  RtspResponseHead head;
  if (ParseRtspResponse(text.data(), text.size(), capacity, &head) != RtspParse::Complete) return;
  const size_t end = head.bodyStart + head.bodyLength;
  if (head.headerLength + 2 != head.bodyStart || end > text.size() || end > capacity) std::abort();
  // A prefix cut anywhere inside the response is only incomplete.
  for (size_t cut : {(size_t)selector * end / 256, end - 1, head.bodyStart - 1}) {
    RtspResponseHead partial;
    if (ParseRtspResponse(text.data(), cut, capacity, &partial) != RtspParse::Incomplete) std::abort();
  }

  // What the client reads from the header and the body, each from an exact-size copy.
  const std::vector<char> header(text.begin(), text.begin() + (long)head.headerLength);
  const int port = ServerPortOf(header.data(), header.size());
  if (port < 0 || port > 0xFFFF) std::abort();
  char statusLine[RTSP_STATUS_LINE_SIZE];
  TakeStatusLine(header.data(), header.size(), statusLine);
  for (const char* c = statusLine; *c; ++c)
    if ((unsigned char)*c < ' ' || *c == 0x7F) std::abort();
  const std::vector<char> body(text.begin() + (long)head.bodyStart, text.begin() + (long)end);
  SdpHasAudio(body.data(), body.size());
  std::vector<BYTE> streamHeader(512);
  DWORD length = 0;
  if (TakeSdpStreamHeader(body.data(), body.size(), streamHeader.data(), 512, &length) == SdpStreamHeader::Taken &&
      (length < 8 || length > 512))
    std::abort();
  char status[TEXT_VALUE_SIZE], format[TEXT_VALUE_SIZE], error[ERROR_TEXT_SIZE];
  ParseTextRecordBody(body.data(), body.size(), status, format);
  if (std::strlen(status) >= TEXT_VALUE_SIZE || std::strlen(format) >= TEXT_VALUE_SIZE) std::abort();
  ParseQueuePlace(body.data(), body.size());
  ErrorEventText(body.data(), body.size(), error);
  if (!error[0]) std::abort();
  if (UnsizedErrorEventText(body.data(), body.size(), error) > body.size() || !error[0]) std::abort();
}

struct ChunkOutcome {
  std::vector<std::vector<BYTE>> chunks;
  ChunkParse last = ChunkParse::Incomplete;
  bool operator==(const ChunkOutcome& other) const { return chunks == other.chunks && last == other.last; }
};

// The receiver's loop without the socket: pieces of at most piece bytes into a buffer of exactly capacity.
ChunkOutcome FeedChunks(const uint8_t* data, size_t size, size_t piece, size_t capacity) {
  std::vector<BYTE> buffer(capacity);
  CChunkReader reader(buffer.data(), capacity);
  ChunkOutcome outcome;
  size_t at = 0;
  while (at < size && outcome.last != ChunkParse::Corrupt) {
    const size_t n = std::min({piece, size - at, reader.Room()});
    if (n == 0) std::abort();   // an incomplete chunk always leaves room to receive into
    std::memcpy(reader.FreeSpace(), data + at, n);
    reader.Received(n);
    at += n;
    BYTE* payload;
    DWORD length;
    while ((outcome.last = reader.Next(&payload, &length)) == ChunkParse::Complete) {
      if (payload < buffer.data() || length == 0 || payload + length > buffer.data() + capacity) std::abort();
      outcome.chunks.emplace_back(payload, payload + length);
      reader.Consume(nullptr);
    }
  }
  return outcome;
}

// A limits text is taken whole or refused with one line that names the pair, shown on one line and in part.
struct NetworkOnly {
  DeviceNetworkLimits network;
};
void CheckLimitsText(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  NetworkOnly limits;
  LimitsProblem problem;
  if (ReadLimitSettings<NetworkOnly>(text, {kDeviceNetworkSettings<NetworkOnly>}, &limits, &problem)) {
    if (limits.network.controlPort == 0) std::abort();
    return;
  }
  if (problem.pair.size() > text.size() || text.find(problem.pair) == std::string::npos) std::abort();
  const std::string line = LimitsProblemLine("ZARN_WIRESOURCE_LIMITS", problem);
  for (const char c : line)
    if ((unsigned char)c < ' ' || c == 0x7F) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  CheckResponse(std::vector<char>(data, data + size), selector);
  CheckLimitsText(data, size);
  const size_t capacity = 64 + selector;
  if (!(FeedChunks(data, size, size ? size : 1, capacity) == FeedChunks(data, size, 1 + selector % 7, capacity)))
    std::abort();
  return 0;
}
