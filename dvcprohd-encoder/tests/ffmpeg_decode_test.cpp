// End to end: pictures made by ffmpeg go through the library and the DIF frames are decoded by libavcodec's
// DV decoder, an independent reader, which must accept them without a warning and give back the picture.
#include "test_support.h"
#include "testsupport/Psnr.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

namespace centcore::test {
namespace {

using zarn::test::CTempFolder;
using zarn::test::Psnr;

// Messages from the libav log callback, read by the test bodies. Every access takes g_logMutex.
std::mutex g_logMutex;
std::vector<std::string> g_decoderMessages;

void CaptureLog(void*, int level, const char* format, va_list args) {
  // Lower libav levels are more severe, so this keeps warnings, errors and fatal messages and
  // drops info, verbose and debug.
  if (level > AV_LOG_WARNING) return;
  char line[512];
  // Messages longer than 511 characters are truncated; vsnprintf still terminates the buffer.
  vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_decoderMessages.push_back(std::string(line, strnlen(line, sizeof line)));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Reads the whole file as bytes. A file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Runs ffmpeg on a lavfi source and returns the raw frame.
std::vector<uint8_t> Ffmpeg(const std::string& source, const std::string& filters, const std::string& pixFmt,
                            const CTempFolder& dir, const std::string& name) {
  const std::string out = dir.Path(name);
  // Asks for one frame of the lavfi source, optionally filtered, written as raw video in pixFmt.
  // Source and filters are single-quoted for the shell.
  const std::string cmd = "ffmpeg -v error -nostdin -f lavfi -i '" + source + "' -frames:v 1" +
                          (filters.empty() ? "" : " -vf '" + filters + "'") + " -pix_fmt " + pixFmt +
                          " -f rawvideo -y " + out;
  // A non-zero exit status gives an empty result, which the callers assert against.
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadFile(out);
}

struct Picture {
  int width = 0, height = 0;
  // Y, then Cb, then Cr, each stored row after row with no padding.
  std::vector<uint8_t> planes;  // yuv422p
};

// Decodes one DIF frame; returns an empty picture when the decoder refuses it.
Picture DecodeDif(const std::vector<uint8_t>& dif) {
  Picture picture;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> padded(dif);
  // libavcodec needs AV_INPUT_BUFFER_PADDING_SIZE readable bytes past the packet data. The padding
  // is zeroed, and the packet size stays the DIF length.
  padded.resize(dif.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet->data = padded.data();
  packet->size = static_cast<int>(dif.size());
  // The conditions short-circuit. Any failure, or a frame that is not yuv422p, leaves the picture
  // at width 0 with no planes, and the callers' size assertions catch that.
  if (avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_packet(ctx, packet) == 0 &&
      avcodec_receive_frame(ctx, frame) == 0 && frame->format == AV_PIX_FMT_YUV422P) {
    picture.width = frame->width;
    picture.height = frame->height;
    for (int p = 0; p < 3; p++) {
      // In 4:2:2 the chroma planes are half width at full height. Each row is copied by linesize,
      // which drops the decoder's row padding.
      const int w = p ? frame->width / 2 : frame->width;
      for (int y = 0; y < frame->height; y++)
        picture.planes.insert(picture.planes.end(), frame->data[p] + y * frame->linesize[p],
                              frame->data[p] + y * frame->linesize[p] + w);
    }
  }
  // Reached on every path, so the frame, packet and context are released whether or not decoding
  // succeeded.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return picture;
}

std::vector<uint8_t> SwapByteOrder(std::vector<uint8_t> packed) {
  // Swaps each byte pair, so yuyv422's Y0 U Y1 V becomes U Y0 V Y1, the byte order 1 layout. An
  // odd final byte would stay where it is.
  for (size_t i = 0; i + 1 < packed.size(); i += 2) std::swap(packed[i], packed[i + 1]);
  return packed;
}

// Video DIF blocks whose first block carries the field line order bit.
int FieldModeMacroblocks(const std::vector<uint8_t>& dif) {
  int count = 0;
  // Walks the frame in 80-byte DIF blocks. It counts those starting with 0x9F that have bit 0x40
  // set in byte 5.
  for (size_t at = 0; at + 80 <= dif.size(); at += 80)
    if (dif[at] == 0x9F && (dif[at + 5] & 0x40)) count++;
  return count;
}

struct Format {
  CompressionType type;
  const char* name;
};
// gtest calls this to print a parameter, so failures show the format name.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

const Format kFormats[] = {{DVCPROHD1080i60, "1080i60"},
                           {DVCPROHD1080i50, "1080i50"},
                           {DVCPROHD720p60, "720p60"},
                           {DVCPROHD720p50, "720p50"}};

class DecodeByFfmpeg : public ::testing::TestWithParam<Format> {
 protected:
  // The callback is installed once for the suite and the default is restored after it.
  static void SetUpTestSuite() { av_log_set_callback(CaptureLog); }
  static void TearDownTestSuite() { av_log_set_callback(av_log_default_callback); }
  // Cleared before each test, so any message found belongs to that test.
  void SetUp() override {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_decoderMessages.clear();
  }
  // Returns a copy taken under the lock.
  static std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_decoderMessages;
  }
};

// Clean content: a test pattern softened slightly so that its colour edges are within the band both
// resamplers keep, at the coded width and at full raster.
TEST_P(DecodeByFfmpeg, BothRastersBothByteOrdersBothHalves) {
  const Format format = GetParam();
  Encoder e = Open(format.type, 4);
  ASSERT_TRUE(e);
  const EncoderContext* context = ContextOf(e);
  const int coded = context->codedWidth, full = context->inputWidth, lines = context->lines;
  CTempFolder dir("centcore-e2e");
  // testsrc2 at the full input size with a Gaussian blur of sigma 1.
  const std::string source = "testsrc2=size=" + std::to_string(full) + "x" + std::to_string(lines) + ":rate=30,gblur=sigma=1";
  const std::string toCoded = "scale=" + std::to_string(coded) + "x" + std::to_string(lines) + ":flags=lanczos";
  // Three frames come from one source: full raster packed, scaled to the coded width and packed,
  // and scaled and planar as the PSNR reference. Both raster inputs are therefore judged against
  // the same coded-width picture.
  const std::vector<uint8_t> fullPicture = Ffmpeg(source, "", "yuyv422", dir, "full.yuv");
  const std::vector<uint8_t> codedPicture = Ffmpeg(source, toCoded, "yuyv422", dir, "coded.yuv");
  const std::vector<uint8_t> reference = Ffmpeg(source, toCoded, "yuv422p", dir, "reference.yuv");
  ASSERT_FALSE(fullPicture.empty());
  // The coded-width picture must be exactly the size the library expects for fullRaster 0.
  ASSERT_EQ(int(codedPicture.size()), DVCPROHDGetImageSize(format.type, 0));

  // The 720-line formats are encoded for frame numbers 0 and 1.
  const int halves = lines == 720 ? 2 : 1;
  for (int fullRaster : {0, 1})
    for (int byteOrder : {0, 1})
      for (int frame = 0; frame < halves; frame++) {
        const std::string what = std::string(format.name) + " fullRaster " + std::to_string(fullRaster) +
                                 " byteOrder " + std::to_string(byteOrder) + " frame " + std::to_string(frame);
        // Copied, because the byte swap below must not change the shared source picture.
        std::vector<uint8_t> picture = fullRaster ? fullPicture : codedPicture;
        if (byteOrder) picture = SwapByteOrder(picture);
        AlignedBytes input = MakeAligned(picture.size());
        memcpy(input.get(), picture.data(), picture.size());
        testing::internal::CaptureStdout();
        const std::vector<uint8_t> dif = Encode(e, format.type, input.get(), frame, byteOrder, fullRaster);
        // The encoder must print nothing. Per the failure text, output here means a segment
        // overflowed.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << what << ": rate control let a segment overflow";
        ASSERT_FALSE(dif.empty()) << what;
        const Picture decoded = DecodeDif(dif);
        ASSERT_EQ(decoded.width, coded) << what;
        ASSERT_EQ(decoded.height, lines) << what;
        // The streamed message is built only when the expectation fails, so front() is read only
        // when a message exists.
        EXPECT_TRUE(Messages().empty()) << what << ": " << Messages().front();
        // For example, at 1280 by 1080 the luma is 1382400 bytes and each chroma plane half that;
        // the planes are compared in order.
        const size_t lumaSize = size_t(coded) * lines, chromaSize = lumaSize / 2;
        const char* planeNames[3] = {"Y", "Cb", "Cr"};
        size_t at = 0;
        for (int p = 0; p < 3; p++) {
          const size_t n = p ? chromaSize : lumaSize;
          // Each plane must reach at least 40 dB against the reference.
          EXPECT_GE(Psnr(decoded.planes.data() + at, reference.data() + at, n), 40.0) << what << " " << planeNames[p];
          at += n;
        }
      }
}

// Two fields a moment apart in one picture: at 1080 lines macroblocks on the moving parts are coded in field
// order; the 720-line formats are progressive and always code in frame order.
TEST_P(DecodeByFfmpeg, CombedPicture) {
  const Format format = GetParam();
  Encoder e = Open(format.type, 4);
  const EncoderContext* context = ContextOf(e);
  CTempFolder dir("centcore-e2e");
  // Half the line count: tinterlace's merge mode interleaves two consecutive source frames into
  // one frame of full height.
  const std::string size = std::to_string(context->codedWidth) + "x" + std::to_string(context->lines / 2);
  const std::string source = "testsrc2=size=" + size + ":rate=5";
  const std::vector<uint8_t> picture = Ffmpeg(source, "tinterlace=mode=merge", "yuyv422", dir, "i.yuv");
  const std::vector<uint8_t> reference = Ffmpeg(source, "tinterlace=mode=merge", "yuv422p", dir, "r.yuv");
  ASSERT_EQ(int(picture.size()), DVCPROHDGetImageSize(format.type, 0));
  AlignedBytes input = MakeAligned(picture.size());
  memcpy(input.get(), picture.data(), picture.size());
  const std::vector<uint8_t> dif = Encode(e, format.type, input.get(), 0, 0, 0);
  // At 1080 lines more than 100 blocks must carry the field order bit. At 720 lines none may.
  if (context->lines == 1080)
    EXPECT_GT(FieldModeMacroblocks(dif), 100);
  else
    EXPECT_EQ(FieldModeMacroblocks(dif), 0);
  const Picture decoded = DecodeDif(dif);
  // Equal sizes also rule out a refused frame, which decodes to no planes.
  ASSERT_EQ(decoded.planes.size(), reference.size());
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  // Only the luma plane is compared, which is the first codedWidth * lines bytes of both pictures.
  EXPECT_GE(Psnr(decoded.planes.data(), reference.data(), size_t(context->codedWidth) * context->lines), 40.0);
}

// Test names take the format name, such as AllFormats/DecodeByFfmpeg.CombedPicture/1080i60.
INSTANTIATE_TEST_SUITE_P(AllFormats, DecodeByFfmpeg, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace centcore::test
