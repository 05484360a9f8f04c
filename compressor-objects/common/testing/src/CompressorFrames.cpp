#include "CompressorFrames.h"

#include "testsupport/ZarnProgram.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace zarn::test {
namespace {

std::vector<CompressorFrame> SplitFile(const std::filesystem::path& path, size_t size) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<BYTE> all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<CompressorFrame> frames;
  for (size_t at = 0; size && at + size <= all.size(); at += size)
    frames.emplace_back(all.begin() + at, all.begin() + at + size);
  return frames;
}

}  // namespace

HRESULT CFrameCollector::Output(BYTE* data, LONG size, void* user) {
  auto* self = static_cast<CFrameCollector*>(user);
  std::lock_guard<std::mutex> guard(self->m_lock);
  self->m_frames.emplace_back(data, data + (size > 0 ? size : 0));
  return S_OK;
}

std::vector<CompressorFrame> CFrameCollector::Frames() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_frames;
}

std::vector<CompressorFrame> DistinctBgr24Frames(int width, int height, int count) {
  std::vector<CompressorFrame> frames;
  const int band = std::max(2, height / 8);
  for (int i = 0; i < count; ++i) {
    CompressorFrame frame(static_cast<size_t>(width) * height * 3);
    const int bandTop = (i * 37) % std::max(1, height - band);
    for (int y = 0; y < height; ++y) {
      BYTE* row = frame.data() + static_cast<size_t>(y) * width * 3;
      const bool inBand = y >= bandTop && y < bandTop + band;
      for (int x = 0; x < width; ++x) {
        BYTE* p = row + static_cast<size_t>(x) * 3;
        if (inBand) {
          p[0] = static_cast<BYTE>(40 + (i * 53) % 180);
          p[1] = static_cast<BYTE>(220 - (i * 29) % 160);
          p[2] = static_cast<BYTE>(60 + (i * 71) % 170);
        } else {
          p[0] = static_cast<BYTE>(32 + 160 * x / width);
          p[1] = static_cast<BYTE>(32 + 160 * y / height);
          p[2] = static_cast<BYTE>(96 + (i * 11) % 64);
        }
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<CompressorFrame> TestPatternFrames(int width, int height, int count, const std::filesystem::path& folder,
                                               const std::string& filters) {
  const std::filesystem::path path = folder / "pattern.bgr";
  const CommandRun run = RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + std::to_string(width) +
                                    "x" + std::to_string(height) + ":r=60000/1001 -frames:v " + std::to_string(count) +
                                    " -vf " + filters + "vflip -pix_fmt bgr24 -f rawvideo " + path.string());
  if (run.exitCode != 0) return {};
  return SplitFile(path, static_cast<size_t>(width) * height * 3);
}

void WriteFrames(const std::filesystem::path& path, const std::vector<CompressorFrame>& frames) {
  std::ofstream file(path, std::ios::binary);
  for (const CompressorFrame& f : frames) file.write(reinterpret_cast<const char*>(f.data()), f.size());
}

const char* MatrixOfRaster(int width, int height) { return (width >= 1280 || height >= 720) ? "bt709" : "bt601"; }

CompressorFrame DecodeToBgr24(AVCodecID codec, const CompressorFrame& frame, int width, int height) {
  const AVCodec* decoder = avcodec_find_decoder(codec);
  AVCodecContext* context = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  CompressorFrame out;
  // libavcodec reads a little past the data: the packet gets padding of its own.
  std::vector<uint8_t> padded(frame.begin(), frame.end());
  padded.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE);
  if (context && packet && picture && avcodec_open2(context, decoder, nullptr) == 0) {
    packet->data = padded.data();
    packet->size = static_cast<int>(frame.size());
    int result = avcodec_send_packet(context, packet);
    if (result == 0) result = avcodec_receive_frame(context, picture);
    // A decoder that holds a picture back for reordering gives it up at the end of the stream.
    if (result == AVERROR(EAGAIN) && avcodec_send_packet(context, nullptr) == 0)
      result = avcodec_receive_frame(context, picture);
    if (result == 0) {
      SwsContext* scaler = sws_getContext(
          picture->width, picture->height, static_cast<AVPixelFormat>(picture->format), width, height, AV_PIX_FMT_BGR24,
          SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
      if (scaler) {
        const int* matrix =
            sws_getCoefficients(std::string(MatrixOfRaster(width, height)) == "bt709" ? SWS_CS_ITU709 : SWS_CS_ITU601);
        sws_setColorspaceDetails(scaler, matrix, 0, matrix, 0, 0, 1 << 16, 1 << 16);
        out.resize(static_cast<size_t>(width) * height * 3);
        // Written from the last row up: the writer's frames are bottom-up.
        uint8_t* planes[1] = {out.data() + static_cast<size_t>(height - 1) * width * 3};
        const int strides[1] = {-width * 3};
        if (sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, planes, strides) != height)
          out.clear();
        sws_freeContext(scaler);
      }
    }
  }
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return out;
}

std::vector<CompressorFrame> FfmpegDecodeToBgr24(const std::vector<CompressorFrame>& frames, const char* format,
                                                 int width, int height, const std::filesystem::path& folder,
                                                 std::string* log) {
  const std::filesystem::path stream = folder / "stream.bin", pictures = folder / "pictures.bgr";
  WriteFrames(stream, frames);
  const std::string matrix = std::string(MatrixOfRaster(width, height)) == "bt709" ? "bt709" : "smpte170m";
  const CommandRun run =
      RunCommand("ffmpeg -nostdin -v error -y -f " + std::string(format) + " -i " + stream.string() +
                 " -vf scale=" + std::to_string(width) + ":" + std::to_string(height) + ":in_color_matrix=" + matrix +
                 ":in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,vflip -pix_fmt bgr24 "
                 "-f rawvideo " +
                 pictures.string());
  if (log) *log = run.output;
  if (run.exitCode != 0) return {};
  return SplitFile(pictures, static_cast<size_t>(width) * height * 3);
}

}  // namespace zarn::test
