// Drives the movie writer thread as the writer does (sample queues fed by producers, end markers, the wait for
// the run's end) and reads what it wrote with ffprobe and ffmpeg.
#pragma once

#include "ReelscribeThread.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace writertest {

using Bytes = std::vector<uint8_t>;

struct WriterInput {
  std::vector<Bytes> frames;         // what the compressor delivers, in order
  Bytes pcm;                         // interleaved little-endian PCM, as the audio pin delivers it
  size_t audioPushBytes = 3001;      // the audio arrives in buffers of at most this many bytes
  bool videoRing = true;             // the queue has a video ring
  bool audioRing = true;
};

struct WriterOutcome {
  HRESULT construction = E_FAIL;
  HRESULT start = E_FAIL;
  HRESULT result = E_FAIL;
  std::string errorText;
  LONG videoSamples = 0;
};

// Constructs the thread for the path, lets configure set its options, starts it, feeds the queues from one
// producer in time order (each frame, then the audio up to the next frame's time), posts the end markers and
// waits for the run to end.
WriterOutcome RunWriter(ReelscribeThreadParams params, const std::string& path, const WriterInput& input,
                        const std::function<void(CReelscribeThread&)>& configure = {});

// Interleaved 16-bit little-endian PCM: channel c of frame i is a distinct pattern.
Bytes PcmPattern(size_t frames, int channels, int bytesPerSample, uint32_t seed);
// The channel's samples, bytesPerSample each, from interleaved PCM.
Bytes Channel(const Bytes& pcm, int channels, int bytesPerSample, int channel);
// Distinct bytes of the size.
Bytes Pattern(size_t size, uint32_t seed);

struct Packet {
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
  int64_t size = 0;
  int64_t pos = 0;
  bool key = false;
};

// One stream as ffprobe reads it: its entries ("codec_tag_string", "time_base", "tags.timecode",
// "disposition.default", ...; strings without their quotes) and its packets in file order.
struct ProbedStream {
  std::map<std::string, std::string> fields;
  std::vector<Packet> packets;
  // The entry, or "" when ffprobe gave none.
  std::string operator[](const std::string& key) const;
};

// Every stream of the movie by kind, in ffprobe's order, from one ffprobe run.
struct ProbedMovie {
  std::vector<ProbedStream> video;
  std::vector<ProbedStream> audio;
  std::vector<ProbedStream> data;
  std::map<std::string, std::string> format;
};
// Without packets the streams' packet lists stay empty (long movies probe faster).
ProbedMovie ProbeMovie(const std::string& path, bool packets = true);

// From one ffmpeg run: the MD5 of each packet of the first video stream (-c copy -f framemd5), and each audio
// stream decoded into raw samples of audioFormat ("s16le", "s24le").
struct ExtractedMovie {
  std::vector<std::string> videoMd5s;
  std::vector<Bytes> audio;
};
ExtractedMovie ExtractMovie(const std::string& path, bool video, size_t audioStreams,
                            const std::string& audioFormat = "s16le");
std::string Md5(const Bytes& bytes);

// The sum of the sizes of the packets that lie in [from, to) of the file.
int64_t BytesBetween(const std::vector<Packet>& packets, int64_t from, int64_t to);

// The interleaved PCM a source of the rate delivers for frames video frames: the frames' duration at 48 kHz.
size_t SourceSampleFrames(size_t frames, double frameRate);

}  // namespace writertest
