// The simulator's command line: where it listens, what it serves and which faults it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which connection a reset (--reset-after) breaks first; the other follows a pause later.
enum class ResetOrder {
  Together,
  ControlFirst,
  DataFirst,
};

enum class StreamPace {
  Realtime,   // one chunk per frame period of the clip
  Fast,       // as fast as the reader takes them
};

struct ClipOption {
  std::string name;   // the stream type the device is asked for ("DVCPRO", "40MB", "DN10", ...)
  std::string path;
};

struct DeviceOptions {
  std::string address;
  uint16_t port = 554;        // 0: any free port, printed in the ready line
  std::string name = "Cordavex";
  std::vector<ClipOption> clips;
  StreamPace pace = StreamPace::Realtime;
  uint32_t cueMs = 0;               // the pause between PLAY and the first frame
  uint32_t turnTimeoutMs = 30000;   // how long the device keeps a called queue place for its holder
  bool uncheckedClips = false;      // serve clips a device could not send (tests of a client's own checks)

  // Faults.
  uint32_t splitBytes = 0;                      // answers sent in pieces of at most this many bytes
  uint32_t busyCount = 0;                       // the first N SETUPs are answered 503
  std::string silenceAfterMethod;               // from the first request with this method on, no answer
  std::optional<uint32_t> silenceAfterFrames;   // after N frames of a capture, nothing more on any connection
  std::optional<uint32_t> stallAfterFrames;     // after N frames a capture's connections send nothing more and
                                                // stay open until the client closes them
  std::optional<std::string> errorEvent;        // the end of a stream is an error event with this text
  bool errorEventUnsized = false;               // the error event's header announces no Content-Length
  std::optional<uint32_t> resetAfterFrames;     // after N frames of a capture both connections are reset
  ResetOrder resetOrder = ResetOrder::Together;
  std::optional<uint32_t> dropControlAfterFrames;   // after N frames the control connection is reset, the
                                                    // data goes on to the end of the stream
  std::optional<uint32_t> closeAfterFrames;     // after N frames of a capture both connections are closed
                                                // without the end message, as when the device's process ends
  std::optional<uint32_t> slowReaderMs;         // a chunk the reader has not taken in this time ends the capture
  std::optional<uint32_t> vanishAfterFrames;    // the DNS-SD record goes once N frames were sent (0: at PLAY)
  std::optional<uint32_t> unfinishedEndBytes;   // after PLAY's answer only the first N bytes of the end message,
                                                // then nothing more on either connection

  // Reports.
  std::string reportMethod;   // each header of every request with this method, as "METHOD Name: value"
};

// False with a one-line reason for a command line that is not understood.
bool ParseDeviceOptions(const std::vector<std::string>& args, DeviceOptions* pOptions, std::string* pError);

std::string DeviceUsage();
// "--clip NAME=FILE", naming a clip in messages.
std::string ClipText(const ClipOption& clip);
