// libavcodec comes in with the first codec call, not with the modules that link the layer.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <link.h>

#include <cstring>

namespace {

bool LibavcodecLoaded() {
  bool found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "libavcodec.so")) *static_cast<bool*>(data) = true;
        return 0;
      },
      &found);
  return found;
}

TEST(CodecLoader, LoadsLibavcodecAtTheFirstCodecCallAndForwardsToIt) {
  EXPECT_FALSE(LibavcodecLoaded()) << "linked at load time";
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
  ASSERT_NE(codec, nullptr);
  EXPECT_TRUE(LibavcodecLoaded());

  // A context opened, fed and drained through the forwarded calls.
  AVCodecContext* context = avcodec_alloc_context3(codec);
  ASSERT_NE(context, nullptr);
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  context->sample_rate = 48000;
  av_channel_layout_default(&context->ch_layout, 2);
  ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
  EXPECT_EQ(avcodec_send_frame(context, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(avcodec_receive_packet(context, packet), AVERROR_EOF);
  av_packet_free(&packet);
  EXPECT_EQ(packet, nullptr);
  avcodec_free_context(&context);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(avcodec_find_decoder(AV_CODEC_ID_NONE), nullptr);
}

}  // namespace
