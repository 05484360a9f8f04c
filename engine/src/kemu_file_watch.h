// Follows a KEMU file while its writer appends to it: the whole video frames and the bytes of whole frames so far.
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
  // The timecode word of the last video frame so far (0: none), and the video track's frames per second (0
  // before the stream header, or without a video track).
  uint32_t LastTimecode() const { return m_lastTimecode; }
  double FrameRate() const { return m_frameRate; }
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
  // The frame whose payload is being passed: it counts once the payload is there.
  struct PendingFrame {
    bool video = false;
    uint32_t timecode = 0;
    uint64_t bytes = 0;
  } m_frame;
  void CountFrame();
  uint64_t m_videoFrames = 0;
  uint32_t m_lastTimecode = 0;
  double m_frameRate = 0;
  uint64_t m_frameBytes = 0;
  std::string m_failReason;
};

}  // namespace engine
