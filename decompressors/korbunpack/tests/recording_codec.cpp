/*
 * A fake DNxHD codec library for tests. Its entry points and each codec object append lines to the
 * call log of the shared RecordingCodecLibrary singleton, and that object's fields steer their
 * answers. CreateAvidOptimizedDNxHDCodec counts attempts and fails when createFails is set or the
 * count reaches failingCreate. live tracks objects not yet deleted. A method named in refuse
 * answers DNXHD_ERROR_ARGUMENT. Decoded pixels come from pixel and the last stride set.
 */
#include "recording_codec.h"

#include <algorithm>

namespace {

class CRecordingCodec final : public DNxHDCodecObject {
 public:
  explicit CRecordingCodec(int number) : m_Number(number) {}

  int32_t GetVersion(int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, const char**) override { return DNXHD_OK; }
  int32_t EncodeFrame(const void*, void*, int32_t, int32_t, int32_t*) override { return DNXHD_ERROR_ARGUMENT; }
  int32_t DecodeFrame(const void* source, void* destination, int32_t sourceLength, int32_t pixelFormat) override {
    auto& lib = RecordingCodecLibrary::Get();
    Record("DecodeFrame", std::to_string(sourceLength) + " " + std::to_string(pixelFormat));
    if (!source || !destination) return DNXHD_ERROR_ARGUMENT;
    if (lib.decodeAnswer != DNXHD_OK) return lib.decodeAnswer;
    // The whole picture of the stride set, so that a short work buffer shows under the sanitizers.
    auto* out = static_cast<uint8_t*>(destination);
    // The height comes from the last SetCompressionId; before any such call it is 0 and nothing is
    // written.
    const size_t bytes = static_cast<size_t>(lib.lastStride) * m_Height;
    // Each byte is pixel[i % 4] plus i / 4, truncated to 8 bits: byte 5 is pixel[1] + 1.
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(lib.pixel[i % 4] + i / 4);
    return DNXHD_OK;
  }
  int32_t SetCompressionId(int32_t id) override {
    // IDs 1250 through 1252 give 720 lines, and every other ID gives 1080.
    m_Height = (id >= 1250 && id <= 1252) ? 720 : 1080;
    return Record("SetCompressionId", std::to_string(id));
  }
  int32_t SetParameterBlock(const void* block, int32_t kind) override {
    auto& lib = RecordingCodecLibrary::Get();
    const auto* values = static_cast<const int32_t*>(block);
    // Copies 14 int32 values, so the block must hold at least that many.
    lib.lastParams.assign(values, values + 14);
    return Record("SetParameterBlock", std::to_string(kind));
  }
  int32_t SetDecodeStride(int32_t bytes) override {
    RecordingCodecLibrary::Get().lastStride = bytes;
    return Record("SetDecodeStride", std::to_string(bytes));
  }
  int32_t SetEncodeStride(int32_t) override { return DNXHD_ERROR_ARGUMENT; }
  int32_t SetDecodeThreads(int32_t threads) override { return Record("SetDecodeThreads", std::to_string(threads)); }
  int32_t SetEncodeThreads(int32_t) override { return DNXHD_ERROR_ARGUMENT; }
  int32_t GetMaxCompressedBufferSize() override { return 0; }

  int Number() const { return m_Number; }

 private:
  int32_t Record(const std::string& method, const std::string& arguments) {
    auto& lib = RecordingCodecLibrary::Get();
    lib.calls.push_back(method + " " + std::to_string(m_Number) + " " + arguments);
    // The call is logged even when refused. Only the method named in refuse gets the error.
    return lib.refuse == method ? DNXHD_ERROR_ARGUMENT : DNXHD_OK;
  }

  int m_Number;
  int m_Height = 0;
};

}  // namespace

RecordingCodecLibrary& RecordingCodecLibrary::Get() {
  static RecordingCodecLibrary library;
  return library;
}

bool RecordingCodecLibrary::Called(const std::string& call) const {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

int32_t InitializeAvidOptimizedDNxHDCodec() {
  RecordingCodecLibrary::Get().calls.push_back("Initialize");
  return DNXHD_OK;
}

int32_t FinalAvidOptimizedDNxHDCleanUp() {
  RecordingCodecLibrary::Get().calls.push_back("FinalCleanUp");
  return DNXHD_OK;
}

DNxHDCodecObject* CreateAvidOptimizedDNxHDCodec() {
  auto& lib = RecordingCodecLibrary::Get();
  // creates counts every attempt, failed ones too, while created counts only successes. Setting
  // failingCreate = creates + 3 fails the third attempt from then on.
  if (lib.createFails || ++lib.creates == lib.failingCreate) {
    lib.calls.push_back("Create failed");
    return nullptr;
  }
  // Only a successful create counts as live; DeleteAvidOptimizedDNxHDCodec decrements the count.
  ++lib.live;
  lib.calls.push_back("Create " + std::to_string(++lib.created));
  return new CRecordingCodec(lib.created);
}

int32_t DeleteAvidOptimizedDNxHDCodec(DNxHDCodecObject* codec) {
  if (!codec) return DNXHD_ERROR_ARGUMENT;
  auto& lib = RecordingCodecLibrary::Get();
  --lib.live;
  // Every object this library hands out is a CRecordingCodec, so the cast reaches its number.
  lib.calls.push_back("Delete " + std::to_string(static_cast<CRecordingCodec*>(codec)->Number()));
  delete codec;
  return DNXHD_OK;
}
