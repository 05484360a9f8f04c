/*
 * Turns the reader's KEMUReadReport into one sentence and prints it. SourceReadWarning builds one
 * part for damage and one for how the read ended, joins them after "the capture", then adds the
 * frames read and the lost frames kept as empty frames or silence. Both public readers of the
 * report get it through IKEMUReadReport on the source filter.
 */
#include "source_read_report.h"

#include "com_ref.h"

#include <cstdio>
#include <vector>

namespace engine {
namespace {

// Adds "s" whenever n is not 1, so Count(0, "byte") gives "0 bytes" and Count(1, "byte") gives "1
// byte". It only suits nouns that take a plain "s".
std::string Count(unsigned long long n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

std::string SourceReadWarning(const KEMUReadReport& r, const std::string& verb) {
  std::vector<std::string> parts;
  if (r.damagedPlaces > 0) {
    std::string part = "is damaged at byte " + std::to_string(r.firstDamage);
    // The first place is already named by its byte, so only the rest are counted: 3 places add "
    // and at 2 more places after it".
    if (r.damagedPlaces > 1) part += " and at " + Count(r.damagedPlaces - 1, "more place") + " after it";
    if (r.skippedBytes == 0) {
      // Bytes lost at the start of a frame whose header still reads whole.
      part += r.damagedPlaces > 1 ? ", where frames begin inside the frames before them; all were read"
                                  : ", where a frame begins inside the frame before it; both were read";
    } else {
      part += ": " + Count(r.skippedBytes, "byte");
      if (r.skippedVideoKnown && r.skippedVideoFrames > 0)
        part += " (" + Count(r.skippedVideoFrames, "video frame") + ")";
      part += " could not be read and " + std::string(r.skippedBytes == 1 ? "was" : "were") + " skipped";
    }
    parts.push_back(part);
  }
  if (r.end == KEMUReadEnd::Cut) {
    parts.push_back("is cut short at byte " + std::to_string(r.dataEnd) + ", inside a frame that begins at byte " +
                    std::to_string(r.endFrame) + " and could not be read");
  } else if (r.end == KEMUReadEnd::Unreadable) {
    parts.push_back("is damaged at byte " + std::to_string(r.endFrame) +
                    " and no whole frame follows: the rest of it (" + Count(r.dataEnd - r.endFrame, "byte") +
                    ") could not be read");
  }
  // No damage and no cut or unreadable end means the source was read whole, so the caller gets ""
  // and PrintSourceReadWarning prints nothing.
  if (parts.empty()) return {};
  std::string line = "the capture";
  // The first part follows a space and each later one follows "; it ", e.g. "the capture is
  // damaged at byte 10; it is cut short at byte 900, ...".
  for (size_t i = 0; i < parts.size(); ++i) line += (i ? "; it " : " ") + parts[i];
  // Counts audio only when there is no video but some audio, so a capture with neither reports "0
  // video frames".
  const bool audioOnly = r.videoFrames == 0 && r.audioFrames > 0;
  const long frames = audioOnly ? r.audioFrames : r.videoFrames;
  line += "; " + Count(frames, audioOnly ? "audio frame" : "video frame") + (frames == 1 ? " was " : " were ") + verb;
  if (r.skippedVideoFrames == 1)
    line += ", and the lost one keeps its place as an empty frame";
  else if (r.skippedVideoFrames > 1)
    line += ", and the " + std::to_string(r.skippedVideoFrames) + " lost keep their places as empty frames";
  if (r.skippedAudioFrames > 0)
    line += "; " + Count(r.skippedAudioFrames, "lost audio frame") +
            (r.skippedAudioFrames == 1 ? " keeps its place" : " keep their places") + " as silence";
  return line;
}

std::string SourceWaitingText(IBaseFilter* pSource) {
  Ref<IKEMUReadReport> reader = Query<IKEMUReadReport>(pSource, IID_IKEMUReadReport);
  KEMUReadReport report;
  if (!reader || reader->GetReadReport(&report) != S_OK || !report.waitingForWriter) return {};
  return "waiting for the recorder to write more of the capture";
}

std::optional<KEMUReadReport> PrintSourceReadWarning(const std::string& command, const std::string& input,
                                                     IBaseFilter* pSource, const std::string& verb) {
  Ref<IKEMUReadReport> reader = Query<IKEMUReadReport>(pSource, IID_IKEMUReadReport);
  KEMUReadReport report;
  // nullopt marks a source without a reader; a source read whole still returns its report, with
  // nothing printed.
  if (!reader || reader->GetReadReport(&report) != S_OK) return std::nullopt;
  const std::string warning = SourceReadWarning(report, verb);
  if (!warning.empty()) std::fprintf(stderr, "%s: warning: %s: %s\n", command.c_str(), input.c_str(), warning.c_str());
  return report;
}

}  // namespace engine
