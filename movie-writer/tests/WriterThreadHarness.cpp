#include "WriterThreadHarness.h"

#include "qt_movie_fixture.h"
#include "testsupport/ZarnProgram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace writertest {

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

WriterOutcome RunWriter(ReelscribeThreadParams params, const std::string& path, const WriterInput& input,
                        const std::function<void(CReelscribeThread&)>& configure) {
  WriterOutcome outcome;
  FCPSampleQueueLimits limits;
  limits.roomWaitMs = 20;
  CFCPSampleQueue queues(input.videoRing, input.audioRing, limits);
  const std::u16string target = Wide(path);
  params.targetPath = target.c_str();
  CReelscribeThread thread(params, &queues, &outcome.construction);
  if (FAILED(outcome.construction)) return outcome;
  if (configure) configure(thread);
  outcome.start = thread.StartThread();
  if (FAILED(outcome.start)) return outcome;

  const size_t frameBytes = static_cast<size_t>(params.channels) * static_cast<size_t>(params.bitsPerSample / 8);
  size_t audioSent = 0;
  const auto sendAudioUpTo = [&](size_t bytes) {
    bytes = std::min(bytes, input.pcm.size());
    while (input.audioRing && audioSent < bytes) {
      const size_t n = std::min(input.audioPushBytes, bytes - audioSent);
      queues.PushAudio(input.pcm.data() + audioSent, static_cast<LONG>(n));
      audioSent += n;
    }
  };
  for (size_t i = 0; i < input.frames.size(); ++i) {
    if (input.videoRing)
      queues.PushVideo(input.frames[i].data(), static_cast<LONG>(input.frames[i].size()));
    sendAudioUpTo(SourceSampleFrames(i + 1, params.frameRate) * frameBytes);
  }
  sendAudioUpTo(input.pcm.size());
  queues.EndOfStream();
  thread.WaitUntilFinished();
  outcome.result = thread.GetResult();
  outcome.errorText = thread.GetErrorText();
  outcome.videoSamples = thread.GetVideoSampleCount();
  return outcome;
}

Bytes Pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    bytes[i] = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

Bytes PcmPattern(size_t frames, int channels, int bytesPerSample, uint32_t seed) {
  return Pattern(frames * static_cast<size_t>(channels * bytesPerSample), seed);
}

Bytes Channel(const Bytes& pcm, int channels, int bytesPerSample, int channel) {
  Bytes out;
  const size_t frameBytes = static_cast<size_t>(channels * bytesPerSample);
  for (size_t at = static_cast<size_t>(channel * bytesPerSample); at + static_cast<size_t>(bytesPerSample) <= pcm.size();
       at += frameBytes)
    out.insert(out.end(), pcm.begin() + static_cast<std::ptrdiff_t>(at),
               pcm.begin() + static_cast<std::ptrdiff_t>(at) + bytesPerSample);
  return out;
}

std::string ProbedStream::operator[](const std::string& key) const {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

ProbedMovie ProbeMovie(const std::string& path, bool withPackets) {
  const std::string output = zarn::test::RunCommand("ffprobe -v quiet -show_streams " +
                                                        std::string(withPackets ? "-show_packets " : "") +
                                                        "-show_format -of flat '" + path + "'",
                                                    true)
                                 .output;
  std::map<int, ProbedStream> streams;
  std::map<int, std::map<std::string, std::string>> packets;
  ProbedMovie movie;
  for (const std::string& line : Lines(output)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    const std::string key = line.substr(0, eq);
    // streams.stream.N.field, packets.packet.N.field, format.field
    if (key.rfind("format.", 0) == 0) {
      movie.format[key.substr(7)] = value;
      continue;
    }
    const bool stream = key.rfind("streams.stream.", 0) == 0, packet = key.rfind("packets.packet.", 0) == 0;
    if (!stream && !packet) continue;
    const size_t numberAt = 15, dot = key.find('.', numberAt);
    if (dot == std::string::npos) continue;
    const int index = std::stoi(key.substr(numberAt, dot - numberAt));
    (stream ? streams[index].fields : packets[index])[key.substr(dot + 1)] = value;
  }
  for (auto& [index, fields] : packets) {
    const auto number = [&fields](const char* key) {
      const auto it = fields.find(key);
      return it == fields.end() || it->second == "N/A" ? int64_t{0} : std::stoll(it->second);
    };
    Packet p;
    p.pts = number("pts");
    p.dts = number("dts");
    p.duration = number("duration");
    p.size = number("size");
    p.pos = number("pos");
    p.key = fields["flags"].find('K') != std::string::npos;
    const int stream = static_cast<int>(number("stream_index"));
    if (streams.count(stream)) streams[stream].packets.push_back(p);
  }
  for (auto& [index, s] : streams) {
    std::sort(s.packets.begin(), s.packets.end(), [](const Packet& a, const Packet& b) { return a.pos < b.pos; });
    const std::string type = s["codec_type"];
    (type == "video" ? movie.video : type == "audio" ? movie.audio : movie.data).push_back(std::move(s));
  }
  return movie;
}

ExtractedMovie ExtractMovie(const std::string& path, bool video, size_t audioStreams, const std::string& audioFormat) {
  std::string command = "ffmpeg -nostdin -v error -y -i '" + path + "'";
  const std::string md5s = path + ".framemd5";
  if (video) command += " -map 0:v:0 -c copy -f framemd5 '" + md5s + "'";
  for (size_t a = 0; a < audioStreams; ++a)
    command += " -map 0:a:" + std::to_string(a) + " -c:a pcm_" + audioFormat + " -f " + audioFormat + " '" + path +
               ".a" + std::to_string(a) + "'";
  zarn::test::RunCommand(command, true);
  ExtractedMovie extracted;
  const auto readFile = [](const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(name.c_str());
    return bytes;
  };
  if (video) {
    const Bytes text = readFile(md5s);
    for (const std::string& line : Lines(std::string(text.begin(), text.end()))) {
      if (line.empty() || line[0] == '#') continue;
      const size_t comma = line.rfind(',');
      if (comma == std::string::npos) continue;
      size_t start = comma + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      extracted.videoMd5s.push_back(line.substr(start));
    }
  }
  for (size_t a = 0; a < audioStreams; ++a) extracted.audio.push_back(readFile(path + ".a" + std::to_string(a)));
  return extracted;
}

std::string Md5(const Bytes& bytes) { return qttest::Md5Hex(bytes); }

int64_t BytesBetween(const std::vector<Packet>& packets, int64_t from, int64_t to) {
  int64_t bytes = 0;
  for (const Packet& p : packets)
    if (p.pos >= from && p.pos < to) bytes += p.size;
  return bytes;
}

size_t SourceSampleFrames(size_t frames, double frameRate) {
  return static_cast<size_t>(std::llround(static_cast<double>(frames) * 48000.0 / frameRate));
}

}  // namespace writertest
