#include "qt_movie_model.h"

#include "qt_atom_io.h"
#include "quicktime/qt_descriptions.h"
#include "quicktime/qt_memory.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

thread_local OSErr t_moviesError = noErr;

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kMovieEpochOffset = 2082844800;

}  // namespace

OSErr SetMoviesError(OSErr error) {
  t_moviesError = error;
  return error;
}

OSErr GetMoviesError() { return t_moviesError; }

void SetIdentity(MatrixRecord& m) {
  m = MatrixRecord{};
  m.matrix[0][0] = fixed1;
  m.matrix[1][1] = fixed1;
  m.matrix[2][2] = fract1;
}

uint32_t MovieClockNow() { return static_cast<uint32_t>(int64_t{std::time(nullptr)} + kMovieEpochOffset); }

namespace {

int64_t ClampTo64(__int128 value) {
  if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

// 128-bit intermediates: durations in a 48 kHz scale times a large movie scale overflow 64 bits.
int64_t ScaleTime(int64_t value, int64_t to, int64_t from) {
  if (from <= 0) return 0;
  const __int128 scaled = static_cast<__int128>(value) * to;
  return ClampTo64(scaled >= 0 ? (scaled + from / 2) / from : (scaled - from / 2) / from);
}

int64_t ScaleTimeUp(int64_t value, int64_t to, int64_t from) {
  if (from <= 0) return 0;
  const __int128 scaled = static_cast<__int128>(value) * to;
  // Division truncates toward zero: only a positive remainder needs the next unit.
  return ClampTo64(scaled / from + (scaled % from > 0 ? 1 : 0));
}

int64_t MediaRecord::Duration() const {
  int64_t total = 0;
  for (const SampleRun& run : runs) total += int64_t{run.count} * run.duration;
  return total;
}

uint64_t MediaRecord::SampleCount() const {
  uint64_t total = 0;
  for (const SampleRun& run : runs) total += run.count;
  return total;
}

int64_t TrackRecord::Duration() const {
  int64_t total = 0;
  for (const EditRecord& edit : edits) total += edit.trackDuration;
  return total;
}

int64_t MovieRecord::Duration() const {
  int64_t longest = 0;
  for (const auto& track : tracks) longest = std::max(longest, track->Duration());
  return longest;
}

const std::vector<uint8_t>* RunDescription(const MediaRecord& media, const SampleRun& run) {
  if (run.description == 0 || run.description > media.descriptions.size()) return nullptr;
  return &media.descriptions[run.description - 1];
}

uint32_t PacketFrames(OSType mediaType, const std::vector<uint8_t>& description) {
  if (mediaType != SoundMediaType || description.size() < sizeof(SoundDescriptionV1)) return 1;
  SoundDescriptionV1 sound;
  std::memcpy(&sound, description.data(), sizeof sound);
  if (sound.desc.version != 1 || sound.desc.compressionID != variableCompression || sound.samplesPerPacket == 0)
    return 1;
  return sound.samplesPerPacket;
}

bool DescriptionBytes(Handle h, const uint8_t** bytes, size_t* size) {
  if (!h || !*h) return false;
  const Size held = GetHandleSize(h);
  if (held < static_cast<Size>(sizeof(SampleDescription))) return false;
  int32_t descSize;
  std::memcpy(&descSize, *h, sizeof descSize);
  if (descSize < static_cast<int32_t>(sizeof(SampleDescription)) || descSize > held) return false;
  *bytes = reinterpret_cast<const uint8_t*>(*h);
  *size = static_cast<size_t>(descSize);
  return true;
}

uint32_t FindOrAddDescription(MediaRecord& media, const uint8_t* bytes, size_t size) {
  if (size < sizeof(SampleDescription)) return 0;
  // The data reference index is the layer's to set, so two descriptions differing only there are equal.
  std::vector<uint8_t> copy(bytes, bytes + size);
  std::fill(copy.begin() + 14, copy.begin() + 16, 0);
  for (size_t i = media.descriptions.size(); i > 0; --i)
    if (media.descriptions[i - 1] == copy) return static_cast<uint32_t>(i);
  media.descriptions.push_back(std::move(copy));
  return static_cast<uint32_t>(media.descriptions.size());
}

void AppendRun(MediaRecord& media, const SampleRun& run) {
  if (!media.runs.empty()) {
    SampleRun& last = media.runs.back();
    const bool continues = last.source == run.source && last.description == run.description &&
                           last.size == run.size && last.duration == run.duration &&
                           last.displayOffset == run.displayOffset && last.flags == run.flags &&
                           last.offset + uint64_t{last.count} * last.size == run.offset &&
                           uint64_t{last.count} + run.count <= std::numeric_limits<uint32_t>::max();
    if (continues) {
      last.count += run.count;
      return;
    }
  }
  media.runs.push_back(run);
}

uint32_t DataRefForPath(MediaRecord& media, const std::string& path) {
  for (size_t i = 0; i < media.dataRefs.size(); ++i)
    if (media.dataRefs[i].path == path) return static_cast<uint32_t>(i + 1);
  DataRefRecord ref;
  ref.path = path;
  media.dataRefs.push_back(std::move(ref));
  return static_cast<uint32_t>(media.dataRefs.size());
}

std::string MediaDataPath(const MediaRecord& media) {
  if (!media.dataRefs.empty()) return media.dataRefs.front().path;
  return media.track && media.track->movie ? media.track->movie->homePath : std::string();
}
