// What the reader tests share: an owner that records error reports and hands out a feed, and a reader of
// everything a KEMU reader delivers, on two threads as the video and audio pins do.
#pragma once

#include "KEMUFileReader.h"

#include "testsupport/KemuStreamBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A test program built beside the test that runs.
inline std::string TestProgram(const char* name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// Writes the stream into a new file of the folder ("stream<n>.kemu", n counting up from *pCount); its path.
inline std::string WriteStreamFile(const std::filesystem::path& folder, int* pCount, const zarn::test::Bytes& bytes) {
  const std::string path = (folder / ("stream" + std::to_string((*pCount)++) + ".kemu")).string();
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  return path;
}

struct ReportedError {
  std::string text;
  HRESULT hr;
  bool operator==(const ReportedError&) const = default;
};

class CTestOwner : public IKEMUFileReaderOwner {
 public:
  HRESULT ReportError(LPCWSTR text, HRESULT hr) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_errors.push_back({win32::WideToUtf8(text), hr});
    return S_OK;
  }
  KEMUSharedMemoryFeed GetSharedMemoryFeed() override { return m_feed; }

  std::vector<ReportedError> Errors() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_errors;
  }

  KEMUSharedMemoryFeed m_feed;

 private:
  std::mutex m_lock;
  std::vector<ReportedError> m_errors;
};

struct VideoFrameOut {
  zarn::test::Bytes data;
  DWORD size = 0;
  DWORD timecode = 0;
  KEMUFrameMetadata metadata;
};

struct StreamOut {
  std::vector<VideoFrameOut> video;
  std::vector<zarn::test::Bytes> audio;   // one media sample each
  zarn::test::Bytes AllAudio() const {
    zarn::test::Bytes all;
    for (const auto& sample : audio) all.insert(all.end(), sample.begin(), sample.end());
    return all;
  }
};

// Takes every frame and media sample until both ends; checks that an ended side stays ended.
inline StreamOut ReadAll(CKEMUFileReader& reader, DWORD videoBuffer = 12 << 20, DWORD audioBuffer = 1 << 20) {
  StreamOut out;
  std::thread video([&] {
    std::vector<BYTE> buffer(videoBuffer);
    for (;;) {
      VideoFrameOut frame;
      if (!reader.GetNextMediaSample(buffer.data(), videoBuffer, &frame.size, &frame.timecode, &frame.metadata))
        break;
      frame.data.assign(buffer.begin(), buffer.begin() + std::min(frame.size, videoBuffer));
      out.video.push_back(std::move(frame));
    }
    DWORD size = 0, timecode = 0;
    EXPECT_FALSE(reader.GetNextMediaSample(buffer.data(), videoBuffer, &size, &timecode, nullptr));
  });
  std::thread audio([&] {
    std::vector<BYTE> buffer(audioBuffer);
    DWORD size = 0;
    while (reader.GetNextAudioSample(buffer.data(), audioBuffer, &size))
      out.audio.emplace_back(buffer.begin(), buffer.begin() + size);
    EXPECT_FALSE(reader.GetNextAudioSample(buffer.data(), audioBuffer, &size));
  });
  video.join();
  audio.join();
  return out;
}

inline zarn::test::Bytes Pattern(size_t size, unsigned seed = 1) {
  zarn::test::Bytes bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = (uint8_t)(state >> 24);
  }
  return bytes;
}

// Shortens the reader's waits for one test and puts the defaults back afterwards.
class CShortReaderLimits {
 public:
  explicit CShortReaderLimits(DWORD firstFrameWaitMs = 5000, DWORD queueRoomWaitMs = 20)
      : m_saved(KEMUReaderDefaultLimits()) {
    KEMUReaderDefaultLimits().firstFrameWaitMs = firstFrameWaitMs;
    KEMUReaderDefaultLimits().queueRoomWaitMs = queueRoomWaitMs;
  }
  ~CShortReaderLimits() { KEMUReaderDefaultLimits() = m_saved; }

 private:
  KEMUReaderLimits m_saved;
};
