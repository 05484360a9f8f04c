#include "av_stream_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// An encoder used by the stream's one thread codes slices in parallel. Two at least, also on one core: with a
// single slice context libavcodec's MPEG-2 encoder refuses the stuffing that fills a constant-rate (IMX) frame up
// to its size.
constexpr unsigned kMinSliceThreads = 2, kMaxSliceThreads = 8;

}  // namespace

LONG CAvStreamPicture::PackedBytes() const {
  const int bytes = av_image_get_buffer_size(m_setup.encoder.format, m_setup.encoder.width, m_setup.encoder.height, 1);
  return bytes < 0 ? 0 : bytes;
}

int CAvStreamPicture::Convert(const BYTE* frame, AVFrame* picture) {
  if (!frame || !picture) return AVERROR(EINVAL);
  const int width = m_setup.encoder.width, height = m_setup.encoder.height, row = width * 3;
  const size_t bytes = static_cast<size_t>(row) * height;
  // Bottom-up: from the last row upwards the picture reads top-down.
  const int result =
      m_converter.Convert(AvPackedPicture(frame + (bytes - row), -row, width, height, AV_PIX_FMT_BGR24),
                          AvFramePicture(picture), AvMatrixForRaster(width, height));
  if (result < 0) return result;
  picture->interlaced_frame = m_setup.interlaced;
  picture->top_field_first = m_setup.topFieldFirst;
  return 0;
}

int CAvStreamPicture::ConvertPacked(const BYTE* frame, BYTE* packed) {
  if (!packed) return AVERROR(EINVAL);
  if (!m_picture) {
    AvFramePtr picture(av_frame_alloc());
    if (!picture) return AVERROR(ENOMEM);
    picture->width = m_setup.encoder.width;
    picture->height = m_setup.encoder.height;
    picture->format = m_setup.encoder.format;
    // The alignment libavcodec gives an encoder's own input, so that the conversion writes rows as it would there.
    if (const int result = av_frame_get_buffer(picture.get(), 0); result < 0) return result;
    m_picture = std::move(picture);
  }
  const int result = Convert(frame, m_picture.get());
  if (result < 0) return result;
  const int written =
      av_image_copy_to_buffer(packed, PackedBytes(), m_picture->data, m_picture->linesize, m_setup.encoder.format,
                              m_setup.encoder.width, m_setup.encoder.height, 1);
  return written < 0 ? written : 0;
}

int CAvStreamEncoder::Open(const AvStreamSetup& setup, bool sliceThreads) {
  AvEncoderSetup encoder = setup.encoder;
  encoder.threads = sliceThreads ? static_cast<int>(std::clamp(std::thread::hardware_concurrency(), kMinSliceThreads,
                                                               kMaxSliceThreads))
                                 : 1;
  if (setup.interlaced) encoder.flags |= AV_CODEC_FLAG_INTERLACED_DCT;
  const auto configure = encoder.configure;
  encoder.configure = [&setup, configure](AVCodecContext* context) {
    context->field_order = !setup.interlaced ? AV_FIELD_PROGRESSIVE : setup.topFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
    if (configure) configure(context);
  };
  const int result = m_encoder.Open(encoder);
  if (result < 0) return result;
  m_picture.reset(new (std::nothrow) CAvStreamPicture(setup));
  if (!m_picture) {
    m_encoder.Close();
    return AVERROR(ENOMEM);
  }
  m_setup = setup;
  m_flushed = false;
  return 0;
}

void CAvStreamEncoder::Close() {
  m_encoder.Close();
  m_picture.reset();
}

int CAvStreamEncoder::Encode(const BYTE* frame, const Sink& sink) {
  if (!m_encoder.IsOpen() || !frame) return AVERROR(EINVAL);
  if (m_flushed) return AVERROR_EOF;
  AVFrame* picture = m_encoder.WritableInput();
  if (!picture) return AVERROR(ENOMEM);
  const int result = m_picture->Convert(frame, picture);
  return result < 0 ? result : Send(sink);
}

int CAvStreamEncoder::EncodePacked(const BYTE* packed, const Sink& sink) {
  if (!m_encoder.IsOpen() || !packed) return AVERROR(EINVAL);
  if (m_flushed) return AVERROR_EOF;
  AVFrame* picture = m_encoder.WritableInput();
  if (!picture) return AVERROR(ENOMEM);
  const AvStreamSetup& s = m_setup;
  uint8_t* planes[4] = {};
  int strides[4] = {};
  const int filled = av_image_fill_arrays(planes, strides, packed, s.encoder.format, s.encoder.width,
                                          s.encoder.height, 1);
  if (filled < 0) return filled;
  av_image_copy(picture->data, picture->linesize, const_cast<const uint8_t**>(planes), strides, s.encoder.format,
                s.encoder.width, s.encoder.height);
  picture->interlaced_frame = s.interlaced;
  picture->top_field_first = s.topFieldFirst;
  return Send(sink);
}

int CAvStreamEncoder::Send(const Sink& sink) { return m_encoder.Send(false, sink); }

int CAvStreamEncoder::Flush(const Sink& sink) {
  if (!m_encoder.IsOpen() || m_flushed) return 0;
  m_flushed = true;
  return m_encoder.Send(true, sink);
}
