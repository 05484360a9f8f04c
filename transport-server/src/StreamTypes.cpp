/*
 * Maps a clip code to a stream type by comparing its first four characters with each table row in
 * order; the first matching row wins, and a code that matches none gets the DV fallback.
 */
#include "StreamTypes.h"

#include <cstring>

namespace {

// Searched in order: the first four characters of the clip code choose the row.
struct StreamTypeEntry {
  char clipPrefix[5];
  const char* streamType;
};

constexpr StreamTypeEntry kStreamTypes[] = {
    {"IMX3", "IMX?type=30MB"},
    {"IMX4", "IMX?type=40MB"},
    {"IMX5", "IMX?type=50MB"},
    {"DVHD", "DV?type=DVHD"},
    {"MPEG", "IMX?type=50MASTER"},
    {"DVCP", "DV?type=DVCPRO"},
    {"DN10", "x-dnxhd?type=DN10"},
    {"DN8H", "x-dnxhd?type=DN8H"},
    {"DN8L", "x-dnxhd?type=DN8L"},
    {"DN8M", "x-dnxhd?type=DN8S"},
    {"QH-P", "x-prores?type=HQPRORES"},
    {"PROR", "x-prores?type=SQPRORES"},
};

constexpr const char* kOtherClips = "DV?type=DV";

}  // namespace

const char* StreamTypeOfClip(const char* clip) {
  for (const StreamTypeEntry& e : kStreamTypes)
    if (std::strncmp(clip, e.clipPrefix, 4) == 0) return e.streamType;
  // Reached also by a code shorter than four characters, since strncmp stops at its end and no
  // prefix can then match.
  return kOtherClips;
}
