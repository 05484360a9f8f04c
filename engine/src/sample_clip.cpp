#include "sample_clip.h"

#include <KEMUFormat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace engine {
namespace {

namespace fs = std::filesystem;

constexpr double kFrameRate = 29.97;
constexpr int kSampleRate = 48000;
// 48 kHz samples per frame at 29.97, five frames in turn (8008 in all).
constexpr int kCadence[5] = {1602, 1601, 1602, 1601, 1602};
// 01:00:00;00, drop-frame: hours, minutes, seconds, drop flag and frames from the top byte. No label is dropped
// within a minute's first second, so the frames count on from it in seconds and frames.
constexpr DWORD kFirstTimecode = 0x01000080;

// What a sample holds; each runs at 29.97 frames/s with 16-bit audio at 48 kHz.
struct SampleForm {
  DWORD videoCode;                // of the video track and its frames
  DWORD width, height;
  int frames;
  int channels;                   // a tone on each, 440 Hz times the channel's number
  DWORD audioFormat;              // the audio frames' sample format
  const char* frameExtension;     // of ffmpeg's frame files
  const char* const* encode;      // ffmpeg's arguments that code the pictures, up to a null
};

// HD is read as BT.709 (ffmpeg's own default is BT.601).
constexpr const char* kDnxhdEncode[] = {"-vf", "scale=out_color_matrix=bt709", "-pix_fmt", "yuv422p", "-c:v",
                                        "dnxhd", "-b:v", "145M", nullptr};
constexpr const char* kDvEncode[] = {"-pix_fmt", "yuv411p", "-c:v", "dvvideo", nullptr};

constexpr SampleForm kConvertSample = {.videoCode = KEMUFourCC("AVdn"), .width = 1920, .height = 1080, .frames = 30,
                                       .channels = 2, .audioFormat = KEMU_AUDIO_P16_LE, .frameExtension = "dnxhd",
                                       .encode = kDnxhdEncode};
// As a Cordavex device sends DV: 25 Mb/s NTSC frames, eight big-endian channels.
constexpr SampleForm kDeviceSample = {.videoCode = KEMUFourCC("dvcn"), .width = 720, .height = 480, .frames = 300,
                                      .channels = 8, .audioFormat = KEMU_AUDIO_P16_BE, .frameExtension = "dv",
                                      .encode = kDvEncode};

void PutBE32(std::vector<BYTE>& out, DWORD v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<BYTE>(v >> shift));
}
void PutBE64(std::vector<BYTE>& out, ULONGLONG v) {
  PutBE32(out, static_cast<DWORD>(v >> 32));
  PutBE32(out, static_cast<DWORD>(v));
}
void PutTag(std::vector<BYTE>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

fs::path CacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) return fs::path(cache) / "zarn";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".cache" / "zarn";
}

std::string FrameName(const SampleForm& form, int number) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04d.%s", number, form.frameExtension);
  return name;
}

// ffmpeg codes the test picture, one file per frame; the arguments go to it without a shell.
bool MakeFrames(const SampleForm& form, const fs::path& folder, std::string* pWhy) {
  const std::string pattern = (folder / (std::string("frame-%04d.") + form.frameExtension)).string();
  const std::string source = "testsrc2=size=" + std::to_string(form.width) + "x" + std::to_string(form.height) +
                             ":rate=30000/1001";
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                   "-i", source, "-frames:v", std::to_string(form.frames)};
  for (const char* const* arg = form.encode; *arg; ++arg) args.emplace_back(*arg);
  args.insert(args.end(), {"-f", "image2", pattern});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
    *pWhy = "ffmpeg cannot be started (./zarn build installs it)";
    return false;
  }
  // A signal the command catches interrupts the wait, not ffmpeg's run: its frames are done only when it ends.
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *pWhy = "ffmpeg failed to make the sample's frames";
    return false;
  }
  return true;
}

std::vector<BYTE> StreamHeader(const SampleForm& form) {
  std::vector<BYTE> header;
  PutBE32(header, 2);   // version: pair lists per track and per frame
  header.push_back(2);
  PutTag(header, "vide");
  PutBE32(header, form.videoCode);
  PutBE32(header, form.width);
  PutBE32(header, form.height);
  DWORD one;
  const float aspect = 1.0f;
  std::memcpy(&one, &aspect, sizeof one);
  PutBE32(header, one);
  PutBE32(header, one);
  ULONGLONG rate;
  std::memcpy(&rate, &kFrameRate, sizeof rate);
  PutBE64(header, rate);
  PutBE32(header, 0);
  PutBE32(header, 0);   // no pairs
  PutTag(header, "audi");
  PutTag(header, "lpcm");
  PutBE32(header, static_cast<DWORD>(form.channels));
  PutBE32(header, 0);
  PutBE32(header, 2);   // bytes per sample
  const double sampleRate = kSampleRate;
  std::memcpy(&rate, &sampleRate, sizeof rate);
  PutBE64(header, rate);
  PutBE32(header, 0);
  return header;
}

void WriteFrame(std::ofstream& out, CKEMUFrameHeader& frame, const std::vector<BYTE>& payload) {
  frame.m_payloadLength = static_cast<DWORD>(payload.size());
  std::vector<BYTE> bytes(frame.HeaderLength() + 4);
  frame.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
}

// The tone's 16-bit samples, interleaved, in the form's byte order.
std::vector<BYTE> Tone(const SampleForm& form, long first, int count) {
  const bool bigEndian = form.audioFormat == KEMU_AUDIO_P16_BE;
  std::vector<BYTE> pcm;
  for (long i = first; i < first + count; ++i)
    for (int c = 0; c < form.channels; ++c) {
      const auto v = static_cast<uint16_t>(static_cast<int16_t>(
          8000 * std::sin(2 * M_PI * 440.0 * (c + 1) * static_cast<double>(i) / kSampleRate)));
      pcm.push_back(static_cast<BYTE>(bigEndian ? v >> 8 : v));
      pcm.push_back(static_cast<BYTE>(bigEndian ? v : v >> 8));
    }
  return pcm;
}

bool WriteClip(const SampleForm& form, const fs::path& frames, const fs::path& path, std::string* pWhy) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::vector<BYTE> header = StreamHeader(form);
  std::vector<BYTE> start;
  PutTag(start, "KEMU");
  PutBE32(start, static_cast<DWORD>(header.size()));
  out.write(reinterpret_cast<const char*>(start.data()), static_cast<std::streamsize>(start.size()));
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  long samples = 0;
  for (int i = 0; i < form.frames; ++i) {
    const std::string name = FrameName(form, i + 1);
    std::ifstream file(frames / name, std::ios::binary);
    const std::vector<BYTE> picture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (picture.empty()) {
      *pWhy = "ffmpeg made no " + name;
      return false;
    }
    CKEMUFrameHeader video;
    video.m_type = KEMU_TYPE_VIDEO;
    video.m_format = form.videoCode;
    video.m_sequence = static_cast<DWORD>(i);
    video.m_timecode = kFirstTimecode + (static_cast<DWORD>(i / 30) << 8) + static_cast<DWORD>(i % 30);
    WriteFrame(out, video, picture);
    CKEMUFrameHeader audio;
    audio.m_type = KEMU_TYPE_AUDIO;
    audio.m_format = form.audioFormat;
    audio.m_sequence = static_cast<DWORD>(i);
    const int count = kCadence[i % 5];
    WriteFrame(out, audio, Tone(form, samples, count));
    samples += count;
  }
  out.close();
  if (!out) {
    *pWhy = "cannot write " + path.string();
    return false;
  }
  return true;
}

// Makes the sample at path: in a folder beside it, renamed into place, so that no half-made sample is ever
// found there.
bool MakeSample(const SampleForm& form, const fs::path& path, std::string* pWhy) {
  const fs::path folder = path.parent_path();
  std::string work = (folder / ".sample-XXXXXX").string();
  if (!mkdtemp(work.data())) {
    *pWhy = "cannot make a folder in " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  const fs::path temporary = fs::path(work) / "sample.kemu";
  bool made = MakeFrames(form, work, pWhy) && WriteClip(form, work, temporary, pWhy);
  std::error_code ec;
  if (made) {
    fs::rename(temporary, path, ec);
    if (ec) {
      *pWhy = "cannot move the sample to " + path.string() + ": " + ec.message();
      made = false;
    }
  }
  fs::remove_all(work, ec);
  return made;
}

}  // namespace

std::string SampleClip(std::string* pWhy) {
  const fs::path folder = CacheFolder();
  const fs::path clip = folder / "sample.kemu";
  std::error_code ec;
  if (fs::is_regular_file(clip, ec)) return clip.string();
  fs::create_directories(folder, ec);
  if (ec) {
    *pWhy = "cannot make " + folder.string() + ": " + ec.message();
    return {};
  }
  std::fprintf(stderr, "zarn convert: making the sample clip %s\n", clip.c_str());
  return MakeSample(kConvertSample, clip, pWhy) ? clip.string() : std::string();
}

bool WriteDeviceSampleClip(const std::string& path, std::string* pWhy) {
  std::error_code ec;
  return MakeSample(kDeviceSample, fs::absolute(path, ec), pWhy);
}

}  // namespace engine
