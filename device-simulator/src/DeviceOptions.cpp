/*
 * Turns the simulator's arguments into DeviceOptions. Each option that takes a value is looked up
 * in a table of handlers, which check the text and store it into a local copy; any failure stops
 * parsing with a one-line reason. After the arguments, the address and at least one clip are
 * required, and each clip must name a served stream type only once. The caller's options are
 * replaced only when all of this passes.
 */
#include "DeviceOptions.h"

#include "StreamTypes.h"

#include <arpa/inet.h>

#include <functional>
#include <map>

namespace {

// Accepts only decimal digits, at most ten so std::stoull cannot overflow; no sign, space or empty
// text. "4294967296" passes the length test but fails a max of 0xFFFFFFFF. *pValue is written only
// on success.
bool ParseCount(const std::string& text, uint32_t max, uint32_t* pValue) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long value = std::stoull(text);
  if (value > max) return false;
  *pValue = (uint32_t)value;
  return true;
}

}  // namespace

// The prefix of clip messages, both here and from CDevice::Open.
std::string ClipText(const ClipOption& clip) {
  return "--clip " + clip.name + "=" + clip.path;
}

std::string DeviceUsage() {
  return "usage: cordavex-sim --address ADDR [--name DEVICE] [--port N] --clip NAME=FILE.kemu [--clip ...]\n"
         "                    [--pace realtime|fast] [--turn-timeout MS] [fault options]\n"
         "  NAME is the stream type a request asks for (DV, DVCPRO, DVHD, 30MB, 40MB, 50MB, 50MASTER,\n"
         "  DN10, DN8H, DN8L, DN8S, HQPRORES, SQPRORES), one clip each. The clips must be what the device sends:\n"
         "  video of the name's codec, 8 audio channels, and all PAL or all NTSC as the first clip is.\n"
         "  Port 0 takes any free port.\n"
         "  --unchecked-clips     serve the clips as they are (to test a client's own checks)\n"
         "fault options:\n"
         "  --split N             send every answer in pieces of at most N bytes\n"
         "  --busy N              answer the first N SETUP requests with 503; a client whose place is called\n"
         "                        keeps it for another turn time-out after each\n"
         "  --silence-after WHAT  WHAT a method: answer nothing from the first such request on;\n"
         "                        WHAT a number: after that many frames of a capture, send nothing more\n"
         "  --stall-after N       send N frames of a capture, then send nothing more while keeping the connections\n"
         "                        open until they close\n"
         "  --cue MS              wait MS after PLAY before the first frame (a device that cues)\n"
         "  --error-event TEXT    end each stream with an error event carrying TEXT\n"
         "  --error-event-unsized TEXT  the same, its header without Content-Length\n"
         "  --reset-after N       reset the data and control connections after N frames of a capture\n"
         "  --reset-first WHICH   WHICH data or control: that connection is reset first, the other a tenth\n"
         "                        of a second later, while the data connection sends nothing\n"
         "  --drop-control-after N  reset the control connection after N frames of a capture and go on\n"
         "                        sending the data to the end of the stream\n"
         "  --close-after N       close the data and control connections after N frames of a capture, without\n"
         "                        the end message (a device whose process ended)\n"
         "  --slow-reader MS      end a capture whose reader has not taken a chunk within MS\n"
         "  --vanish-after N      withdraw the DNS-SD record once N frames were sent (0: at the first PLAY)\n"
         "  --unfinished-end N    answer PLAY, send the first N bytes of the end message at once and then nothing\n"
         "                        more on either connection, keeping them open\n"
         "report options:\n"
         "  --report METHOD       print each header of every METHOD request as \"METHOD Name: value\"\n"
         "Prints \"ready ADDR:PORT\" when it serves; runs until SIGTERM.\n";
}

bool ParseDeviceOptions(const std::vector<std::string>& args, DeviceOptions* pOptions, std::string* pError) {
  DeviceOptions options;
  // Builds a handler for a numeric option: it parses against the option's upper bound, names the
  // option in the message on failure, and otherwise hands the number to setter, which stores it.
  auto count = [&](const char* name, uint32_t max, auto setter) {
    return [name, max, setter, pError](const std::string& value) {
      uint32_t n;
      if (!ParseCount(value, max, &n)) {
        *pError = std::string(name) + " takes a number, not \"" + value + "\"";
        return false;
      }
      setter(n);
      return true;
    };
  };
  // Both error-event options share this handler, so whichever comes last sets both the text and
  // whether the header is unsized.
  auto errorEvent = [&](const char* name, bool unsized) {
    return [&options, name, unsized, pError](const std::string& value) {
      // The text ends at the first line end on the wire.
      if (value.find_first_of("\r\n") != std::string::npos) {
        *pError = std::string(name) + " takes one line of text";
        return false;
      }
      options.errorEvent = value;
      options.errorEventUnsized = unsized;
      return true;
    };
  };
  // A handler returns false after writing *pError. An option given twice overwrites the earlier
  // value, except --clip, which adds a clip each time.
  const std::map<std::string, std::function<bool(const std::string&)>> handlers = {
      {"--address",
       [&](const std::string& value) {
         in_addr ignored;
         // Only checks that the text is a dotted IPv4 address; the parsed value is discarded and
         // the text kept as given.
         if (inet_pton(AF_INET, value.c_str(), &ignored) != 1) {
           *pError = "--address takes an IPv4 address, not \"" + value + "\"";
           return false;
         }
         options.address = value;
         return true;
       }},
      {"--name",
       [&](const std::string& value) {
         // 63 bytes is the longest single DNS label, which the instance name is published as.
         if (value.empty() || value.size() > 63) {
           *pError = "--name takes a name of 1 to 63 bytes";
           return false;
         }
         options.name = value;
         return true;
       }},
      {"--port", count("--port", 65535, [&](uint32_t n) { options.port = (uint16_t)n; })},
      {"--clip",
       [&](const std::string& value) {
         // Splits at the first '=', so "DV=a=b.kemu" gives name DV and path a=b.kemu; an empty
         // name or path is refused.
         const size_t equals = value.find('=');
         if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
           *pError = "--clip takes NAME=FILE, not \"" + value + "\"";
           return false;
         }
         options.clips.push_back({value.substr(0, equals), value.substr(equals + 1)});
         return true;
       }},
      {"--pace",
       [&](const std::string& value) {
         if (value != "realtime" && value != "fast") {
           *pError = "--pace takes realtime or fast";
           return false;
         }
         options.pace = value == "fast" ? StreamPace::Fast : StreamPace::Realtime;
         return true;
       }},
      {"--turn-timeout", count("--turn-timeout", 86400000, [&](uint32_t n) { options.turnTimeoutMs = n; })},
      {"--cue", count("--cue", 86400000, [&](uint32_t n) { options.cueMs = n; })},
      {"--split",
       [&](const std::string& value) {
         // Parses straight into options.splitBytes, so 0 is stored before it is refused; a false
         // handler ends parsing and the local options are discarded.
         if (!ParseCount(value, 65536, &options.splitBytes) || options.splitBytes == 0) {
           *pError = "--split takes a piece size of at least 1 byte";
           return false;
         }
         return true;
       }},
      {"--busy", count("--busy", 1000000, [&](uint32_t n) { options.busyCount = n; })},
      {"--silence-after",
       [&](const std::string& value) {
         uint32_t frames;
         // A count within range is always a frame limit, never a method; any other nonempty text,
         // including digits that fail as a count, is kept as a method name.
         if (ParseCount(value, 0xFFFFFFFFu, &frames)) {
           options.silenceAfterFrames = frames;
         } else if (!value.empty()) {
           options.silenceAfterMethod = value;
         } else {
           *pError = "--silence-after takes a method or a frame count";
           return false;
         }
         return true;
       }},
      {"--stall-after", count("--stall-after", 0xFFFFFFFFu, [&](uint32_t n) { options.stallAfterFrames = n; })},
      {"--error-event", errorEvent("--error-event", false)},
      {"--error-event-unsized", errorEvent("--error-event-unsized", true)},
      {"--reset-after", count("--reset-after", 0xFFFFFFFFu, [&](uint32_t n) { options.resetAfterFrames = n; })},
      {"--reset-first",
       [&](const std::string& value) {
         if (value != "data" && value != "control") {
           *pError = "--reset-first takes data or control";
           return false;
         }
         options.resetOrder = value == "data" ? ResetOrder::DataFirst : ResetOrder::ControlFirst;
         return true;
       }},
      {"--drop-control-after",
       count("--drop-control-after", 0xFFFFFFFFu, [&](uint32_t n) { options.dropControlAfterFrames = n; })},
      {"--report",
       [&](const std::string& value) {
         // Refuses empty text and any space, tab or line end, so the value is a single word.
         if (value.empty() || value.find_first_of(" \t\r\n") != std::string::npos) {
           *pError = "--report takes a method";
           return false;
         }
         options.reportMethod = value;
         return true;
       }},
      {"--close-after", count("--close-after", 0xFFFFFFFFu, [&](uint32_t n) { options.closeAfterFrames = n; })},
      {"--slow-reader", count("--slow-reader", 86400000, [&](uint32_t n) { options.slowReaderMs = n; })},
      {"--vanish-after", count("--vanish-after", 0xFFFFFFFFu, [&](uint32_t n) { options.vanishAfterFrames = n; })},
      {"--unfinished-end", count("--unfinished-end", 65536, [&](uint32_t n) { options.unfinishedEndBytes = n; })},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    // The one flag without a value, checked before the table, which holds only options that take
    // one.
    if (args[i] == "--unchecked-clips") {
      options.uncheckedClips = true;
      continue;
    }
    const auto handler = handlers.find(args[i]);
    if (handler == handlers.end()) {
      *pError = "unknown option \"" + args[i] + "\"";
      return false;
    }
    // An option in last place, such as "--port" alone, has no value to read.
    if (i + 1 == args.size()) {
      *pError = args[i] + " needs a value";
      return false;
    }
    // The pre-increment consumes the value, so the loop resumes at the next option.
    if (!handler->second(args[++i])) return false;
  }
  if (options.address.empty()) {
    *pError = "--address is missing";
    return false;
  }
  if (options.clips.empty()) {
    *pError = "no --clip given";
    return false;
  }
  // A request asks for a stream type by name: a clip under another name, or a second clip under one, would
  // never be served.
  for (size_t i = 0; i < options.clips.size(); ++i) {
    const ClipOption& clip = options.clips[i];
    if (!FindServedStreamType(clip.name)) {
      *pError = ClipText(clip) + ": the device serves no stream named " + clip.name + " (" + ServedStreamTypeNames() + ")";
      return false;
    }
    // Each clip is compared only with those before it, so the message names the later clip and the
    // earlier clip's path.
    for (size_t j = 0; j < i; ++j) {
      if (options.clips[j].name == clip.name) {
        *pError = ClipText(clip) + ": " + clip.name + " is served already from " + options.clips[j].path;
        return false;
      }
    }
  }
  *pOptions = std::move(options);
  return true;
}
