// libFuzzer target for the KEMU stream header and frame header parsers. The input is walked as a whole
// stream, then parsed once more as a lone stream header and as a lone frame header of each version.
// Every frame header that parses must write back as the very bytes it was read from. The stream is walked
// a second time as the reader walks it, reading on after damage, over an exact copy of the input.
#include "CaptureErrors.h"
#include "KEMUFormat.h"
#include "KEMUFrameWalker.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

DWORD ReadWord(const uint8_t* p) {
  return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3];
}

void CheckWritesBack(const CKEMUFrameHeader& frame, const uint8_t* pHeader, DWORD cbHeader) {
  const DWORD length = frame.HeaderLength();
  if (length == 0 || length > cbHeader) std::abort();
  std::vector<BYTE> written(length + 4);
  if (frame.Write(written.data(), DWORD(written.size())) != length + 4) std::abort();
  if (ReadWord(written.data()) != length) std::abort();
  if (std::memcmp(written.data() + 4, pHeader, length) != 0) std::abort();
}

void ParseFrame(CKEMUFrameHeader& frame, const uint8_t* p, DWORD cb) {
  DWORD payloadLength = 0;
  if (FAILED(frame.Parse(p, cb, &payloadLength))) {
    if (payloadLength != 0 || !frame.m_pairs.empty()) std::abort();
    return;
  }
  if (payloadLength != frame.m_payloadLength) std::abort();
  CheckWritesBack(frame, p, cb);
  HRESULT code;
  if (KEMUFailRecord::Find(frame, &code)) CaptureErrorText(code);
}

void WalkStream(const uint8_t* data, size_t size) {
  if (size < 8 || ReadWord(data) != KEMU_MAGIC) return;
  const DWORD headerLength = ReadWord(data + 4);
  if (headerLength > size - 8) return;
  // An exact copy, so that a read past the stream header lands outside the allocation.
  std::vector<BYTE> streamHeader(data + 8, data + 8 + headerLength);
  CKEMUHeader header;
  if (FAILED(header.ParseStreamHeader(streamHeader.data(), headerLength))) return;
  size_t at = 8 + size_t(headerLength);
  while (size - at >= 4) {
    const DWORD length = ReadWord(data + at);
    if (length == 0 || length > size - at - 4) return;
    std::vector<BYTE> frameHeader(data + at + 4, data + at + 4 + length);
    ParseFrame(header.m_frameHeader, frameHeader.data(), length);
    if (header.m_frameHeader.m_payloadLength > size - at - 4 - length) return;
    at += 4 + size_t(length) + header.m_frameHeader.m_payloadLength;
    if (KEMUFailRecord::Find(header.m_frameHeader, nullptr)) return;
  }
}

// The input as a finished stream: everything is there at once.
class CMemoryWindow : public IKEMUStreamWindow {
 public:
  CMemoryWindow(const BYTE* p, size_t size, size_t start) : m_p(p), m_size(size), m_at(start) {}
  const BYTE* PeekStream(size_t, size_t* pAvailable) override {
    *pAvailable = m_size - m_at;
    return m_p + m_at;
  }
  void ConsumeStream(size_t n) override {
    if (n > m_size - m_at) std::abort();
    m_at += n;
  }
  ULONGLONG StreamPosition() const override { return m_at; }
  bool StreamMayGrow() override { return false; }
  bool StreamStopped() override { return false; }

 private:
  const BYTE* m_p;
  size_t m_size;
  size_t m_at;
};

void WalkStreamReadingOn(const uint8_t* data, size_t size) {
  if (size < 8 || ReadWord(data) != KEMU_MAGIC) return;
  const DWORD headerLength = ReadWord(data + 4);
  if (headerLength > size - 8) return;
  CKEMUHeader header;
  if (FAILED(header.ParseStreamHeader(data + 8, headerLength))) return;
  const std::vector<BYTE> stream(data, data + size);
  CMemoryWindow window(stream.data(), stream.size(), 8 + size_t(headerLength));
  CKEMUFrameWalker walker(window, header.m_frameHeader, KEMUWalkerTracks::Of(header));
  // Every frame lost at a damaged place took at least its header's bytes there.
  const ULONGLONG pairCount = header.m_version >= KEMU_VERSION_TRACK_PAIRS ? 4 : 0;
  const ULONGLONG leastFrame = 4 + KEMU_FRAME_FIXED_SIZE + 4 + pairCount + 8;
  ULONGLONG last = 0;
  LONGLONG lost = 0;
  const BYTE* payload = nullptr;
  while (walker.Next(&payload)) {
    const CKEMUFrameHeader& frame = header.m_frameHeader;
    const ULONGLONG at = ULONGLONG(payload - stream.data());
    if (at < last || at + frame.m_payloadLength > size) std::abort();
    last = at + frame.m_payloadLength;
    // Lost video frames are told only before a video frame, by sequence numbers that go up.
    const LONG lostBefore = walker.LostVideoFrames();
    if (lostBefore < 0 || (lostBefore > 0 && !frame.IsVideo())) std::abort();
    // Lost audio frames are told only before an audio frame, each as silence no longer than a payload can be.
    for (LONG i = 0; i < walker.LostAudioFrames(); ++i)
      if (!frame.IsAudio() || walker.LostAudioFrameBytes(i) > KEMU_MAX_FRAME_PAYLOAD) std::abort();
    lost += lostBefore;
    if (lost != walker.Report().skippedVideoFrames) std::abort();
    if (KEMUFailRecord::Find(frame, nullptr)) return;
  }
  const KEMUReadReport& report = walker.Report();
  if (lost != report.skippedVideoFrames) std::abort();
  // No more frames were lost than the skipped bytes hold, one cut short at each damaged place aside.
  const ULONGLONG mostLost = report.skippedBytes / leastFrame + ULONGLONG(report.damagedPlaces);
  if (ULONGLONG(report.skippedVideoFrames) > mostLost || ULONGLONG(report.skippedAudioFrames) > mostLost)
    std::abort();
  if (report.skippedBytes > size || report.firstDamage > size) std::abort();
  if (report.end != KEMUReadEnd::Whole && (report.endFrame > report.dataEnd || report.dataEnd != size)) std::abort();
  // An ended walk stays ended.
  if (walker.Next(&payload)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  WalkStream(data, size);
  WalkStreamReadingOn(data, size);

  CKEMUHeader header;
  header.ParseStreamHeader(data, DWORD(size));
  for (DWORD version = 1; version <= 3; ++version) {
    CKEMUFrameHeader frame;
    frame.m_streamVersion = version;
    ParseFrame(frame, data, DWORD(size));
  }
  return 0;
}
