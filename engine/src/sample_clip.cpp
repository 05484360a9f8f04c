#include "sample_clip.h"

#include <KEMUFormat.h>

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

constexpr int kFrames = 30;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kFrameRate = 29.97;
constexpr int kChannels = 2;
constexpr int kSampleRate = 48000;
// 48 kHz samples per frame at 29.97, five frames in turn (8008 in all).
constexpr int kCadence[5] = {1602, 1601, 1602, 1601, 1602};
// 01:00:00;00, drop-frame: hours, minutes, seconds, drop flag and frames from the top byte.
constexpr DWORD kFirstTimecode = 0x01000080;

void PutBE32(std::vector<BYTE>& out, DWORD v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<BYTE>(v >> shift));
}
void PutBE64(std::vector<BYTE>& out, ULONGLONG v) {
  PutBE32(out, static_cast<DWORD>(v >> 32));
  PutBE32(out, static_cast<DWORD>(v));
}
void PutTag(std::vector<BYTE>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

fs::path CacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) return fs::path(cache) / "zarn";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".cache" / "zarn";
}

// ffmpeg codes the test picture as DNxHD, one file per frame, in BT.709 as HD is read (its own default is BT.601);
// the arguments go to it without a shell.
bool MakeFrames(const fs::path& folder, std::string* pWhy) {
  const std::string pattern = (folder / "frame-%04d.dnxhd").string();
  const std::string source = "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                             ":rate=30000/1001";
  const std::string frames = std::to_string(kFrames);
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                   "lavfi",  "-i",       source,         "-frames:v", frames,  "-vf",
                                   "scale=out_color_matrix=bt709",          "-pix_fmt",
                                   "yuv422p", "-c:v",    "dnxhd",        "-b:v",      "145M",  "-f",
                                   "image2", pattern};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
    *pWhy = "ffmpeg cannot be started (./zarn build installs it)";
    return false;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *pWhy = "ffmpeg failed to make the sample's frames";
    return false;
  }
  return true;
}

std::vector<BYTE> StreamHeader() {
  std::vector<BYTE> header;
  PutBE32(header, 2);   // version: pair lists per track and per frame
  header.push_back(2);
  PutTag(header, "vide");
  PutTag(header, "AVdn");
  PutBE32(header, kWidth);
  PutBE32(header, kHeight);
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
  PutBE32(header, kChannels);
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

// A 440 Hz tone on the left, 880 Hz on the right, 16-bit little-endian.
std::vector<BYTE> Tone(long first, int count) {
  std::vector<BYTE> pcm;
  for (long i = first; i < first + count; ++i)
    for (int c = 0; c < kChannels; ++c) {
      const auto v =
          static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (c + 1) * static_cast<double>(i) / kSampleRate));
      pcm.push_back(static_cast<BYTE>(v));
      pcm.push_back(static_cast<BYTE>(static_cast<uint16_t>(v) >> 8));
    }
  return pcm;
}

bool WriteClip(const fs::path& frames, const fs::path& path, std::string* pWhy) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::vector<BYTE> header = StreamHeader();
  std::vector<BYTE> start;
  PutTag(start, "KEMU");
  PutBE32(start, static_cast<DWORD>(header.size()));
  out.write(reinterpret_cast<const char*>(start.data()), static_cast<std::streamsize>(start.size()));
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  long samples = 0;
  for (int i = 0; i < kFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.dnxhd", i + 1);
    std::ifstream file(frames / name, std::ios::binary);
    const std::vector<BYTE> picture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (picture.empty()) {
      *pWhy = std::string("ffmpeg made no ") + name;
      return false;
    }
    CKEMUFrameHeader video;
    video.m_type = KEMU_TYPE_VIDEO;
    video.m_format = KEMUFourCC("AVdn");
    video.m_sequence = static_cast<DWORD>(i);
    video.m_timecode = kFirstTimecode + static_cast<DWORD>(i);   // frames 0-29 of the first second
    WriteFrame(out, video, picture);
    CKEMUFrameHeader audio;
    audio.m_type = KEMU_TYPE_AUDIO;
    audio.m_format = KEMU_AUDIO_P16_LE;
    audio.m_sequence = static_cast<DWORD>(i);
    const int count = kCadence[i % 5];
    WriteFrame(out, audio, Tone(samples, count));
    samples += count;
  }
  out.close();
  if (!out) {
    *pWhy = "cannot write " + path.string();
    return false;
  }
  return true;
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
  // Made beside its place and renamed into it, so that no half-made sample is ever found there.
  std::string work = (folder / "sample-XXXXXX").string();
  if (!mkdtemp(work.data())) {
    *pWhy = "cannot make a folder in " + folder.string();
    return {};
  }
  const fs::path temporary = fs::path(work) / "sample.kemu";
  std::fprintf(stderr, "zarn convert: making the sample clip %s\n", clip.c_str());
  bool made = MakeFrames(work, pWhy) && WriteClip(work, temporary, pWhy);
  if (made) {
    fs::rename(temporary, clip, ec);
    if (ec) {
      *pWhy = "cannot move the sample to " + clip.string() + ": " + ec.message();
      made = false;
    }
  }
  fs::remove_all(work, ec);
  return made ? clip.string() : std::string();
}

}  // namespace engine
