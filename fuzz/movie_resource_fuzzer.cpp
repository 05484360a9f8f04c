// libFuzzer target for the movie resource ('moov') reader of movie files. The input is the resource's
// payload, read from a copy of exactly its size. Whatever reads must write again, and what that writes must
// read again.
#include "qt_movie_resource.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const std::string kPath = "/nonexistent/fuzz.mov";

std::vector<uint8_t> Payload(const std::vector<uint8_t>& atom) {
  const size_t header = atom.size() >= 16 && atom[3] == 1 && atom[0] == 0 && atom[1] == 0 && atom[2] == 0 ? 16 : 8;
  return std::vector<uint8_t>(atom.begin() + static_cast<std::ptrdiff_t>(header), atom.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> copy(data, data + size);
  std::unique_ptr<MovieRecord> movie;
  if (ParseMovieResource(copy, kPath, &movie) != noErr) {
    if (movie) std::abort();
    return 0;
  }
  std::vector<uint8_t> written;
  if (BuildMovieResource(*movie, kPath, &written) != noErr) std::abort();
  std::unique_ptr<MovieRecord> again;
  if (ParseMovieResource(Payload(written), kPath, &again) != noErr) std::abort();
  std::vector<uint8_t> rewritten;
  if (BuildMovieResource(*again, kPath, &rewritten) != noErr || rewritten.size() != written.size()) std::abort();
  // Durations and sample counts survive the round trip.
  if (again->tracks.size() != movie->tracks.size() || again->Duration() != movie->Duration()) std::abort();
  for (size_t i = 0; i < movie->tracks.size(); ++i)
    if (again->tracks[i]->media->SampleCount() != movie->tracks[i]->media->SampleCount() ||
        again->tracks[i]->media->Duration() != movie->tracks[i]->media->Duration())
      std::abort();
  return 0;
}
