// Centcore against FFmpeg's DV100 encoder (libavcodec dvvideo) on the same pictures, at 1 thread and at all
// cores: frames per second of both, their ratio, and the PSNR of both outputs against the source picture.
// Centcore runs at the coded width and at full raster (with its resampler); FFmpeg always gets the picture at
// the coded width. The pictures are made by ffmpeg's testsrc2 at start, as they are ("pattern", with large flat
// areas) and with grain over every sample ("grain", no flat block anywhere), since coding work depends on the
// content. For the full-raster runs the PSNR
// reference is the same picture scaled to the coded width by ffmpeg (Lanczos), so it also measures the
// difference between the two resamplers. The "own" columns measure coding alone: each output against the coded-width picture that its
// encoder coded, for Centcore at full raster the picture its resampler made (the library's scalar reference).
#include <centcore.h>

#include "dsp.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Raster {
  const char* name;
  CompressionType type;
  int fullWidth, codedWidth, lines;
  AVRational frameRate;
};

const Raster kRasters[] = {
    {"1080i60", DVCPROHD1080i60, 1920, 1280, 1080, {30000, 1001}},
    {"720p60", DVCPROHD720p60, 1280, 960, 720, {60000, 1001}},
};

struct Content {
  const char* name;
  const char* filters;  // appended to the source
};

const Content kContents[] = {
    {"pattern", ""},
    {"grain", ",noise=alls=16:allf=u"},
};

struct FreeDeleter {
  void operator()(uint8_t* p) const { free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t[], FreeDeleter>;

AlignedBytes AlignedCopy(const std::vector<uint8_t>& v) {
  auto* p = static_cast<uint8_t*>(aligned_alloc(32, (v.size() + 31) / 32 * 32));
  memcpy(p, v.data(), v.size());
  return AlignedBytes(p);
}

std::vector<uint8_t> Ffmpeg(const std::string& filters, const std::string& pixFmt) {
  char path[] = "/tmp/centcore-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  const std::string cmd = "ffmpeg -v error -nostdin -f lavfi -i '" + filters + "' -frames:v 1 -pix_fmt " + pixFmt +
                          " -f rawvideo -y " + path;
  std::vector<uint8_t> data;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(path, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(f), {});
  }
  remove(path);
  return data;
}

struct Pictures {
  std::vector<uint8_t> full;         // packed YUY2 at full raster
  std::vector<uint8_t> coded;        // packed YUY2 at the coded width
  std::vector<uint8_t> codedPlanar;  // yuv422p at the coded width: FFmpeg's input and the PSNR reference
  std::vector<uint8_t> resampled;    // yuv422p: what Centcore's resampler makes of the full-raster picture
};

std::vector<uint8_t> Resample(const std::vector<uint8_t>& full, const Raster& r) {
  using namespace centcore;
  std::vector<uint8_t> planar(size_t(r.codedWidth) * 2 * r.lines);
  uint8_t* u = planar.data() + size_t(r.codedWidth) * r.lines;
  uint8_t* v = u + size_t(r.codedWidth / 2) * r.lines;
  std::vector<int16_t> rows[3];
  for (auto& row : rows) row.resize(r.fullWidth + 2 * kRowPad);
  for (int y = 0; y < r.lines; y++) {
    ConditionLine(&full[size_t(y) * r.fullWidth * 2], 0, r.fullWidth, rows[0].data() + kRowPad,
                  rows[1].data() + kRowPad, rows[2].data() + kRowPad);
    FilterRow(rows[0].data() + kRowPad, r.fullWidth, planar.data() + size_t(y) * r.codedWidth, r.codedWidth,
              KernelFor(r.codedWidth, false));
    // In YUY2 the first chroma byte of a pair is U.
    FilterRow(rows[1].data() + kRowPad, r.fullWidth / 2, u + size_t(y) * r.codedWidth / 2, r.codedWidth / 2,
              KernelFor(r.codedWidth, true));
    FilterRow(rows[2].data() + kRowPad, r.fullWidth / 2, v + size_t(y) * r.codedWidth / 2, r.codedWidth / 2,
              KernelFor(r.codedWidth, true));
  }
  return planar;
}

std::map<std::string, Pictures> g_pictures;

const Pictures& PicturesFor(const Raster& r, const Content& c) {
  Pictures& p = g_pictures[std::string(r.name) + "/" + c.name];
  if (p.full.empty()) {
    const std::string source =
        "testsrc2=size=" + std::to_string(r.fullWidth) + "x" + std::to_string(r.lines) + c.filters;
    const std::string scale = source + ",scale=" + std::to_string(r.codedWidth) + "x" + std::to_string(r.lines) +
                              ":flags=lanczos";
    p.full = Ffmpeg(source, "yuyv422");
    p.coded = Ffmpeg(scale, "yuyv422");
    p.codedPlanar = Ffmpeg(scale, "yuv422p");
    p.resampled = Resample(p.full, r);
  }
  return p;
}

double Psnr(const std::vector<uint8_t>& dif, const Raster& r, const std::vector<uint8_t>& ref) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> padded(dif);
  padded.resize(dif.size() + AV_INPUT_BUFFER_PADDING_SIZE);
  packet->data = padded.data();
  packet->size = static_cast<int>(dif.size());
  double psnr = 0;
  if (avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_packet(ctx, packet) == 0 &&
      avcodec_receive_frame(ctx, frame) == 0 && frame->width == r.codedWidth) {
    double se = 0;
    size_t n = 0, at = 0;
    for (int p = 0; p < 3; p++) {
      const int w = p ? r.codedWidth / 2 : r.codedWidth;
      for (int y = 0; y < r.lines; y++, at += w)
        for (int x = 0; x < w; x++, n++) {
          const double d = double(frame->data[p][y * frame->linesize[p] + x]) - ref[at + x];
          se += d * d;
        }
    }
    psnr = 10 * std::log10(255.0 * 255.0 * n / se);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return psnr;
}

struct Result {
  double fps = 0;
  double psnr = 0;
  double ownPsnr = 0;  // against the picture the encoder coded
};
std::map<std::string, Result> g_results;  // "raster/encoder/input/threads"

std::string Key(const Raster& r, const Content& c, const char* encoder, const char* input, int threads) {
  return std::string(r.name) + "/" + c.name + "/" + encoder + "/" + input + "/" + std::to_string(threads);
}

void Record(benchmark::State& state, const std::string& key, double seconds, const std::vector<uint8_t>& out,
            const Raster& r, const Pictures& p, const std::vector<uint8_t>& coded) {
  const double fps = state.iterations() / seconds;
  state.counters["fps"] = fps;
  // With --benchmark_repetitions the summary keeps the best run: the machine may be busy with other work.
  Result& result = g_results[key];
  if (fps > result.fps) result.fps = fps;
  result.psnr = Psnr(out, r, p.codedPlanar);
  result.ownPsnr = Psnr(out, r, coded);
}

void CentcoreEncode(benchmark::State& state, const Raster& r, const Content& c, int fullRaster, int threads) {
  const Pictures& p = PicturesFor(r, c);
  AlignedBytes input = AlignedCopy(fullRaster ? p.full : p.coded);
  const int size = DVCPROHDGetCompressSize(r.type);
  AlignedBytes output = AlignedCopy(std::vector<uint8_t>(size));
  void* encoder = DVCPROHDOpenEncoder(r.type, threads);
  if (!encoder) {
    state.SkipWithError("open failed");
    return;
  }
  unsigned long frame = 0;
  std::vector<uint8_t> first;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    DVCPROHDEncodeAFrame(encoder, input.get(), output.get(), frame, 0, fullRaster);
    if (frame++ == 0) first.assign(output.get(), output.get() + size);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  DVCPROHDCloseEncoder(encoder);
  Record(state, Key(r, c, "centcore", fullRaster ? "full" : "coded", threads), seconds, first, r, p,
         fullRaster ? p.resampled : p.codedPlanar);
}

void FfmpegEncode(benchmark::State& state, const Raster& r, const Content& c, int threads) {
  const Pictures& p = PicturesFor(r, c);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = r.codedWidth;
  ctx->height = r.lines;
  ctx->pix_fmt = AV_PIX_FMT_YUV422P;
  ctx->time_base = av_inv_q(r.frameRate);
  ctx->framerate = r.frameRate;
  ctx->thread_count = threads;
  ctx->thread_type = FF_THREAD_SLICE;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    state.SkipWithError("dvvideo encoder refused the raster");
    avcodec_free_context(&ctx);
    return;
  }
  frame->width = r.codedWidth;
  frame->height = r.lines;
  frame->format = AV_PIX_FMT_YUV422P;
  av_frame_get_buffer(frame, 32);
  size_t at = 0;
  for (int plane = 0; plane < 3; plane++) {
    const int w = plane ? r.codedWidth / 2 : r.codedWidth;
    for (int y = 0; y < r.lines; y++, at += w) memcpy(frame->data[plane] + y * frame->linesize[plane], &p.codedPlanar[at], w);
  }
  std::vector<uint8_t> first;
  int64_t pts = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    frame->pts = pts++;
    avcodec_send_frame(ctx, frame);
    if (avcodec_receive_packet(ctx, packet) == 0) {
      if (first.empty()) first.assign(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  Record(state, Key(r, c, "ffmpeg", "coded", threads), seconds, first, r, p, p.codedPlanar);
}

void PrintSummary(const std::vector<int>& threadCounts) {
  printf("\n%-8s %-8s %-6s %-8s %12s %12s %8s %12s %12s %12s %12s\n", "raster", "content", "input", "threads",
         "centcore fps", "ffmpeg fps", "ratio", "centcore dB", "ffmpeg dB", "own cc dB", "own ff dB");
  for (const Raster& r : kRasters)
    for (const Content& content : kContents)
      for (const char* input : {"coded", "full"})
        for (int threads : threadCounts) {
          const Result& c = g_results[Key(r, content, "centcore", input, threads)];
          const Result& f = g_results[Key(r, content, "ffmpeg", "coded", threads)];
          if (c.fps == 0 && f.fps == 0) continue;
          printf("%-8s %-8s %-6s %-8d %12.1f %12.1f %8.2f %12.2f %12.2f %12.2f %12.2f\n", r.name, content.name, input,
                 threads, c.fps, f.fps, f.fps > 0 ? c.fps / f.fps : 0.0, c.psnr, f.psnr, c.ownPsnr, f.ownPsnr);
        }
}

}  // namespace

int main(int argc, char** argv) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> threadCounts = {1};
  if (cores > 1) threadCounts.push_back(cores);
  for (const Raster& r : kRasters)
    for (const Content& c : kContents)
      for (int threads : threadCounts) {
        const std::string suffix = std::string(r.name) + "/" + c.name + "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(("Centcore/coded/" + suffix).c_str(),
                                     [&r, &c, threads](benchmark::State& s) { CentcoreEncode(s, r, c, 0, threads); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Centcore/full/" + suffix).c_str(),
                                     [&r, &c, threads](benchmark::State& s) { CentcoreEncode(s, r, c, 1, threads); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("FFmpeg/coded/" + suffix).c_str(),
                                     [&r, &c, threads](benchmark::State& s) { FfmpegEncode(s, r, c, threads); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
      }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary(threadCounts);
  return 0;
}
