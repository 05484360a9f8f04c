#include "av_stream_encoder.h"

#include <algorithm>
#include <thread>

namespace {

// The outside encoders run on the writer's thread, not on a pool of ours: libavcodec codes slices in parallel.
constexpr unsigned kMaxThreads = 8;

}  // namespace

int CAvStreamEncoder::Open(const AvStreamSetup& setup) {
  AvEncoderSetup encoder = setup.encoder;
  encoder.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads));
  if (setup.interlaced) encoder.flags |= AV_CODEC_FLAG_INTERLACED_DCT;
  const auto configure = encoder.configure;
  encoder.configure = [&setup, configure](AVCodecContext* context) {
    context->field_order = !setup.interlaced ? AV_FIELD_PROGRESSIVE : setup.topFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
    if (configure) configure(context);
  };
  const int result = m_encoder.Open(encoder);
  if (result < 0) return result;
  m_setup = setup;
  m_flushed = false;
  return 0;
}

int CAvStreamEncoder::Encode(const BYTE* frame, const Sink& sink) {
  if (!m_encoder.IsOpen() || !frame) return AVERROR(EINVAL);
  if (m_flushed) return AVERROR_EOF;
  AVFrame* picture = m_encoder.WritableInput();
  if (!picture) return AVERROR(ENOMEM);
  const int width = m_setup.encoder.width, height = m_setup.encoder.height, row = width * 3;
  // Bottom-up: from the last row upwards the picture reads top-down.
  const int result = m_converter.Convert(
      AvPackedPicture(frame + static_cast<size_t>(height - 1) * row, -row, width, height, AV_PIX_FMT_BGR24),
      AvFramePicture(picture), AvMatrixForRaster(width, height));
  if (result < 0) return result;
  picture->interlaced_frame = m_setup.interlaced;
  picture->top_field_first = m_setup.topFieldFirst;
  return m_encoder.Send(false, sink);
}

int CAvStreamEncoder::Flush(const Sink& sink) {
  if (!m_encoder.IsOpen() || m_flushed) return 0;
  m_flushed = true;
  return m_encoder.Send(true, sink);
}
