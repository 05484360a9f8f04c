#include "VancPayload.h"

#include "TraceWatch.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<BYTE>;

Bytes Be32(DWORD v) { return {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}; }
Bytes Le32(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One line with the values 21 and 1 and one 3-byte packet: 12 + 12 + 4 + 3 bytes.
const Bytes kOneLineSwizzled =
    Cat({Be32(1), Be32(31), Be32(1), Be32(21), Be32(1), Be32(1), Be32(3), {0xAA, 0xBB, 0xCC}});
const Bytes kOneLineNative =
    Cat({Le32(2), Le32(31), Le32(1), Le32(21), Le32(1), Le32(1), Le32(3), {0xAA, 0xBB, 0xCC}});

// Loads go through a heap copy of the exact size, so that the sanitizers see any read past the buffer.
HRESULT LoadExact(CVancPayload* pPayload, const Bytes& bytes) {
  std::unique_ptr<BYTE[]> copy(new BYTE[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return pPayload->SetPayloadBuffer(copy.get(), DWORD(bytes.size()));
}

Bytes Serialised(const CVancPayload& payload, bool swizzled) {
  BYTE* p = nullptr;
  DWORD cb = 0;
  const HRESULT hr = swizzled ? payload.GetPayloadBufferSwizzled(&p, &cb) : payload.GetPayloadBuffer(&p, &cb);
  EXPECT_EQ(hr, S_OK);
  Bytes out(p, p + cb);
  delete[] p;
  return out;
}

std::string Joined(CTraceWatch& trace) {
  std::string text;
  for (const std::string& line : trace.Lines()) text += line;
  return text;
}

TEST(CVancPayload, NewPayloadIsEmptyVersionOne) {
  CVancPayload payload(7);
  EXPECT_EQ(payload.GetFrameRate(), 7);
  EXPECT_EQ(payload.GetVersion(), 1u);
  EXPECT_EQ(payload.GetTotalSize(), 12u);
  EXPECT_EQ(Serialised(payload, false), Cat({Be32(1), Be32(12), Be32(0)}));
}

TEST(CVancPayload, EmptyNativeComesOutSwizzled) {
  CVancPayload payload(4);
  ASSERT_EQ(LoadExact(&payload, {0x02, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0}), S_OK);
  EXPECT_EQ(payload.GetVersion(), 2u);
  EXPECT_EQ(payload.GetLineCount(), 0u);
  EXPECT_EQ(Serialised(payload, true), (Bytes{0, 0, 0, 0x01, 0, 0, 0, 0x0C, 0, 0, 0, 0}));
  // The plain form keeps the stored version, in big-endian order.
  EXPECT_EQ(Serialised(payload, false), (Bytes{0, 0, 0, 0x02, 0, 0, 0, 0x0C, 0, 0, 0, 0}));
}

TEST(CVancPayload, BothByteOrdersGiveTheGoldenSwizzledForm) {
  for (const Bytes* pInput : {&kOneLineNative, &kOneLineSwizzled}) {
    CVancPayload payload(4);
    ASSERT_EQ(LoadExact(&payload, *pInput), S_OK);
    EXPECT_EQ(payload.GetTotalSize(), 31u);
    EXPECT_EQ(payload.GetLineCount(), 1u);
    EXPECT_EQ(Serialised(payload, true), kOneLineSwizzled);
  }
}

TEST(CVancPayload, SwizzledVersionTwoIsStoredAsOne) {
  Bytes input = kOneLineSwizzled;
  input[3] = 2;
  CTraceWatch trace;
  CVancPayload payload(4);
  ASSERT_EQ(LoadExact(&payload, input), S_OK);
  EXPECT_EQ(payload.GetVersion(), 1u);
  EXPECT_EQ(Joined(trace), "CVancPayload::SetPayloadBufferSwizzled() : updating payload version 2 to 1\n");
  EXPECT_EQ(Serialised(payload, false), kOneLineSwizzled);
}

TEST(CVancPayload, SeveralLinesAndPacketsRoundTrip) {
  // A line without packets, an empty packet and lines of several packets.
  const Bytes input = Cat({Be32(1), Be32(12 + 12 + (12 + 4 + 4 + 2) + (12 + 4 + 5)), Be32(3),
                           Be32(9), Be32(0xFFFFFFFF), Be32(0),
                           Be32(10), Be32(2), Be32(2), Be32(0), Be32(2), {0x01, 0x02},
                           Be32(11), Be32(3), Be32(1), Be32(5), {1, 2, 3, 4, 5}});
  CVancPayload payload(4);
  ASSERT_EQ(LoadExact(&payload, input), S_OK);
  EXPECT_EQ(payload.GetLineCount(), 3u);
  EXPECT_EQ(Serialised(payload, true), input);
}

TEST(CVancPayload, RefusedBuffers) {
  Bytes nativeVersionOne = kOneLineNative;
  nativeVersionOne[0] = 1;
  Bytes nativeVersionThree = kOneLineNative;
  nativeVersionThree[0] = 3;
  const Bytes shortTotal = Cat({Be32(1), Be32(30), Be32(1), Be32(21), Be32(1), Be32(1), Be32(3), {1, 2, 3}});
  const Bytes longTotal = Cat({Le32(2), Le32(32), Le32(1), Le32(21), Le32(1), Le32(1), Le32(3), {1, 2, 3}});
  const struct {
    const char* what;
    Bytes buffer;
    DWORD versionAfter;   // a native buffer's version is taken over even when refused
  } cases[] = {
      {"native version 1", nativeVersionOne, 1},
      {"native version 3", nativeVersionThree, 3},
      {"swizzled total below the size", shortTotal, 1},
      {"native total above the size", longTotal, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CVancPayload payload(4);
    EXPECT_EQ(LoadExact(&payload, c.buffer), E_INVALIDARG);
    EXPECT_EQ(payload.GetVersion(), c.versionAfter);
    EXPECT_EQ(payload.GetLineCount(), 0u);
  }
}

// A header in either byte order followed by the given body; the total size says the buffer's size.
Bytes Payload(bool swizzled, DWORD lineCount, const Bytes& body) {
  auto word = swizzled ? Be32 : Le32;
  return Cat({word(swizzled ? 1 : 2), word(DWORD(12 + body.size())), word(lineCount), body});
}

TEST(CVancPayload, MalformedBuffersAreRefusedWithoutReadingPastThem) {
  for (bool swizzled : {true, false}) {
    auto word = swizzled ? Be32 : Le32;
    const struct {
      const char* what;
      Bytes buffer;
    } cases[] = {
        {"more lines than bytes", Payload(swizzled, 0xFFFFFFFF, {})},
        {"a second line missing", Payload(swizzled, 2, Cat({word(1), word(2), word(0)}))},
        {"line header cut short", Payload(swizzled, 1, Cat({word(1), word(2)}))},
        {"more packets than bytes", Payload(swizzled, 1, Cat({word(1), word(2), word(0x40000000)}))},
        {"packet size past the end", Payload(swizzled, 1, Cat({word(1), word(2), word(1), word(5), {1, 2, 3}}))},
        {"packet size that wraps", Payload(swizzled, 1, Cat({word(1), word(2), word(1), word(0xFFFFFFFF), {1}}))},
        {"packet size field cut short", Payload(swizzled, 1, Cat({word(1), word(2), word(1), {0, 0}}))},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (swizzled ? " (swizzled)" : " (native)"));
      CVancPayload payload(4);
      EXPECT_EQ(LoadExact(&payload, c.buffer), E_INVALIDARG);
    }
  }
  CVancPayload payload(4);
  for (DWORD size : {0u, 3u, 11u}) EXPECT_EQ(LoadExact(&payload, Bytes(size, 0)), E_INVALIDARG);
  EXPECT_EQ(payload.SetPayloadBuffer(nullptr, 12), E_POINTER);
  EXPECT_EQ(payload.SetPayloadBufferSwizzled(nullptr, 12), E_POINTER);
}

TEST(CVancPayload, TrailingBytesFailOnSerialising) {
  // Loading checks only the total against the size; bytes the lines leave over cannot be written back.
  const Bytes input = Payload(true, 1, Cat({Be32(21), Be32(1), Be32(0), {0xEE, 0xEE}}));
  CVancPayload payload(4);
  ASSERT_EQ(LoadExact(&payload, input), S_OK);
  BYTE* p = reinterpret_cast<BYTE*>(&payload);
  DWORD cb = 77;
  EXPECT_EQ(payload.GetPayloadBufferSwizzled(&p, &cb), E_INVALIDARG);
  EXPECT_EQ(p, reinterpret_cast<BYTE*>(&payload));
  EXPECT_EQ(cb, 77u);
  EXPECT_EQ(payload.GetPayloadBuffer(nullptr, &cb), E_POINTER);
  EXPECT_EQ(payload.GetPayloadBuffer(&p, nullptr), E_POINTER);
}

TEST(CVancPayload, FailedLoadKeepsTheLines) {
  CVancPayload payload(4);
  ASSERT_EQ(LoadExact(&payload, kOneLineSwizzled), S_OK);
  Bytes cut = Payload(true, 1, Cat({Be32(1), Be32(2)}));
  EXPECT_EQ(LoadExact(&payload, cut), E_INVALIDARG);
  EXPECT_EQ(Serialised(payload, true), kOneLineSwizzled);
}

TEST(CVancPayload, FrameRateCodes) {
  const struct {
    double rate;
    int code;
    bool traced;
  } cases[] = {
      {23.976, 1, false}, {24.0, 2, false},  {25.0, 3, false},     {29.97, 4, false},
      {30.0, 5, false},   {50.0, 6, false},  {59.94, 7, false},    {60.0, 8, false},
      {48.0, 4, true},    {-25.0, 4, true},  {std::nan(""), 4, true}, {1e300, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    CTraceWatch trace;
    EXPECT_EQ(CVancPayload::GetFrameRateCode(c.rate), c.code);
    EXPECT_EQ(!Joined(trace).empty(), c.traced);
  }
  CTraceWatch trace;
  CVancPayload::GetFrameRateCode(48.0);
  EXPECT_EQ(Joined(trace), "CVancPayload::GetFrameRateCode() : Unkown frame rate 48.000000\n");
}

}  // namespace
