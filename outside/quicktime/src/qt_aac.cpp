#include "qt_aac.h"

#include <cstring>
#include <iterator>

namespace {

// Rates by sampling-frequency index.
constexpr uint32_t kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

}  // namespace

int AacFrequencyIndex(uint32_t sampleRate) {
  for (size_t i = 0; i < std::size(kAacRates); ++i)
    if (kAacRates[i] == sampleRate) return static_cast<int>(i);
  return -1;
}

std::vector<uint8_t> AacSpecificConfig(uint32_t sampleRate, int channels) {
  const unsigned index = static_cast<unsigned>(AacFrequencyIndex(sampleRate)) & 0xF;
  const unsigned config = (2u << 11) | (index << 7) | (static_cast<unsigned>(channels) << 3);
  return {static_cast<uint8_t>(config >> 8), static_cast<uint8_t>(config)};
}

int CAacEncoder::Open(uint32_t sampleRate, int channels, int64_t bitRate) {
  AvRouteLog();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return AVERROR_ENCODER_NOT_FOUND;
  AvContextPtr context(avcodec_alloc_context3(codec));
  AvFramePtr frame(av_frame_alloc());
  AvPacketPtr packet(av_packet_alloc());
  if (!context || !frame || !packet) return AVERROR(ENOMEM);
  context->sample_rate = static_cast<int>(sampleRate);
  av_channel_layout_default(&context->ch_layout, channels);
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->bit_rate = bitRate;
  context->profile = FF_PROFILE_AAC_LOW;
  context->time_base = AVRational{1, static_cast<int>(sampleRate)};
  context->thread_count = 1;
  int result = avcodec_open2(context.get(), codec, nullptr);
  if (result < 0) return result;
  if (context->frame_size != kAacFrameSamples) return AVERROR(EINVAL);
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->nb_samples = kAacFrameSamples;
  if ((result = av_channel_layout_copy(&frame->ch_layout, &context->ch_layout)) < 0) return result;
  if ((result = av_frame_get_buffer(frame.get(), 0)) < 0) return result;
  m_context = std::move(context);
  m_frame = std::move(frame);
  m_packet = std::move(packet);
  m_nextPts = 0;
  m_packets.clear();
  return 0;
}

int CAacEncoder::Encode(const float* const* planes, int frames) {
  if (!m_context || frames <= 0 || frames > kAacFrameSamples) return AVERROR(EINVAL);
  int result = av_frame_make_writable(m_frame.get());
  if (result < 0) return result;
  m_frame->nb_samples = frames;
  for (int c = 0; c < m_context->ch_layout.nb_channels; ++c)
    std::memcpy(m_frame->data[c], planes[c], sizeof(float) * static_cast<size_t>(frames));
  m_frame->pts = m_nextPts;
  m_nextPts += frames;
  if ((result = avcodec_send_frame(m_context.get(), m_frame.get())) < 0) return result;
  return Collect();
}

int CAacEncoder::Drain() {
  if (!m_context) return AVERROR(EINVAL);
  const int result = avcodec_send_frame(m_context.get(), nullptr);
  if (result < 0 && result != AVERROR_EOF) return result;
  return Collect();
}

int CAacEncoder::Collect() {
  for (;;) {
    const int result = avcodec_receive_packet(m_context.get(), m_packet.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
    if (result < 0) return result;
    m_packets.emplace_back(m_packet->data, m_packet->data + m_packet->size);
    av_packet_unref(m_packet.get());
  }
}
