// Follows a KEMU file while its writer appends to it: the video frames and the bytes of whole frames so far.
// It reads only what has arrived, and stops at the padding behind the last frame or at a fail record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class CKemuFileWatch {
 public:
  explicit CKemuFileWatch(std::string path) : m_path(std::move(path)) {}

  // Reads what was appended since the last call.
  void Update();

  uint64_t VideoFrames() const { return m_videoFrames; }
  uint64_t FrameBytes() const { return m_frameBytes; }
  // The fail record's reason ("disk", "cnct"), empty when there is none.
  const std::string& FailReason() const { return m_failReason; }
  // Whether the frames ended at the padding a finished recording has behind its last frame.
  bool Complete() const { return m_complete; }

 private:
  const std::string m_path;
  std::vector<uint8_t> m_pending;   // read but not yet a whole header or frame
  uint64_t m_offset = 0;            // of the file, read so far
  bool m_headerDone = false;
  uint32_t m_version = 2;
  bool m_ended = false;
  bool m_complete = false;
  uint64_t m_skip = 0;              // payload bytes still to pass
  uint64_t m_videoFrames = 0;
  uint64_t m_frameBytes = 0;
  std::string m_failReason;
};

}  // namespace engine
