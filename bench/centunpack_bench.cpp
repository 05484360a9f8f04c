// Centunpack next to plain FFmpeg doing the same work: the two 4:2:2 conversions of a 1920x1080 frame in every
// variant against libswscale, and the DV100 decoder (DV codec component, then the conversions) against
// libavcodec's DVCPRO HD decode scaled to the full raster as BGR24 by libswscale.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "centunpack/DV100Decoder.h"
#include "centunpack/PixelConversionVariants.h"
#include "ratio_reporter.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#ifndef ZARN_DV_MODULE
#error ZARN_DV_MODULE names the DV codec module
#endif

namespace {

// Times the two packed 4:2:2 conversions of a 1920x1080 frame and a DV100 decode, each next to
// libswscale or libavcodec doing the same work. Each conversion benchmark runs once per variant
// index from a function table, and skips variants the processor lacks. The decoder benchmark first
// loads the DV codec module and registers it into a registry file of its own, then decodes one
// libavcodec-encoded frame again and again into BGR24. Once the runs end, the reporter prints each
// pair's ratio, and the registry file and its lock file are removed.
constexpr int kWidth = 1920, kHeight = 1080;

// The fixed seed gives the same bytes on every call, so each benchmark converts identical input:
// 1920*2*1080 = 4,147,200 bytes, two per pixel.
std::vector<uint8_t> Random422() {
  std::vector<uint8_t> v(static_cast<size_t>(kWidth) * 2 * kHeight);
  std::mt19937 rng(1);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// state.range(0) is the table entry, set by DenseRange at registration. Source rows are 2 bytes
// per pixel and destination rows outBytes per pixel, both packed with no padding.
void Conversion(benchmark::State& state, const PixelConvEntry* table, int outBytes) {
  const int entry = static_cast<int>(state.range(0));
  if (!PixelConvVariantSupported(entry)) {
    state.SkipWithError("not on this processor");
    return;
  }
  const auto src = Random422();
  std::vector<uint8_t> dst(static_cast<size_t>(kWidth) * outBytes * kHeight);
  for (auto _ : state) {
    table[entry](src.data(), kWidth * 2, dst.data(), kWidth * outBytes, kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data());
  }
}

void SwscaleConversion(benchmark::State& state, AVPixelFormat in, AVPixelFormat out, int outBytes) {
  const auto src = Random422();
  std::vector<uint8_t> dst(static_cast<size_t>(kWidth) * outBytes * kHeight);
  // Point sampling at the same size on both sides, so libswscale only converts the format and does
  // no resampling.
  SwsContext* context = sws_getContext(kWidth, kHeight, in, kWidth, kHeight, out, SWS_POINT, nullptr, nullptr, nullptr);
  if (!context) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  const uint8_t* srcPlanes[1] = {src.data()};
  const int srcSteps[1] = {kWidth * 2};
  uint8_t* dstPlanes[1] = {dst.data()};
  const int dstSteps[1] = {kWidth * outBytes};
  for (auto _ : state) {
    sws_scale(context, srcPlanes, srcSteps, 0, kHeight, dstPlanes, dstSteps);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(context);
}

// outBytes is 3 for BGR24 and 2 for UYVY, matching the destination formats.
void UyvyToBgr24(benchmark::State& s) { Conversion(s, kUyvyToBgr24Variants, 3); }
void UyvyToBgr24Swscale(benchmark::State& s) { SwscaleConversion(s, AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGR24, 3); }
void Yuy2ToUyvy(benchmark::State& s) { Conversion(s, kYuy2ToUyvyVariants, 2); }
void Yuy2ToUyvySwscale(benchmark::State& s) { SwscaleConversion(s, AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422, 2); }

// One DVCPRO HD 1080i/59.94 frame (1280x1080 coded) from libavcodec's encoder: a gradient picture.
std::vector<uint8_t> DvFrame() {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = 1280;
  context->height = 1080;
  context->pix_fmt = AV_PIX_FMT_YUV422P;
  context->time_base = {1001, 30000};
  std::vector<uint8_t> out;
  if (avcodec_open2(context, codec, nullptr) == 0) {
    AVFrame* frame = av_frame_alloc();
    frame->width = 1280;
    frame->height = 1080;
    frame->format = AV_PIX_FMT_YUV422P;
    av_frame_get_buffer(frame, 0);
    for (int plane = 0; plane < 3; plane++) {
      // In 4:2:2 the chroma planes are half the luma width, 640 of 1280. x+y wraps modulo 256
      // through the cast, giving repeating diagonal ramps.
      const int width = plane ? 640 : 1280;
      for (int y = 0; y < 1080; y++)
        for (int x = 0; x < width; x++) frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>(x + y);
    }
    AVPacket* packet = av_packet_alloc();
    // The null frame flushes the encoder, so its one packet can be received right after a single
    // frame.
    if (avcodec_send_frame(context, frame) == 0 && avcodec_send_frame(context, nullptr) == 0 &&
        avcodec_receive_packet(context, packet) == 0)
      out.assign(packet->data, packet->data + packet->size);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
  avcodec_free_context(&context);
  return out;
}

// The codec component comes from its module, registered into a registry of the benchmark's own.
const std::string& BenchRegistry() {
  // The process id keeps concurrent runs apart. The static holds one path, so main removes the
  // same file that was registered into.
  static const std::string path = "/tmp/zarn-centunpack-bench-" + std::to_string(getpid()) + ".reg";
  return path;
}

bool RegisterCodec() {
  // The lambda runs once per process. The environment variable is set before the module is loaded,
  // and the result is cached, so later calls neither reload the module nor register it again.
  static const bool registered = [] {
    setenv("ZARN_REGISTRY", BenchRegistry().c_str(), 1);
    void* module = dlopen(ZARN_DV_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) return false;
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
    const bool ok = registerServer && registerServer() == S_OK;
    dlclose(module);
    return ok;
  }();
  return registered;
}

void DV100Decoder(benchmark::State& state) {
  std::vector<uint8_t> frame = DvFrame();
  // Only a 480000-byte frame is decoded. Any other size, including the empty vector left by a
  // failed encode, skips the run.
  if (frame.size() != 480000 || !RegisterCodec()) {
    state.SkipWithError("no DV frame or no codec");
    return;
  }
  CDV100Decoder decoder;
  if (decoder.Init(2) != S_OK) {
    state.SkipWithError("the decoder cannot start");
    return;
  }
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * 3 * kHeight);
  for (auto _ : state) {
    // The size is passed by pointer, so it is set afresh to the buffer's capacity before every
    // call.
    DWORD size = static_cast<DWORD>(picture.size());
    if (FAILED(decoder.DecodeSample(frame.data(), static_cast<DWORD>(frame.size()), picture.data(), &size)))
      state.SkipWithError("DecodeSample failed");
    benchmark::DoNotOptimize(picture.data());
  }
  decoder.Close();
}

void DV100Libavcodec(benchmark::State& state) {
  std::vector<uint8_t> frame = DvFrame();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // One thread, so the decode is timed without libavcodec's threading.
  context->thread_count = 1;
  if (frame.empty() || avcodec_open2(context, codec, nullptr) != 0) {
    state.SkipWithError("no DV frame or no decoder");
    avcodec_free_context(&context);
    return;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* decoded = av_frame_alloc();
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * 3 * kHeight);
  SwsContext* scaler = nullptr;
  for (auto _ : state) {
    // The packet only points into the frame vector and is never unreferenced. Its data and size
    // are set again before every send.
    packet->data = frame.data();
    packet->size = static_cast<int>(frame.size());
    if (avcodec_send_packet(context, packet) != 0 || avcodec_receive_frame(context, decoded) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    // The cached context is created on the first pass and reused while the decoded size and format
    // stay the same. It scales the 1280-wide coded picture to the 1920x1080 BGR24 raster.
    scaler = sws_getCachedContext(scaler, decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format),
                                  kWidth, kHeight, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    uint8_t* planes[1] = {picture.data()};
    const int steps[1] = {kWidth * 3};
    sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, planes, steps);
    benchmark::DoNotOptimize(picture.data());
  }
  sws_freeContext(scaler);
  av_frame_free(&decoded);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

// One run per variant index, named "UyvyToBgr24/<entry>", which is the name PrintRatios builds
// again.
BENCHMARK(UyvyToBgr24)->DenseRange(0, kPixelConvVariantCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(UyvyToBgr24Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(Yuy2ToUyvy)->DenseRange(0, kPixelConvVariantCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Yuy2ToUyvySwscale)->Unit(benchmark::kMillisecond);
BENCHMARK(DV100Decoder)->Unit(benchmark::kMillisecond);
BENCHMARK(DV100Libavcodec)->Unit(benchmark::kMillisecond);

// The names passed to Ratio must match the registered benchmark names, including the "/<entry>"
// suffix of the variant runs.
void PrintRatios(const CRatioReporter& reporter) {
  for (int entry = 0; entry < kPixelConvVariantCount; entry++) {
    const std::string suffix = "/" + std::to_string(entry);
    std::printf("UyvyToBgr24 entry %d / libswscale: %.2f\n", entry,
                reporter.Ratio("UyvyToBgr24" + suffix, "UyvyToBgr24Swscale"));
    std::printf("Yuy2ToUyvy entry %d / libswscale: %.2f\n", entry,
                reporter.Ratio("Yuy2ToUyvy" + suffix, "Yuy2ToUyvySwscale"));
  }
  std::printf("DV100 decoder / libavcodec and libswscale: %.2f\n", reporter.Ratio("DV100Decoder", "DV100Libavcodec"));
}

}  // namespace

int main(int argc, char** argv) {
  // Both the registry file and its ".lock" companion are removed after the ratios are printed.
  return RunBenchmarksWithRatios(argc, argv, [](const CRatioReporter& reporter) {
    PrintRatios(reporter);
    std::remove(BenchRegistry().c_str());
    std::remove((BenchRegistry() + ".lock").c_str());
  });
}
