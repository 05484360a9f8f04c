/*
 * Builds DNxHD test input by running ffmpeg. MakeDNxHDClip encodes ffmpeg's test pattern to a raw
 * file, cuts it into fixed-size frames and keeps them only if every frame's header holds the
 * expected compression ID and the count matches. FfmpegBottomUpFrames decodes that same file with
 * ffmpeg into flipped BGR24 pictures for comparison. Both cut their output with Split.
 */
#include "dnxhd_fixture.h"

namespace {

std::vector<Frame> Split(const std::vector<uint8_t>& all, size_t size) {
  std::vector<Frame> frames;
  // A size of 0 yields no frames instead of looping forever, and a tail shorter than size is
  // dropped: 10 bytes at size 4 give two frames and leave 2 bytes out.
  for (size_t i = 0; size && i + size <= all.size(); i += size) frames.emplace_back(all.begin() + i, all.begin() + i + size);
  return frames;
}

}  // namespace

uint32_t FrameCompressionId(const Frame& frame) {
  // Reading through byte 0x2B needs at least 0x2C bytes.
  if (frame.size() < 0x2C) return 0;
  // Big-endian read of bytes 0x28..0x2B: 00 00 04 E4 gives 1252.
  return uint32_t{frame[0x28]} << 24 | uint32_t{frame[0x29]} << 16 | uint32_t{frame[0x2A]} << 8 | frame[0x2B];
}

DNxHDClip MakeDNxHDClip(const CTestFolder& folder, const DNxHDClipSpec& spec, int count) {
  DNxHDClip clip;
  clip.path = folder.Path("clip-" + std::to_string(spec.compressionId) + ".dnxhd");
  if (!RunFfmpeg("-f lavfi -i testsrc2=s=" + FrameSize(spec.codedWidth, spec.codedHeight) + ":rate=25 -frames:v " +
                 std::to_string(count) + " -pix_fmt yuv422p " + spec.options + " -c:v dnxhd -f rawvideo " + clip.path))
    return clip;
  // If ffmpeg fails above, clip.frames stays empty, so callers detect every failure by the frame
  // count.
  std::vector<Frame> frames = Split(ReadWholeFile(clip.path), static_cast<size_t>(spec.frameBytes));
  for (const Frame& frame : frames)
    if (FrameCompressionId(frame) != spec.compressionId) return clip;
  // A file that does not split into exactly count frames of frameBytes also leaves frames empty.
  if (frames.size() == static_cast<size_t>(count)) clip.frames = std::move(frames);
  return clip;
}

std::vector<Frame> FfmpegBottomUpFrames(const CTestFolder& folder, const DNxHDClip& clip, const DNxHDClipSpec& spec) {
  const std::string out = folder.Path("reference-" + std::to_string(spec.compressionId) + ".bgr");
  // The vflip turns ffmpeg's top-down output over, so it compares with bottom-up frames.
  if (!RunFfmpeg("-f dnxhd -i " + clip.path + " -vf scale=w=" + std::to_string(spec.width) +
                 ":h=" + std::to_string(spec.height) + ":in_color_matrix=bt709:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int+full_chroma_inp,"
                 "vflip -pix_fmt bgr24 -f rawvideo " + out))
    return {};
  // Each picture is width*height*3 bytes: 1280x720 gives 2764800.
  return Split(ReadWholeFile(out), static_cast<size_t>(spec.width) * spec.height * 3);
}
