// libavcodec is loaded when a module first codes or decodes, not when the module is loaded: with the libraries it
// pulls in (some ninety) it takes longer to load than a Direct Convert of a short capture takes to run, and the
// modules that link this layer need it only on some of their paths. The functions the layers call are defined here
// and forward to the library's own; without the library they answer as a library without the codec would.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

void* Library() {
  static void* const library = [] {
    const std::string name = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    void* opened = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!opened) std::fprintf(stderr, "libavcodec cannot be loaded: %s\n", dlerror());
    return opened;
  }();
  return library;
}

// The library's own function of that name, looked up once.
template <class Function>
Function* Resolve(const char* name) {
  void* library = Library();
  return library ? reinterpret_cast<Function*>(dlsym(library, name)) : nullptr;
}

}  // namespace

// Each entry looks its target up once; a null target is the library or the function missing.
#define ZARN_AVCODEC_ENTRY(name) \
  static auto* const target = Resolve<decltype(name)>(#name)

extern "C" {

const AVCodec* avcodec_find_decoder(enum AVCodecID id) {
  ZARN_AVCODEC_ENTRY(avcodec_find_decoder);
  return target ? target(id) : nullptr;
}

const AVCodec* avcodec_find_encoder(enum AVCodecID id) {
  ZARN_AVCODEC_ENTRY(avcodec_find_encoder);
  return target ? target(id) : nullptr;
}

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
  ZARN_AVCODEC_ENTRY(avcodec_alloc_context3);
  return target ? target(codec) : nullptr;
}

void avcodec_free_context(AVCodecContext** context) {
  ZARN_AVCODEC_ENTRY(avcodec_free_context);
  if (target) target(context);
}

int avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
  ZARN_AVCODEC_ENTRY(avcodec_open2);
  return target ? target(context, codec, options) : AVERROR(ENOSYS);
}

void avcodec_flush_buffers(AVCodecContext* context) {
  ZARN_AVCODEC_ENTRY(avcodec_flush_buffers);
  if (target) target(context);
}

int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet) {
  ZARN_AVCODEC_ENTRY(avcodec_send_packet);
  return target ? target(context, packet) : AVERROR(ENOSYS);
}

int avcodec_receive_frame(AVCodecContext* context, AVFrame* frame) {
  ZARN_AVCODEC_ENTRY(avcodec_receive_frame);
  return target ? target(context, frame) : AVERROR(ENOSYS);
}

int avcodec_send_frame(AVCodecContext* context, const AVFrame* frame) {
  ZARN_AVCODEC_ENTRY(avcodec_send_frame);
  return target ? target(context, frame) : AVERROR(ENOSYS);
}

int avcodec_receive_packet(AVCodecContext* context, AVPacket* packet) {
  ZARN_AVCODEC_ENTRY(avcodec_receive_packet);
  return target ? target(context, packet) : AVERROR(ENOSYS);
}

AVPacket* av_packet_alloc(void) {
  ZARN_AVCODEC_ENTRY(av_packet_alloc);
  return target ? target() : nullptr;
}

void av_packet_free(AVPacket** packet) {
  ZARN_AVCODEC_ENTRY(av_packet_free);
  if (target) target(packet);
}

void av_packet_unref(AVPacket* packet) {
  ZARN_AVCODEC_ENTRY(av_packet_unref);
  if (target) target(packet);
}

}  // extern "C"
