#include "testsupport/KemuStreamReader.h"

#include <fstream>
#include <iterator>

namespace zarn::test {
namespace {

class CCursor {
 public:
  CCursor(std::span<const uint8_t> bytes, size_t at) : m_bytes(bytes), m_at(at) {}
  bool Has(size_t n) const { return m_at <= m_bytes.size() && n <= m_bytes.size() - m_at; }
  size_t At() const { return m_at; }
  bool U8(uint8_t* v) {
    if (!Has(1)) return false;
    *v = m_bytes[m_at++];
    return true;
  }
  bool U32(uint32_t* v) {
    if (!Has(4)) return false;
    *v = 0;
    for (int i = 0; i < 4; i++) *v = *v << 8 | m_bytes[m_at++];
    return true;
  }
  bool Skip(size_t n) {
    if (!Has(n)) return false;
    m_at += n;
    return true;
  }
  bool Take(size_t n, Bytes* out) {
    if (!Has(n)) return false;
    out->assign(m_bytes.begin() + m_at, m_bytes.begin() + m_at + n);
    m_at += n;
    return true;
  }
  bool Text(size_t n, std::string* out) {
    Bytes raw;
    if (!Take(n, &raw)) return false;
    out->assign(raw.begin(), raw.end());
    return true;
  }

 private:
  std::span<const uint8_t> m_bytes;
  size_t m_at;
};

bool ReadPairs(CCursor& in, std::vector<KemuPair>* pairs) {
  uint32_t count = 0;
  if (!in.U32(&count)) return false;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t length = 0;
    KemuPair pair;
    if (!in.U32(&length) || !in.Take(length, &pair.name) || !in.U32(&length) || !in.Take(length, &pair.value))
      return false;
    pairs->push_back(std::move(pair));
  }
  return true;
}

bool IsFailRecord(const KemuReadFrame& frame, std::string* reason) {
  if (!frame.payload.empty()) return false;
  for (const KemuPair& pair : frame.pairs) {
    if (pair.name.size() >= 4 && std::string(pair.name.begin(), pair.name.begin() + 4) == "fail") {
      *reason = std::string(pair.value.begin(), pair.value.end());
      return true;
    }
  }
  return false;
}

}  // namespace

bool ReadKemuStream(std::span<const uint8_t> bytes, KemuReadStream* pStream, std::string* pWhy) {
  KemuReadStream stream;
  CCursor in(bytes, 0);
  std::string magic;
  uint32_t headerLength = 0;
  if (!in.Text(4, &magic) || magic != "KEMU") {
    *pWhy = "no KEMU magic";
    return false;
  }
  if (!in.U32(&headerLength) || !in.Has(headerLength) || headerLength < 4) {
    *pWhy = "the stream header runs past the data";
    return false;
  }
  stream.headerCopy.assign(bytes.begin(), bytes.begin() + 8 + headerLength);
  CCursor header(bytes, 8);
  header.U32(&stream.version);
  in.Skip(headerLength);

  for (;;) {
    KemuReadFrame frame;
    frame.offset = in.At();
    uint32_t length = 0;
    if (!in.Has(1)) {
      stream.end = KemuStreamEnd::EndOfData;
      break;
    }
    if (!in.U32(&length)) {
      stream.end = KemuStreamEnd::Truncated;
      break;
    }
    if (length == 0) {
      stream.end = KemuStreamEnd::ZeroHeader;
      break;
    }
    CCursor h(bytes, in.At());
    uint32_t payloadLength = 0;
    bool ok = in.Has(length) && h.U8(&frame.flag) && h.Text(4, &frame.type) && h.Text(4, &frame.format) &&
              h.U32(&frame.sequence) && h.Skip(24);
    if (ok && stream.version >= 2) ok = ReadPairs(h, &frame.pairs);
    ok = ok && h.U32(&payloadLength);
    if (ok && (frame.type == "vide" || frame.type == "audi")) {
      uint32_t first = 0, second = 0;
      ok = h.U32(&first) && h.U32(&second);
      if (frame.type == "vide") frame.timecode = second;
    }
    ok = ok && h.At() <= in.At() + length;
    if (!ok || !in.Skip(length) || !in.Take(payloadLength, &frame.payload)) {
      stream.end = KemuStreamEnd::Truncated;
      break;
    }
    frame.size = in.At() - frame.offset;
    const bool fail = IsFailRecord(frame, &stream.failReason);
    stream.frames.push_back(std::move(frame));
    if (fail) {
      stream.end = KemuStreamEnd::FailRecord;
      stream.endOffset = in.At();
      *pStream = std::move(stream);
      return true;
    }
  }
  stream.endOffset = stream.frames.empty() ? stream.headerCopy.size()
                                           : stream.frames.back().offset + stream.frames.back().size;
  *pStream = std::move(stream);
  return true;
}

Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zarn::test
