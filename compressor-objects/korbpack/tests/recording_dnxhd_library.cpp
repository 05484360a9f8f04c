#include "recording_dnxhd_library.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

class CRecordingCodec final : public DNxHDCodecObject {
 public:
  explicit CRecordingCodec(int number) : m_number(number) {}

  int32_t GetVersion(int32_t* major, int32_t* minor, int32_t* patch, int32_t* build, int32_t* osBits,
                     const char** release) override {
    *major = 2;
    *minor = 3;
    *patch = 4;
    *build = 5;
    *osBits = 32;
    *release = "Test";
    return Answer("GetVersion", "");
  }
  int32_t EncodeFrame(const void* input, void* output, int32_t inputSize, int32_t outputCapacity,
                      int32_t* written) override {
    RecordingDNxHDLibrary& library = RecordingDNxHDLibrary::Get();
    const auto* picture = static_cast<const BYTE*>(input);
    const int frame = picture[0] | picture[1] << 8;
    if (library.holdFirstFrame && frame == 1) WaitForSingleObject(library.secondEncoded, 10000);
    {
      std::lock_guard<std::mutex> guard(library.lock);
      library.encoded.push_back(frame);
      if (library.failingFrames.count(frame)) return DNXHD_ERROR_CODEC;
    }
    const int32_t size = std::min(library.frameBytes, outputCapacity);
    std::memset(output, 0, static_cast<size_t>(size));
    std::memcpy(output, input, static_cast<size_t>(std::min(size, inputSize)));
    *written = size;
    if (frame == 2) SetEvent(library.secondEncoded);
    return DNXHD_OK;
  }
  int32_t DecodeFrame(const void*, void*, int32_t, int32_t) override { return DNXHD_ERROR_CODEC; }
  int32_t SetCompressionId(int32_t id) override {
    m_id = id;
    return Answer("SetCompressionId", std::to_string(id));
  }
  int32_t SetParameterBlock(const void* block, int32_t kind) override {
    const auto* values = static_cast<const int32_t*>(block);
    {
      std::lock_guard<std::mutex> guard(RecordingDNxHDLibrary::Get().lock);
      RecordingDNxHDLibrary::Get().blocks.emplace_back(values, values + 13);
    }
    return Answer("SetParameterBlock", std::to_string(kind));
  }
  int32_t SetDecodeStride(int32_t bytes) override { return Answer("SetDecodeStride", std::to_string(bytes)); }
  int32_t SetEncodeStride(int32_t bytes) override { return Answer("SetEncodeStride", std::to_string(bytes)); }
  int32_t SetDecodeThreads(int32_t threads) override { return Answer("SetDecodeThreads", std::to_string(threads)); }
  int32_t SetEncodeThreads(int32_t threads) override { return Answer("SetEncodeThreads", std::to_string(threads)); }
  int32_t GetMaxCompressedBufferSize() override { return m_id ? RecordingDNxHDLibrary::Get().frameBytes : 0; }

  int Number() const { return m_number; }

 private:
  int32_t Answer(const std::string& method, const std::string& arguments) {
    RecordingDNxHDLibrary& library = RecordingDNxHDLibrary::Get();
    library.Record(method + " " + std::to_string(m_number) + (arguments.empty() ? "" : " " + arguments));
    std::lock_guard<std::mutex> guard(library.lock);
    return library.refuse == method ? DNXHD_ERROR_ARGUMENT : DNXHD_OK;
  }

  const int m_number;
  int32_t m_id = 0;
};

}  // namespace

RecordingDNxHDLibrary& RecordingDNxHDLibrary::Get() {
  static RecordingDNxHDLibrary library;
  return library;
}

void RecordingDNxHDLibrary::Reset() {
  std::lock_guard<std::mutex> guard(lock);
  calls.clear();
  blocks.clear();
  encoded.clear();
  created = live = 0;
  createFails = false;
  refuse.clear();
  failingFrames.clear();
  holdFirstFrame = false;
  frameBytes = 4096;
  ResetEvent(secondEncoded);
}

std::vector<std::string> RecordingDNxHDLibrary::Calls() {
  std::lock_guard<std::mutex> guard(lock);
  return calls;
}

void RecordingDNxHDLibrary::Record(const std::string& call) {
  std::lock_guard<std::mutex> guard(lock);
  calls.push_back(call);
}

std::vector<int> RecordingDNxHDLibrary::Encoded() {
  std::lock_guard<std::mutex> guard(lock);
  return encoded;
}

int32_t InitializeAvidOptimizedDNxHDCodec() {
  RecordingDNxHDLibrary::Get().Record("Initialize");
  return DNXHD_OK;
}

int32_t FinalAvidOptimizedDNxHDCleanUp() {
  RecordingDNxHDLibrary::Get().Record("Final");
  return DNXHD_OK;
}

DNxHDCodecObject* CreateAvidOptimizedDNxHDCodec() {
  RecordingDNxHDLibrary& library = RecordingDNxHDLibrary::Get();
  int number = 0;
  {
    std::lock_guard<std::mutex> guard(library.lock);
    if (library.createFails) {
      library.calls.push_back("Create failed");
      return nullptr;
    }
    number = ++library.created;
    ++library.live;
  }
  library.Record("Create " + std::to_string(number));
  return new CRecordingCodec(number);
}

int32_t DeleteAvidOptimizedDNxHDCodec(DNxHDCodecObject* codec) {
  RecordingDNxHDLibrary& library = RecordingDNxHDLibrary::Get();
  auto* recording = static_cast<CRecordingCodec*>(codec);
  library.Record("Delete " + std::to_string(recording->Number()));
  {
    std::lock_guard<std::mutex> guard(library.lock);
    --library.live;
  }
  delete codec;
  return DNXHD_OK;
}
