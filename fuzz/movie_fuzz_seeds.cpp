// Writes the seed corpus of the movie resource fuzzer: the 'moov' payloads of small movies written through
// the layer the movie writer's way (video, sound, timecode, display offsets, sync and partial sync samples).
#include "qt_movie_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace qttest;

namespace {

Bytes MoviePayload(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 0; at + 8 <= file.size();) {
    const uint32_t size = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 |
                          file[at + 3];
    if (size < 8 || size > file.size() - at) break;
    if (std::string(reinterpret_cast<const char*>(&file[at + 4]), 4) == "moov")
      return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return {};
}

bool WriteMovie(const std::string& path, bool reordered) {
  CMovieWriterDriver writer(path, 512);
  if (writer.Create() != noErr) return false;
  auto image = MakeImageDescription(0x64766370, 720, 576, "DV25 PAL", 24);
  auto sound = MakePcmDescription(48000, 24, 2, false);
  if (writer.AddVideoTrack(image.get(), 2500, 720 << 16, 576 << 16) != noErr ||
      writer.AddSoundTrack(sound.get(), 48000) != noErr)
    return false;
  const MediaSampleFlags open = mediaSampleNotSync | mediaSamplePartialSync;
  std::vector<CMovieWriterDriver::VideoFrame> video{{Bytes(300, 1), reordered ? open : 0},
                                                    {Bytes(200, 2), mediaSampleNotSync},
                                                    {Bytes(100, 3), 0}};
  if (writer.WriteChunk({{{Bytes(1920 * 6, 4), 1920}}}, video) != noErr) return false;
  if (writer.Finish(2500, {true}) != noErr) return false;
  return AddTimecodeTrack(path, 25.0, {{TimeCodeRecord{{1, 0, 0, 0}}, 0}}) == noErr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  int index = 0;
  for (const bool reordered : {false, true}) {
    const std::string movie = (folder / "movie.mov").string();
    if (!WriteMovie(movie, reordered)) return 1;
    const Bytes payload = MoviePayload(movie);
    std::filesystem::remove(movie);
    if (payload.empty()) return 1;
    std::ofstream(folder / ("seed-" + std::to_string(index++)), std::ios::binary)
        .write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
  }
  return 0;
}
