#include "sample_clip.h"

#include "error_text.h"
#include "job_document.h"

#include <KEMUFormat.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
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

// Why the sample cannot be made, as the command's line says it: "cannot write PATH" and the disk's cause, or what
// else failed.
struct Failure {
  std::string what;
  std::string why;
};

// A write that failed for want of room: a full disk, a full quota, a file-size limit.
bool IsNoRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

void WriteFailure(const fs::path& path, int error, Failure* pFailure) {
  pFailure->what = "cannot write " + path.string();
  // As every command names a disk without room, whatever met it.
  pFailure->why = IsNoRoom(error) ? ErrorWithCode(HRESULT_FROM_WIN32(ERROR_DISK_FULL)) : std::strerror(error);
}

// ffmpeg's own lines say why it failed, several of them and in its words: the cause is taken from them.
void FfmpegFailure(const std::string& errors, const fs::path& sample, Failure* pFailure) {
  for (const int error : {ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EIO}) {
    if (errors.find(std::strerror(error)) != std::string::npos) {
      WriteFailure(sample, error, pFailure);
      return;
    }
  }
  std::string last = errors;
  while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
  last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
  pFailure->what = "cannot make the sample clip";
  pFailure->why = "ffmpeg failed to make its frames" + (last.empty() ? std::string() : ": " + Excerpt(last, 160));
}

// ffmpeg codes the test picture, one file per frame; the arguments go to it without a shell. Its standard error
// is read here, to name the cause of a failure in one line.
bool MakeFrames(const SampleForm& form, const fs::path& folder, const fs::path& sample, Failure* pFailure) {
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
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) {
    *pFailure = {"cannot make the sample clip", std::string("cannot run ffmpeg: ") + std::strerror(errno)};
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(errors[1]);
  if (spawned != 0) {
    close(errors[0]);
    *pFailure = {"cannot make the sample clip", "ffmpeg cannot be started (./zarn build installs it)"};
    return false;
  }
  // Only the last of what it says can matter; a signal the command catches interrupts a read, not ffmpeg's run.
  constexpr size_t kKeptBytes = 4096;
  std::string said;
  char buffer[1024];
  for (;;) {
    const ssize_t got = read(errors[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    said.append(buffer, static_cast<size_t>(got));
    if (said.size() > 2 * kKeptBytes) said.erase(0, said.size() - kKeptBytes);
  }
  close(errors[0]);
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (waited == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) {
    WriteFailure(sample, EFBIG, pFailure);
    return false;
  }
  FfmpegFailure(said, sample, pFailure);
  return false;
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

// Writes the clip's bytes, keeping the first failure's errno.
class CClipFile {
 public:
  explicit CClipFile(const fs::path& path) : m_fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
    if (m_fd < 0) m_error = errno;
  }
  CClipFile(const CClipFile&) = delete;
  CClipFile& operator=(const CClipFile&) = delete;
  ~CClipFile() {
    if (m_fd >= 0) close(m_fd);
  }
  void Write(const BYTE* p, size_t n) {
    while (m_error == 0 && n > 0) {
      const ssize_t done = write(m_fd, p, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        m_error = done < 0 ? errno : EIO;
        return;
      }
      p += done;
      n -= static_cast<size_t>(done);
    }
  }
  // 0 when every byte reached the file.
  int Close() {
    if (m_fd >= 0 && close(m_fd) != 0 && m_error == 0) m_error = errno;
    m_fd = -1;
    return m_error;
  }

 private:
  int m_fd;
  int m_error = 0;
};

void WriteFrame(CClipFile& out, CKEMUFrameHeader& frame, const std::vector<BYTE>& payload) {
  frame.m_payloadLength = static_cast<DWORD>(payload.size());
  std::vector<BYTE> bytes(frame.HeaderLength() + 4);
  frame.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
  out.Write(bytes.data(), bytes.size());
  out.Write(payload.data(), payload.size());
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

bool WriteClip(const SampleForm& form, const fs::path& frames, const fs::path& path, const fs::path& sample,
               Failure* pFailure) {
  CClipFile out(path);
  const std::vector<BYTE> header = StreamHeader(form);
  std::vector<BYTE> start;
  PutTag(start, "KEMU");
  PutBE32(start, static_cast<DWORD>(header.size()));
  out.Write(start.data(), start.size());
  out.Write(header.data(), header.size());
  long samples = 0;
  for (int i = 0; i < form.frames; ++i) {
    const std::string name = FrameName(form, i + 1);
    std::ifstream file(frames / name, std::ios::binary);
    const std::vector<BYTE> picture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (picture.empty()) {
      *pFailure = {"cannot make the sample clip", "ffmpeg made no " + name};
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
  if (const int error = out.Close()) {
    WriteFailure(sample, error, pFailure);
    return false;
  }
  return true;
}

// Makes the sample at path: in a folder beside it, renamed into place, so that no half-made sample is ever
// found there. A failure names the sample as shown.
bool MakeSample(const SampleForm& form, const fs::path& path, const fs::path& shown, std::string* pWhat,
                std::string* pWhy) {
  const fs::path folder = path.parent_path();
  std::string work = (folder / ".sample-XXXXXX").string();
  Failure failure;
  if (!mkdtemp(work.data())) {
    const int error = errno;
    if (IsNoRoom(error)) {
      WriteFailure(shown, error, &failure);
    } else {
      failure = {"cannot make the sample clip", "cannot make a folder in " + folder.string() + ": " +
                                                    std::strerror(error)};
    }
    *pWhat = failure.what;
    *pWhy = failure.why;
    return false;
  }
  const fs::path temporary = fs::path(work) / "sample.kemu";
  bool made = MakeFrames(form, work, shown, &failure) && WriteClip(form, work, temporary, shown, &failure);
  std::error_code ec;
  if (made) {
    fs::rename(temporary, path, ec);
    if (ec) failure = {"cannot move the sample to " + path.string(), ec.message()};
    made = !ec;
  }
  fs::remove_all(work, ec);
  if (!made) {
    *pWhat = failure.what;
    *pWhy = failure.why;
  }
  return made;
}

}  // namespace

std::string SampleClip(std::string* pWhat, std::string* pWhy) {
  const fs::path folder = CacheFolder();
  const fs::path clip = folder / "sample.kemu";
  std::error_code ec;
  if (fs::is_regular_file(clip, ec)) return clip.string();
  fs::create_directories(folder, ec);
  if (ec) {
    *pWhat = "the sample clip";
    *pWhy = "cannot make " + folder.string() + ": " + ec.message();
    return {};
  }
  std::fprintf(stderr, "zarn convert: making the sample clip %s\n", clip.c_str());
  return MakeSample(kConvertSample, clip, clip, pWhat, pWhy) ? clip.string() : std::string();
}

bool WriteDeviceSampleClip(const std::string& path, std::string* pWhat, std::string* pWhy) {
  std::error_code ec;
  return MakeSample(kDeviceSample, fs::absolute(path, ec), path, pWhat, pWhy);
}

}  // namespace engine
