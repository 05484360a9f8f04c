/*
 * Builds ProRes test material with ffmpeg and reference pictures to compare a decoder against.
 * MakeProResClip encodes the moving test pattern into a QuickTime movie, copies its video into a
 * raw stream file, and splits that stream into coded frames by the size each frame carries at its
 * start. FfmpegBgrFrames decodes the same movie into packed BGR24 bytes. FrameAt and FlipRows then
 * cut one frame out of that run and reverse its row order.
 */
#include "prores_fixture.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Most significant byte first: bytes 00 00 01 00 give 256.
uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A raw ProRes stream is its frames back to back, each opening with its own 32-bit big-endian size.
std::vector<Frame> SplitFrames(const Frame& stream) {
  std::vector<Frame> frames;
  size_t at = 0;
  // A tail shorter than 8 bytes ends the loop without being added as a frame.
  while (at + 8 <= stream.size()) {
    const uint32_t size = ReadBigEndian32(stream.data() + at);
    // A size below 8, or one running past the stream's end, refuses the whole split. Checking
    // against size minus at cannot overflow, because the loop guarantees at + 8 fits. Example: 100
    // bytes, at 60, size 50 gives 50 > 40, so it throws.
    if (size < 8 || size > stream.size() - at) throw std::runtime_error("not a raw ProRes stream");
    frames.emplace_back(stream.begin() + at, stream.begin() + at + size);
    at += size;
  }
  return frames;
}

// Either side reaching HD (width 1280 or height 720) selects bt709, so 128x96 and 96x96 both use
// bt601.
const char* MatrixFor(int width, int height) { return (width >= 1280 || height >= 720) ? "bt709" : "bt601"; }

}  // namespace

ProResClip MakeProResClip(const CTestFolder& folder, int width, int height, int count, const std::string& profile) {
  ProResClip clip;
  const std::string name = "clip-" + FrameSize(width, height) + "-" + profile;
  clip.movie = folder.Path(name + ".mov");
  const std::string raw = folder.Path(name + ".prores");
  // The second run copies the coded video without re-encoding, so the split frames are byte for
  // byte the ones inside the movie.
  if (!RunFfmpeg("-f lavfi -i testsrc2=s=" + FrameSize(width, height) + ":rate=25 -frames:v " +
                 std::to_string(count) + " -pix_fmt yuv422p10le -c:v prores_ks -profile:v " + profile + " " +
                 clip.movie) ||
      !RunFfmpeg("-i " + clip.movie + " -c copy -f rawvideo " + raw))
    throw std::runtime_error("ffmpeg cannot make the ProRes clip");
  clip.frames = SplitFrames(ReadWholeFile(raw));
  if (clip.frames.size() != static_cast<size_t>(count)) throw std::runtime_error("ffmpeg made another frame count");
  return clip;
}

Frame FfmpegBgrFrames(const CTestFolder& folder, const std::string& movie, int codedWidth, int codedHeight,
                      int targetWidth, int targetHeight) {
  const std::string out = folder.Path("reference.bgr");
  std::string filters = std::string("scale=in_color_matrix=") + MatrixFor(codedWidth, codedHeight) +
                        ":in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int+full_chroma_inp,format=rgb24";
  if (targetWidth != codedWidth || targetHeight != codedHeight)
    filters += ",scale=" + std::to_string(targetWidth) + ":" + std::to_string(targetHeight) +
               ":flags=bicubic+accurate_rnd";
  filters += ",format=bgr24";
  if (!RunFfmpeg("-i " + movie + " -vf " + filters + " -f rawvideo " + out))
    throw std::runtime_error("ffmpeg cannot decode the clip");
  return ReadWholeFile(out);
}

Frame FrameAt(const Frame& frames, size_t index, int width, int height) {
  const size_t size = static_cast<size_t>(width) * height * 3;
  // Example: index 1 of 128x96 frames needs 2 x 36864 = 73728 bytes; a shorter run returns an
  // empty frame.
  if ((index + 1) * size > frames.size()) return {};
  return Frame(frames.begin() + index * size, frames.begin() + (index + 1) * size);
}

Frame FlipRows(const Frame& frame, int width, int height) {
  const size_t row = static_cast<size_t>(width) * 3;
  Frame flipped(frame.size());
  for (int r = 0; r < height; ++r)
    std::copy_n(frame.begin() + r * row, row, flipped.begin() + (height - 1 - r) * row);
  return flipped;
}
