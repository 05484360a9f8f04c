// AAC LC over libavcodec's AAC encoder: frames of 1024 planar float samples in, packets out, drained at the
// end; and the AudioSpecificConfig that describes such a stream.
#pragma once

#include "libav/av_codec.h"

#include <cstdint>
#include <deque>
#include <vector>

constexpr int kAacFrameSamples = 1024;
// The largest AAC LC packet: 6144 bits per channel.
constexpr uint32_t kAacMaxPacketBytesPerChannel = 768;

// The sampling-frequency index of ISO/IEC 14496-3, or -1 for a rate AAC does not have.
int AacFrequencyIndex(uint32_t sampleRate);
// Object type 2 (LC), the frequency index and the channel configuration: two bytes.
std::vector<uint8_t> AacSpecificConfig(uint32_t sampleRate, int channels);

class CAacEncoder {
 public:
  // 0 or a negative AVERROR.
  int Open(uint32_t sampleRate, int channels, int64_t bitRate);
  bool IsOpen() const { return m_context != nullptr; }
  // Encodes `frames` samples per channel (a whole frame, or fewer for the last); the packets that come out
  // join Packets().
  int Encode(const float* const* planes, int frames);
  // Ends the stream: every packet still held joins Packets().
  int Drain();
  std::deque<std::vector<uint8_t>>& Packets() { return m_packets; }
  // The sample frames of silence the encoder puts before the first input sample.
  int Priming() const { return m_context ? m_context->initial_padding : 0; }

 private:
  int Collect();

  AvContextPtr m_context;
  AvFramePtr m_frame;
  AvPacketPtr m_packet;
  int64_t m_nextPts = 0;
  std::deque<std::vector<uint8_t>> m_packets;
};
