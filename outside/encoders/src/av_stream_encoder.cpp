#include "av_stream_encoder.h"

#include <algorithm>
#include <thread>

namespace {

// The outside encoders run on the writer's thread, not on a pool of ours: libavcodec codes slices in parallel.
constexpr unsigned kMaxThreads = 8;

}  // namespace

int CAvStreamEncoder::Open(const AvStreamSetup& setup) {
  Close();
  const AVCodec* codec = avcodec_find_encoder(setup.id);
  if (!codec) return AVERROR_ENCODER_NOT_FOUND;
  AvContextPtr context(avcodec_alloc_context3(codec));
  AvFramePtr picture(av_frame_alloc());
  AvPacketPtr packet(av_packet_alloc());
  if (!context || !picture || !packet) return AVERROR(ENOMEM);
  context->width = setup.width;
  context->height = setup.height;
  context->pix_fmt = setup.format;
  context->time_base = setup.frameDuration;
  context->framerate = av_inv_q(setup.frameDuration);
  context->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads));
  context->thread_type = FF_THREAD_SLICE;
  if (setup.interlaced) context->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
  context->field_order = !setup.interlaced ? AV_FIELD_PROGRESSIVE : setup.topFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
  if (setup.configure) setup.configure(context.get());
  int result = avcodec_open2(context.get(), codec, nullptr);
  if (result < 0) return result;
  picture->width = setup.width;
  picture->height = setup.height;
  picture->format = setup.format;
  result = av_frame_get_buffer(picture.get(), 0);
  if (result < 0) return result;
  m_setup = setup;
  m_context = std::move(context);
  m_picture = std::move(picture);
  m_packet = std::move(packet);
  m_nextPts = 0;
  m_flushed = false;
  return 0;
}

void CAvStreamEncoder::Close() {
  m_context.reset();
  m_picture.reset();
  m_packet.reset();
}

int CAvStreamEncoder::Encode(const BYTE* frame, const Sink& sink) {
  if (!m_context || !frame) return AVERROR(EINVAL);
  if (m_flushed) return AVERROR_EOF;
  int result = av_frame_make_writable(m_picture.get());
  if (result < 0) return result;
  const int row = m_setup.width * 3;
  // Bottom-up: from the last row upwards the picture reads top-down.
  result = m_converter.Convert(AvPackedPicture(frame + static_cast<size_t>(m_setup.height - 1) * row, -row,
                                               m_setup.width, m_setup.height, AV_PIX_FMT_BGR24),
                               AvFramePicture(m_picture.get()), AvMatrixForRaster(m_setup.width, m_setup.height));
  if (result < 0) return result;
  m_picture->pts = m_nextPts++;
  m_picture->interlaced_frame = m_setup.interlaced;
  m_picture->top_field_first = m_setup.topFieldFirst;
  result = avcodec_send_frame(m_context.get(), m_picture.get());
  return result < 0 ? result : Drain(sink);
}

int CAvStreamEncoder::Flush(const Sink& sink) {
  if (!m_context || m_flushed) return 0;
  m_flushed = true;
  const int result = avcodec_send_frame(m_context.get(), nullptr);
  return result < 0 ? result : Drain(sink);
}

int CAvStreamEncoder::Drain(const Sink& sink) {
  for (;;) {
    const int result = avcodec_receive_packet(m_context.get(), m_packet.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
    if (result < 0) return result;
    sink(m_packet.get());
    av_packet_unref(m_packet.get());
  }
}
