// Drives the movie layer as the movie writer does, and reads what it wrote with ffprobe and ffmpeg.
#pragma once

#include "quicktime/quicktime.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qttest {

using Bytes = std::vector<uint8_t>;

// Owns a handle of T (a description, a data reference).
template <class T = char>
class CHandle {
 public:
  CHandle() = default;
  explicit CHandle(Handle h) : m_h(h) {}
  ~CHandle() { DisposeHandle(m_h); }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  CHandle(CHandle&& other) noexcept : m_h(other.m_h) { other.m_h = nullptr; }
  T** get() const { return reinterpret_cast<T**>(m_h); }
  Handle raw() const { return m_h; }
  Handle* out() { return &m_h; }
  T* operator->() const { return *get(); }
  explicit operator bool() const { return m_h != nullptr; }

 private:
  Handle m_h = nullptr;
};

// An image description as the writer builds one: 86 bytes, vendor 'OMBR', then the given extension atoms.
CHandle<ImageDescription> MakeImageDescription(CodecType type, int16_t width, int16_t height, const char* name,
                                               int16_t depth, const Bytes& extensions = {});
// A linear-PCM sound description of version 1, as the writer makes its PCM tracks' one.
CHandle<SoundDescription> MakePcmDescription(double sampleRate, int bitsPerSample, int channels, bool bigEndian);

// A movie written chunk by chunk the writer's way: the file header (48 bytes, 'mdat' open) padded to the
// alignment, then per chunk each sound track's bytes and the video frames, each at an aligned offset, sample
// references for the sound and a mutable sample table for the video, and at the end the movie resource
// through the data handler.
class CMovieWriterDriver {
 public:
  CMovieWriterDriver(std::string path, uint32_t alignment);
  ~CMovieWriterDriver();
  CMovieWriterDriver(const CMovieWriterDriver&) = delete;
  CMovieWriterDriver& operator=(const CMovieWriterDriver&) = delete;

  OSErr Create();
  OSErr AddVideoTrack(ImageDescriptionHandle description, TimeScale timeScale, Fixed width, Fixed height);
  OSErr AddSoundTrack(SoundDescriptionHandle description, TimeScale sampleRate);

  struct AudioEntry {
    Bytes bytes;
    uint32_t frames;   // sample frames, or 1 per AAC packet
  };
  struct VideoFrame {
    Bytes bytes;
    MediaSampleFlags flags = 0;
  };
  // One chunk; audio[i] is the entries of sound track i.
  OSErr WriteChunk(const std::vector<std::vector<AudioEntry>>& audio, const std::vector<VideoFrame>& video);
  // Where the next chunk goes (the alignment still applies); sparse files reach past 4 GB this way.
  void SetNextOffset(uint64_t offset) { m_nextOffset = offset; }
  // Ends the edits, sets the movie time scale, inserts each media whole, sets the sound tracks' layouts
  // (stereo for 2 channels, else mono) and enable flags, flushes and adds the movie resource.
  OSErr Finish(TimeScale movieTimeScale, const std::vector<bool>& soundEnabled = {});

  Movie movie() const { return m_movie; }
  DataHandler handler() const { return m_handler; }
  Track videoTrack() const { return m_videoTrack; }
  const std::vector<Track>& soundTracks() const { return m_soundTracks; }

 private:
  OSErr WriteAligned(const Bytes& bytes, uint64_t* at);

  std::string m_path;
  uint32_t m_alignment;
  uint64_t m_nextOffset = 0;
  Handle m_dataRef = nullptr;
  DataHandler m_handler = nullptr;
  Movie m_movie = nullptr;
  Track m_videoTrack = nullptr;
  ImageDescriptionHandle m_videoDescription = nullptr;
  std::vector<Track> m_soundTracks;
  std::vector<SoundDescriptionHandle> m_soundDescriptions;
};

// The writer's fill routine of the sound converter: the whole step at the first request, nothing after.
struct CWriterFill {
  ExtendedSoundComponentData record{};
  const uint8_t* pending = nullptr;
  size_t bytes = 0;
  static Boolean Proc(SoundComponentDataPtr* data, void* refCon);
};

// Adds a timecode track as the writer's timecode step does: opens the file, reads its movie, adds a 'tmcd'
// track referenced by the first video track with one sample per start (hours, minutes, seconds, frames at a
// time in 100 ns units), updates the movie resource in place and closes the file.
struct TimecodeStart {
  TimeCodeRecord record;
  int64_t time;
};
OSErr AddTimecodeTrack(const std::string& path, double frameRate, const std::vector<TimecodeStart>& starts,
                       bool visible = true);

// Flattens the movie file at path into target with the writer's fast-start flags.
OSErr MakeFastStartCopy(const std::string& path, const std::string& target);

// ffprobe's entries of one stream ("codec_tag_string", "time_base", "TAG:timecode", ...).
std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& stream);
// The MD5 of every packet of a stream as ffmpeg reads it (-c copy -f framemd5).
std::vector<std::string> PacketMd5s(const std::string& path, const std::string& stream);
// The size of every packet of a stream, and whether each is a key frame ("K" in its flags).
struct PacketInfo {
  int64_t size;
  bool key;
};
std::vector<PacketInfo> ProbePackets(const std::string& path, const std::string& stream);
// The MD5 of all the packets of a stream one after the other (-c copy -f md5).
std::string StreamMd5(const std::string& path, const std::string& stream);
// The top-level atoms in the order ffmpeg's reader meets them, and every atom type it reads.
std::vector<std::string> TopLevelAtoms(const std::string& path);
std::vector<std::string> AtomTypes(const std::string& path);

std::string Md5Hex(const uint8_t* data, size_t size);
inline std::string Md5Hex(const Bytes& bytes) { return Md5Hex(bytes.data(), bytes.size()); }

}  // namespace qttest
