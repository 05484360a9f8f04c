/*
 * Holds what every connection of the simulated device shares, and decides whether each clip can be
 * served. Open loads the clips in command-line order, lets the first fix PAL or NTSC, and refuses
 * a later clip a device could not send. It then builds the capture queue, whose served-number
 * changes go straight into the DNS-SD record. Publish reads that queue and format, so it needs
 * Open to have succeeded. The fault helpers use atomic counters so connection threads can call
 * them at once.
 */
#include "Device.h"

#include "StreamTypes.h"

#include <cmath>
#include <cstdio>
#include <strings.h>

namespace {

bool IsPal(const CKemuClip& clip) {
  // PAL when the rounded rate is a multiple of 25: 25 and 50 are PAL, while 29.97 rounds to 30,
  // leaving 5, so NTSC.
  return std::lround(clip.FrameRate()) % 25 == 0;
}

// The device runs at 25 frames per second (PAL) or 29.97 (NTSC) and sends every stream at its rate.
bool IsDeviceRate(double rate) {
  // A tolerance of a hundredth accepts 29.97002 or 24.999 but still refuses 30 or 24.
  return std::fabs(rate - 25.0) < 0.01 || std::fabs(rate - 29.97) < 0.01;
}

// A codec code as text; bytes that are not printable (the file is outside input) as \xNN.
std::string CodecText(DWORD fourCC) {
  std::string text;
  // Reads the code from its most significant byte down, so 0x41424344 prints as "ABCD".
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned char c = (unsigned char)(fourCC >> shift);
    if (c >= 0x20 && c < 0x7F) {
      text += (char)c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return "\"" + text + "\"";
}

// What a device could not send: empty when the clip is one it could.
std::string ClipProblem(const CKemuClip& clip, const std::string& name, bool devicePal) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.5g", clip.FrameRate());
  // Null when the name is no served type; then the codec and picture checks are skipped.
  const ServedStreamType* type = FindServedStreamType(name);
  // Only the first failure is reported, in this order: each track's audio channels and codec, then
  // rate, then standard, then picture size.
  for (const CKEMUTrack& track : clip.Header().m_tracks) {
    if (track.IsAudio() && track.m_channels != kDeviceAudioChannels)
      return "its audio has " + std::to_string(track.m_channels) + " channels, and the device sends " +
             std::to_string(kDeviceAudioChannels);
    if (track.IsVideo() && type && !CarriesCodec(*type, track.m_fourCC))
      return "its video is " + CodecText(track.m_fourCC) + ", not a codec of the " + name + " stream";
  }
  if (!IsDeviceRate(clip.FrameRate()))
    return "its video runs at " + std::string(rate) + " frames per second, and the device sends 29.97 or 25";
  if (IsPal(clip) != devicePal)
    return std::string(rate) + " frames per second is " + (devicePal ? "NTSC" : "PAL") + ", and the first clip made the device " +
           (devicePal ? "PAL" : "NTSC");
  for (const CKEMUTrack& track : clip.Header().m_tracks) {
    if (track.IsVideo() && type && !SendsPicture(*type, devicePal, track.m_width, track.m_height))
      return "its picture is " + std::to_string(track.m_width) + " x " + std::to_string(track.m_height) + ", and the " +
             name + " stream at " + rate + " frames per second sends " + ServedPicturesText(*type, devicePal);
  }
  return "";
}

}  // namespace

bool CDevice::Open(const DeviceOptions& options, std::string* pError) {
  m_options = options;
  for (const ClipOption& option : options.clips) {
    auto clip = std::make_unique<CKemuClip>();
    if (!clip->Open(option.path, pError)) return false;
    // The first clip sets the device's standard.
    const bool devicePal = IsPal(m_clips.empty() ? *clip : *m_clips.front());
    const std::string problem = options.uncheckedClips ? "" : ClipProblem(*clip, option.name, devicePal);
    if (!problem.empty()) {
      *pError = ClipText(option) + ": " + problem;
      return false;
    }
    m_clips.push_back(std::move(clip));
  }
  // "P" as the first letter tells the client the device runs PAL.
  m_format = IsPal(*m_clips.front()) ? "PAL" : "NTSC";
  // Built only after every clip passed, so a failed Open leaves the queue null.
  m_queue = std::make_unique<CDeviceQueue>(std::chrono::milliseconds(options.turnTimeoutMs),
                                           [this](uint32_t serving) { m_announcer.UpdateServing(serving); });
  return true;
}

bool CDevice::Publish(uint16_t port, std::string* pError) {
  // The host target is the address the device listens on, which resolves without a name service.
  return m_announcer.Publish(m_options.name, m_options.address, port, m_queue->Serving(), m_format, pError);
}

const CKemuClip* CDevice::ClipFor(const std::string& type) const {
  // m_clips matches m_options.clips by index only after Open succeeded.
  for (size_t i = 0; i < m_options.clips.size(); ++i) {
    if (m_options.clips[i].name == type) return m_clips[i].get();
  }
  return nullptr;
}

std::string CDevice::TextRecordBody() const {
  return "s=" + CDeviceAnnouncer::StatusValue(m_queue->Serving()) + "\r\nf=" + m_format + "\r\n";
}

std::string CDevice::NewSessionId() {
  char text[16];
  // The counter is incremented first, so the first session is "5E550001" and the next "5E550002".
  std::snprintf(text, sizeof text, "%08X", 0x5E550000u + ++m_sessions);
  return text;
}

bool CDevice::TakeBusyAnswer() {
  // Every call uses up one answer: with busyCount 2 the first two calls return true and every
  // later one false.
  return m_busyAnswers.fetch_add(1) < m_options.busyCount;
}

bool CDevice::SilenceFor(const std::string& method) {
  // Compared without regard to case; once set, the flag is never cleared here.
  if (!m_options.silenceAfterMethod.empty() && strcasecmp(method.c_str(), m_options.silenceAfterMethod.c_str()) == 0)
    m_silenced = true;
  return m_silenced;
}

void CDevice::PlayStarted() {
  // Uses the count so far, so vanishAfterFrames 0 withdraws the record at the first PLAY.
  CheckVanish(m_framesSent.load());
}

void CDevice::FrameSent() {
  CheckVanish(++m_framesSent);
}

void CDevice::CheckVanish(uint64_t framesSent) {
  // Withdraw is true only for the call that took the record away, so the line is printed once.
  if (m_options.vanishAfterFrames && framesSent >= *m_options.vanishAfterFrames && m_announcer.Withdraw())
    Report("vanished from DNS-SD after " + std::to_string(framesSent) + " frames");
}

void CDevice::Report(const std::string& line) {
  // One mutex shared by every caller keeps lines from different threads from interleaving.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}
