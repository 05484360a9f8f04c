/*
 * Wraps libavcodec decoders and encoders in owners that free their context, packet and frame, and
 * routes libavutil's log and error texts to the debugger output. Each Open first calls AvRouteLog
 * and Close, builds its objects in locals and moves them into the members only once the codec has
 * opened, so a failed Open leaves the object closed. Decode and Encode each pass one frame in and
 * take one result out; Send drains every packet the encoder lets go, for encoders that hold frames
 * back.
 */
#include "libav/av_codec.h"

#include <windows.h>

#include <climits>
#include <cstdio>

#include <mutex>

#include <dlfcn.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

// The message is cut to fit 511 characters plus the newline, whatever the lengths of where and
// what.
void AvReportError(const char* where, const char* what, int averror) {
  char reason[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, reason, sizeof reason);
  char line[512];
  std::snprintf(line, sizeof line, "%s : %s (%s)\n", where, what, reason);
  OutputDebugStringA(line);
}

namespace {

// Messages more detailed than AV_LOG_INFO are dropped; printPrefix lives per thread because
// libavutil uses it to carry whether the next piece starts a new line.
void LogToDebugger(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_INFO) return;
  static thread_local int printPrefix = 1;
  char line[1024];
  av_log_format_line2(avcl, level, format, args, line, sizeof line, &printPrefix);
  OutputDebugStringA(line);
}

}  // namespace

// call_once sets the callback once per process, even when codecs on several threads open at the
// same time.
void AvRouteLog() {
  static std::once_flag routed;
  std::call_once(routed, [] {
    // libavutil keeps the callback for the whole process: the module that holds it stays loaded from now on.
    Dl_info self{};
    // RTLD_NOLOAD only takes a reference to the module already loaded, and RTLD_NODELETE keeps it
    // from being unloaded; without a module name the callback is set anyway.
    if (dladdr(reinterpret_cast<void*>(&LogToDebugger), &self) && self.dli_fname)
      dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    av_log_set_callback(LogToDebugger);
  });
}

int CAvFrameDecoder::Open(AVCodecID id, uint32_t codecTag, int width, int height) {
  AvRouteLog();
  Close();
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return AVERROR_DECODER_NOT_FOUND;
  AvContextPtr context(avcodec_alloc_context3(codec));
  AvPacketPtr packet(av_packet_alloc());
  AvFramePtr picture(av_frame_alloc());
  if (!context || !packet || !picture) return AVERROR(ENOMEM);
  context->codec_tag = codecTag;
  context->width = width;
  context->height = height;
  context->thread_count = 1;
  const int result = avcodec_open2(context.get(), codec, nullptr);
  if (result < 0) return result;
  m_context = std::move(context);
  m_packet = std::move(packet);
  m_picture = std::move(picture);
  return 0;
}

void CAvFrameDecoder::Close() {
  m_context.reset();
  m_packet.reset();
  m_picture.reset();
}

int CAvFrameDecoder::Decode(const uint8_t* data, size_t size, const AVFrame** picture) {
  if (!m_context) return AVERROR(EINVAL);
  // Sizes above INT_MAX / 2 are refused, so the cast to the packet's int size below cannot
  // overflow.
  if (!data || size == 0 || size > INT_MAX / 2 || !picture) return AVERROR_INVALIDDATA;
  av_frame_unref(m_picture.get());
  // A packet without a buffer of its own: avcodec_send_packet copies it into a padded one.
  av_packet_unref(m_packet.get());
  m_packet->data = const_cast<uint8_t*>(data);
  m_packet->size = static_cast<int>(size);
  int result = avcodec_send_packet(m_context.get(), m_packet.get());
  // The packet is emptied at once so that it never keeps pointing at the caller's bytes, and the
  // next av_packet_unref has nothing of theirs to release.
  m_packet->data = nullptr;
  m_packet->size = 0;
  if (result >= 0) result = avcodec_receive_frame(m_context.get(), m_picture.get());
  if (result < 0) {
    // Leave no half-sent frame behind to come out with the next one.
    avcodec_flush_buffers(m_context.get());
    // EAGAIN means the decoder wanted more input before giving a picture, which a whole frame
    // should never need, so it is reported as invalid data.
    return result == AVERROR(EAGAIN) ? AVERROR_INVALIDDATA : result;
  }
  *picture = m_picture.get();
  return 0;
}

int CAvFrameEncoder::Open(const AvEncoderSetup& setup) {
  AvRouteLog();
  Close();
  const AVCodec* codec = avcodec_find_encoder(setup.id);
  if (!codec) return AVERROR_ENCODER_NOT_FOUND;
  AvContextPtr context(avcodec_alloc_context3(codec));
  AvFramePtr input(av_frame_alloc());
  AvPacketPtr packet(av_packet_alloc());
  if (!context || !input || !packet) return AVERROR(ENOMEM);
  context->width = setup.width;
  context->height = setup.height;
  context->pix_fmt = setup.format;
  context->time_base = setup.timeBase;
  // The frame rate is the inverse of the time base: {1, 25} gives 25 frames a second.
  context->framerate = av_inv_q(setup.timeBase);
  context->bit_rate = setup.bitRate;
  context->flags |= setup.flags;
  if (setup.gopSize > 0) context->gop_size = setup.gopSize;
  // The quantiser is turned into libavcodec's lambda units.
  if (setup.quantiser > 0) context->global_quality = setup.quantiser * FF_QP2LAMBDA;
  // configure runs after this line, so it alone can turn B-frames back on.
  context->max_b_frames = 0;
  context->thread_count = setup.threads;
  if (setup.threads > 1) context->thread_type = FF_THREAD_SLICE;
  if (setup.configure) setup.configure(context.get());
  int result = avcodec_open2(context.get(), codec, nullptr);
  if (result < 0) return result;
  input->width = setup.width;
  input->height = setup.height;
  input->format = setup.format;
  // An alignment of 0 lets libavutil choose its default for the picture's buffers.
  result = av_frame_get_buffer(input.get(), 0);
  if (result < 0) return result;
  m_context = std::move(context);
  m_input = std::move(input);
  m_packet = std::move(packet);
  // Time stamps restart at 0 on each open.
  m_nextPts = 0;
  return 0;
}

void CAvFrameEncoder::Close() {
  m_context.reset();
  m_input.reset();
  m_packet.reset();
}

AVFrame* CAvFrameEncoder::WritableInput() {
  if (!m_input || av_frame_make_writable(m_input.get()) < 0) return nullptr;
  return m_input.get();
}

int CAvFrameEncoder::Encode(const AVPacket** packet) {
  if (!m_context || !packet) return AVERROR(EINVAL);
  av_packet_unref(m_packet.get());
  // Each frame's pts is one more than the last, in time-base units; Encode and Send share the
  // counter.
  m_input->pts = m_nextPts++;
  int result = avcodec_send_frame(m_context.get(), m_input.get());
  if (result >= 0) result = avcodec_receive_packet(m_context.get(), m_packet.get());
  // EAGAIN means the encoder held the frame back, which this one-packet-per-frame path rules out,
  // so it is reported as AVERROR_BUG.
  if (result < 0) return result == AVERROR(EAGAIN) ? AVERROR_BUG : result;
  *packet = m_packet.get();
  return 0;
}

const uint8_t* CAvFrameEncoder::GlobalHeader(size_t* size) const {
  *size = m_context && m_context->extradata ? static_cast<size_t>(m_context->extradata_size) : 0;
  return *size ? m_context->extradata : nullptr;
}

int CAvFrameEncoder::Send(bool endOfStream, const std::function<void(const AVPacket*)>& sink) {
  if (!m_context) return AVERROR(EINVAL);
  if (!endOfStream) m_input->pts = m_nextPts++;
  int result = avcodec_send_frame(m_context.get(), endOfStream ? nullptr : m_input.get());
  // Packets are taken until the encoder answers EAGAIN (it wants more input) or AVERROR_EOF (all
  // flushed after the end of the stream); both count as success.
  while (result >= 0) {
    av_packet_unref(m_packet.get());
    result = avcodec_receive_packet(m_context.get(), m_packet.get());
    if (result >= 0) sink(m_packet.get());
  }
  av_packet_unref(m_packet.get());
  return result == AVERROR(EAGAIN) || result == AVERROR_EOF ? 0 : result;
}
