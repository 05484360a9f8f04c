// Korbpack and Centpack against libavcodec's encoders called directly on the same frames: batches of 1080-line
// BGR24 frames (ffmpeg's moving test pattern, bottom-up as the writer hands them over) through the object, from
// VideoInit to the return of Shutdown, next to libswscale converting them (BT.709, studio range) and libavcodec
// encoding them. Korbpack codes DNxHD ID 1237 (1080p, 115 Mb/s) on its 4 encoder threads and is set against
// libavcodec's dnxhd encoder on 1 and on 4 threads; Centpack codes DVCPRO HD 1080i/59.94 and is set against
// libavcodec's dvvideo encoder on 1 thread and on every core. Centpack's conversion to YUY2 is also timed alone,
// by each processor variant, next to libswscale's.
// Frames per second of each, the ratio, the cores and the machine's load before and after.
#include <benchmark/benchmark.h>

#include "Bgr24ToYuy2.h"
#include "Centpack.h"
#include "Korbpack.h"
#include "dv_video_codec.h"
#include "ratio_reporter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>


namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kBatch = 240;   // frames per iteration: 8 s of video, so that starting up counts as in a real job
constexpr int kPictures = 8;  // distinct pictures, used in turn
constexpr int kKorbpackEncoders = 4;

const std::vector<Bytes>& Pictures() {
  static const std::vector<Bytes> pictures = [] {
    std::vector<Bytes> out;
    const std::string path = "/tmp/zarn-compressor-bench-" + std::to_string(getpid()) + ".bgr";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=" + std::to_string(kWidth) +
                                "x" + std::to_string(kHeight) + ":r=30000/1001 -frames:v " + std::to_string(kPictures) +
                                " -vf vflip -pix_fmt bgr24 -f rawvideo " + path;
    if (std::system(command.c_str()) == 0) {
      std::ifstream file(path, std::ios::binary);
      const Bytes all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      const size_t size = static_cast<size_t>(kWidth) * kHeight * 3;
      for (size_t at = 0; at + size <= all.size(); at += size)
        out.emplace_back(all.begin() + at, all.begin() + at + size);
    }
    std::remove(path.c_str());
    return out;
  }();
  return pictures;
}

HRESULT Count(BYTE*, LONG, void* user) {
  ++*static_cast<std::atomic<int>*>(user);
  return S_OK;
}

// One batch through an object, from its creation to the return of Shutdown.
template <class Object>
void ObjectBatches(benchmark::State& state, LONG bitRate, double rate, LONG codecParam1, LONG codecParam2) {
  const std::vector<Bytes>& pictures = Pictures();
  if (pictures.size() != kPictures) {
    state.SkipWithError("ffmpeg made no pictures");
    return;
  }
  std::vector<Bytes> frames = pictures;
  const BITMAPINFOHEADER format = CompressorInputFormat(kWidth, kHeight);
  for (auto _ : state) {
    IVideoCompressor* compressor = nullptr;
    if (com::CreateInstance<Object>(nullptr, IID_IVideoCompressor, reinterpret_cast<void**>(&compressor)) != S_OK) {
      state.SkipWithError("cannot create the object");
      return;
    }
    std::atomic<int> delivered{0};
    compressor->VideoInit(CompressorModeEncode, &format, bitRate, 0, 1, 1, rate, kWidth, kHeight, codecParam1,
                          codecParam2);
    compressor->SetCallback(&Count, &delivered);
    compressor->Activate();
    for (int i = 0; i < kBatch; ++i) {
      Bytes& frame = frames[i % kPictures];
      compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size()));
    }
    compressor->Shutdown();
    compressor->Release();
    if (delivered != kBatch) {
      state.SkipWithError("frames went missing");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same batch through libswscale and libavcodec called directly.
void LibavBatches(benchmark::State& state, AVCodecID id, int codedWidth, AVRational frameDuration, int64_t bitRate,
                  bool interlaced, int threads) {
  const std::vector<Bytes>& pictures = Pictures();
  if (pictures.size() != kPictures) {
    state.SkipWithError("ffmpeg made no pictures");
    return;
  }
  const AVCodec* codec = avcodec_find_encoder(id);
  SwsContext* scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, codedWidth, kHeight, AV_PIX_FMT_YUV422P,
                                      SWS_BICUBIC, nullptr, nullptr, nullptr);
  const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(scaler, matrix, 0, matrix, 0, 0, 1 << 16, 1 << 16);
  AVFrame* picture = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  picture->width = codedWidth;
  picture->height = kHeight;
  picture->format = AV_PIX_FMT_YUV422P;
  av_frame_get_buffer(picture, 0);
  for (auto _ : state) {
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = codedWidth;
    context->height = kHeight;
    context->pix_fmt = AV_PIX_FMT_YUV422P;
    context->time_base = frameDuration;
    context->framerate = av_inv_q(frameDuration);
    context->bit_rate = bitRate;
    context->thread_count = threads;
    if (interlaced) context->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
    if (avcodec_open2(context, codec, nullptr) < 0) {
      state.SkipWithError("the encoder refused the stream");
      avcodec_free_context(&context);
      break;
    }
    int encoded = 0;
    for (int i = 0; i <= kBatch; ++i) {
      if (i < kBatch) {
        av_frame_make_writable(picture);
        const Bytes& frame = pictures[i % kPictures];
        // Bottom-up: read from the last row upwards.
        const uint8_t* rows[1] = {frame.data() + static_cast<size_t>(kHeight - 1) * kWidth * 3};
        const int steps[1] = {-kWidth * 3};
        sws_scale(scaler, rows, steps, 0, kHeight, picture->data, picture->linesize);
        picture->pts = i;
        picture->interlaced_frame = interlaced;
        picture->top_field_first = interlaced;
        avcodec_send_frame(context, picture);
      } else {
        avcodec_send_frame(context, nullptr);
      }
      while (avcodec_receive_packet(context, packet) == 0) {
        ++encoded;
        av_packet_unref(packet);
      }
    }
    avcodec_free_context(&context);
    if (encoded != kBatch) {
      state.SkipWithError("frames went missing");
      break;
    }
  }
  av_packet_free(&packet);
  av_frame_free(&picture);
  sws_freeContext(scaler);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void Korbpack1080(benchmark::State& s) {
  setenv("ZARN_REGISTRY", "/dev/null/none", 1);  // no settings: the default of 4 encoders
  ObjectBatches<CKorbpack>(s, 0, 29.97, 1237, 0);
}
void LibavDnxhd1080Threads1(benchmark::State& s) {
  LibavBatches(s, AV_CODEC_ID_DNXHD, kWidth, {1001, 30000}, 115000000, false, 1);
}
void LibavDnxhd1080Threads4(benchmark::State& s) {
  LibavBatches(s, AV_CODEC_ID_DNXHD, kWidth, {1001, 30000}, 115000000, false, kKorbpackEncoders);
}
void Centpack1080i(benchmark::State& s) { ObjectBatches<CCentpack>(s, 100000000, 29.97, 0, 1); }
void LibavDv1080iThreads1(benchmark::State& s) {
  LibavBatches(s, AV_CODEC_ID_DVVIDEO, 1280, {1001, 30000}, 0, true, 1);
}
void LibavDv1080iThreadsAll(benchmark::State& s) {
  LibavBatches(s, AV_CODEC_ID_DVVIDEO, 1280, {1001, 30000}, 0, true,
               static_cast<int>(std::thread::hardware_concurrency()));
}

// Centpack's conversion of one bottom-up frame into the codec's YUY2 picture, by each processor variant on one
// thread, next to libswscale's BGR24 to YUYV422 of the same frames (BT.709, studio range).
void Bgr24ToYuy2Frames(benchmark::State& s, const Bgr24ToYuy2Variant* variant) {
  const std::vector<Bytes>& pictures = Pictures();
  if (pictures.size() != kPictures) {
    s.SkipWithError("ffmpeg made no pictures");
    return;
  }
  Bytes out(static_cast<size_t>(kWidth) * kHeight * 2);
  size_t next = 0;
  for (auto _ : s) {
    const uint8_t* last = pictures[next++ % kPictures].data() + static_cast<size_t>(kHeight - 1) * kWidth * 3;
    variant->convert(last, -kWidth * 3, out.data(), kWidth * 2, kWidth, kHeight);
    benchmark::DoNotOptimize(out.data());
  }
}

void LibswscaleBgr24ToYuyv(benchmark::State& s) {
  const std::vector<Bytes>& pictures = Pictures();
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, AV_PIX_FMT_YUYV422,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (pictures.size() != kPictures || !sws) {
    sws_freeContext(sws);
    s.SkipWithError("no pictures or no scaler");
    return;
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  Bytes out(static_cast<size_t>(kWidth) * kHeight * 2);
  size_t next = 0;
  for (auto _ : s) {
    const uint8_t* in[1] = {pictures[next++ % kPictures].data() + static_cast<size_t>(kHeight - 1) * kWidth * 3};
    const int inStride[1] = {-kWidth * 3};
    uint8_t* dst[1] = {out.data()};
    const int outStride[1] = {kWidth * 2};
    sws_scale(sws, in, inStride, 0, kHeight, dst, outStride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(sws);
}

BENCHMARK(LibswscaleBgr24ToYuyv)->Unit(benchmark::kMillisecond);
BENCHMARK(Korbpack1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibavDnxhd1080Threads1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibavDnxhd1080Threads4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Centpack1080i)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibavDv1080iThreads1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibavDv1080iThreadsAll)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("cores: %u, load average before: %s\n", std::thread::hardware_concurrency(), LoadAverage().c_str());
  // Centpack creates the DV codec component by CLSID: its class is linked in and served as a built-in class.
  com::RegisterBuiltinClass(CLSID_DvVideoCodec, &com::CreateInstance<CDvVideoCodec>);
  const Bgr24ToYuy2Variant* variants[4] = {};
  const int variantCount = Bgr24ToYuy2Variants(variants, 4);
  for (int v = 0; v < variantCount; ++v)
    benchmark::RegisterBenchmark((std::string("Bgr24ToYuy2_") + variants[v]->name).c_str(), Bgr24ToYuy2Frames,
                                 variants[v])
        ->Unit(benchmark::kMillisecond);
  return RunBenchmarksWithRatios(argc, argv, [&](const CRatioReporter& reporter) {
    std::printf("load average after: %s\n", LoadAverage().c_str());
    // Times are per batch: frames per second from them, and the speed of ours over the reference's.
    const auto fps = [&](const char* run) {
      const double ms = reporter.Time(run);
      return ms > 0 ? kBatch * 1000.0 / ms : 0.0;
    };
    const std::pair<const char*, const char*> pairs[] = {{"Korbpack1080", "LibavDnxhd1080Threads1"},
                                                         {"Korbpack1080", "LibavDnxhd1080Threads4"},
                                                         {"Centpack1080i", "LibavDv1080iThreads1"},
                                                         {"Centpack1080i", "LibavDv1080iThreadsAll"}};
    for (const auto& [ours, reference] : pairs) {
      const double a = fps(ours), b = fps(reference);
      if (a > 0 && b > 0) std::printf("%s %.1f fps, %s %.1f fps: %.2f times its speed\n", ours, a, reference, b, a / b);
    }
    for (int v = 0; v < variantCount; ++v) {
      const std::string run = std::string("Bgr24ToYuy2_") + variants[v]->name;
      const double ratio = reporter.Ratio("LibswscaleBgr24ToYuyv", run);
      if (ratio > 0) std::printf("%s: %.2f times libswscale's speed\n", run.c_str(), ratio);
    }
  });
}
