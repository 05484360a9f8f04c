// The outside reference of the decompressor benchmarks: libavcodec decoding one frame on one thread, as the
// codec layers under each of a filter's decoder threads run it, then libswscale converting the picture into
// BGR24 of the given size.
#pragma once

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <vector>

inline void LibavDecodeToBgr24(benchmark::State& state, AVCodecID id, const std::vector<uint8_t>& frame, int width,
                               int height) {
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  bool ready = context && packet && picture && !frame.empty();
  if (ready) {
    context->thread_count = 1;
    ready = avcodec_open2(context, codec, nullptr) >= 0 && av_new_packet(packet, static_cast<int>(frame.size())) >= 0;
  }
  if (!ready) {
    state.SkipWithError("cannot set up libavcodec");
  } else {
    std::copy(frame.begin(), frame.end(), packet->data);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
    uint8_t* planes[1] = {out.data()};
    const int steps[1] = {width * 3};
    SwsContext* scaler = nullptr;
    for (auto _ : state) {
      if (avcodec_send_packet(context, packet) < 0 || avcodec_receive_frame(context, picture) < 0) {
        state.SkipWithError("decode failed");
        break;
      }
      scaler = sws_getCachedContext(scaler, picture->width, picture->height,
                                    static_cast<AVPixelFormat>(picture->format), width, height, AV_PIX_FMT_BGR24,
                                    SWS_BICUBIC, nullptr, nullptr, nullptr);
      sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, planes, steps);
      benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(scaler);
  }
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}
