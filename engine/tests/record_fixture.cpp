/*
 * Builds the reference clip that the record tests serve from the simulator, then checks what was
 * recorded against it. MakeClip keeps each video payload, and RecordedFrames compares every video
 * frame read back from a target with the payload of the same sequence number. QueueEventFiles
 * finds the /dev/shm entries that carry the queue event's trailing hash. ChildRunning scans /proc
 * for a process of a given parent that runs a given executable.
 */
#include "record_fixture.h"

#include "QueueWaitEvent.h"

#include <cstdlib>
#include <sstream>

#include <dirent.h>

namespace zarn::test {

Clip MakeClip(size_t frames, size_t videoBytes, bool timecodes) {
  CKemuStreamBuilder builder;
  KemuVideoTrackDesc video;
  video.codec = "dvpn";
  video.width = 720;
  video.height = 480;
  video.frameRate = 29.97;
  KemuAudioTrackDesc audio;
  audio.channels = 8;
  builder.AddVideoTrack(video).AddAudioTrack(audio);
  Clip clip;
  for (size_t i = 0; i < frames; i++) {
    // Frame i is videoBytes + i bytes, each the low byte of i, so no two payloads have the same
    // size; with videoBytes 1200, frame 3 is 1203 bytes of 3.
    Bytes payload(videoBytes + i, static_cast<uint8_t>(i));
    clip.videoPayloads.push_back(payload);
    // A minute's first labels are never dropped: within it the frames count on in seconds and frames.
    builder.AddVideoFrame(payload, timecodes ? KemuTimecodeWord(1, 0, unsigned(i / 30), unsigned(i % 30), true) : 0);
    builder.AddAudioFrame("p16S", Bytes(160, static_cast<uint8_t>(0x80 + i)));
  }
  // Only the KemuDeviceClip base is assigned, so the videoPayloads filled by the loop stay.
  static_cast<KemuDeviceClip&>(clip) = CutIntoDeviceChunks(builder.Build());
  return clip;
}

std::vector<uint32_t> RecordedFrames(const Bytes& target, const Clip& clip, KemuReadStream* pStream) {
  std::string why;
  // A failed read is reported but does not return; the loop still walks whatever pStream->frames
  // holds.
  EXPECT_TRUE(ReadKemuStream(target, pStream, &why)) << why;
  std::vector<uint32_t> sequences;
  for (const KemuReadFrame& frame : pStream->frames) {
    if (frame.type != "vide") continue;
    EXPECT_LT(frame.sequence, clip.videoPayloads.size());
    // A sequence out of range fails the check above, and this guard keeps it from indexing past
    // the vector; it is still pushed below.
    if (frame.sequence < clip.videoPayloads.size()) {
      EXPECT_EQ(frame.payload, clip.videoPayloads[frame.sequence]) << "frame " << frame.sequence;
    }
    sequences.push_back(frame.sequence);
  }
  return sequences;
}

std::vector<std::string> QueueEventFiles(const std::filesystem::path& target) {
  const std::string event = QueueWaitEventName(target.string());
  // The text after the last '.'; with no '.', rfind gives npos and npos + 1 wraps to 0, so the
  // whole name is used.
  const std::string hash = event.substr(event.rfind('.') + 1);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
    if (entry.path().filename().string().find(hash) != std::string::npos) files.push_back(entry.path().string());
  return files;
}

pid_t ChildRunning(pid_t parent, const std::string& program) {
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (const dirent* entry = readdir(proc)) {
    // Entries that are not numbers, such as "self", give 0 from atoi and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid: the name may hold spaces, so the fields are read after its closing bracket.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    char state;
    pid_t ppid = 0;
    // When the fields do not parse, ppid is left 0.
    fields >> state >> ppid;
    std::error_code ec;
    if (ppid == parent &&
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) ==
            std::filesystem::path(program)) {
      found = pid;
      // The first matching process wins, and the scan stops there.
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace zarn::test
