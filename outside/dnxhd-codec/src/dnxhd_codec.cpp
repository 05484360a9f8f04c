// The DNxHD codec library over libavcodec's DNxHD decoder and encoder.
#include "dnxhd/dnxhd_codec.h"

#include "dnxhd_compression_ids.h"
#include "libav/av_codec.h"
#include "libav/av_picture.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Every DNxHD frame (and, in an interlaced frame, each field) starts with a 640-byte header; the compression ID
// is the big-endian 32-bit word at 0x28.
constexpr int32_t kHeaderBytes = 0x280;
constexpr int32_t kCompressionIdOffset = 0x28;

int32_t ReadCompressionId(const uint8_t* frame) {
  const uint8_t* p = frame + kCompressionIdOffset;
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

void Report(const char* where, const char* format, int32_t a, int32_t b = 0) {
  char what[160];
  std::snprintf(what, sizeof what, format, a, b);
  char line[256];
  std::snprintf(line, sizeof line, "%s : %s\n", where, what);
  OutputDebugStringA(line);
}

class CDNxHDCodec final : public DNxHDCodecObject {
 public:
  int32_t GetVersion(int32_t* major, int32_t* minor, int32_t* patch, int32_t* build, int32_t* osBits,
                     const char** release) override {
    if (major) *major = 1;
    if (minor) *minor = 0;
    if (patch) *patch = 0;
    if (build) *build = 0;
    if (osBits) *osBits = static_cast<int32_t>(sizeof(void*) * 8);
    if (release) *release = "Release";
    return DNXHD_OK;
  }

  int32_t EncodeFrame(const void* input, void* output, int32_t inputSize, int32_t outputCapacity,
                      int32_t* written) override;
  int32_t DecodeFrame(const void* source, void* destination, int32_t sourceLength, int32_t pixelFormat) override;

  int32_t SetCompressionId(int32_t compressionId) override {
    const DNxHDCompressionIdInfo* info = FindDNxHDCompressionId(compressionId);
    if (!info) {
      Report("CDNxHDCodec::SetCompressionId", "unknown compression ID %d", compressionId);
      return DNXHD_ERROR_COMPRESSION_ID;
    }
    if (info != m_id) {
      // Decoder and encoder are set up for one raster and depth.
      m_decoder.Close();
      m_encoder.Close();
      m_id = info;
    }
    return DNXHD_OK;
  }

  int32_t SetParameterBlock(const void* block, int32_t kind) override {
    if (!block) return DNXHD_ERROR_ARGUMENT;
    if (kind == kDNxHDEncoderParameterBlock) {
      std::memcpy(&m_encoderParams, block, sizeof m_encoderParams);
    } else if (kind == kDNxHDDecoderParameterBlock) {
      std::memcpy(&m_decoderParams, block, sizeof m_decoderParams);
    } else {
      return DNXHD_ERROR_ARGUMENT;
    }
    return DNXHD_OK;
  }

  int32_t SetDecodeStride(int32_t bytes) override { return SetStride(bytes, &m_decodeStride); }
  int32_t SetEncodeStride(int32_t bytes) override { return SetStride(bytes, &m_encodeStride); }
  int32_t SetDecodeThreads(int32_t threads) override { return SetThreads(threads, &m_decodeThreads); }
  int32_t SetEncodeThreads(int32_t threads) override { return SetThreads(threads, &m_encodeThreads); }

  int32_t GetMaxCompressedBufferSize() override { return m_id ? m_id->frameBytes : 0; }

 private:
  static int32_t SetStride(int32_t bytes, int32_t* stride) {
    if (bytes < 0) return DNXHD_ERROR_ARGUMENT;
    *stride = bytes;
    return DNXHD_OK;
  }
  static int32_t SetThreads(int32_t threads, int32_t* field) {
    if (threads < 1) return DNXHD_ERROR_ARGUMENT;
    *field = threads;
    return DNXHD_OK;
  }
  // The row pitch in force, or 0 when it cannot hold a row of the raster.
  int32_t RowPitch(int32_t stride) const {
    const int32_t packed = m_id->width * 4;
    if (stride == 0) return packed;
    return stride >= packed ? stride : 0;
  }
  // Bytes from the first row's start to the last row's end.
  int64_t PictureSpan(int32_t pitch) const { return int64_t{pitch} * (m_id->height - 1) + int64_t{m_id->width} * 4; }

  const DNxHDCompressionIdInfo* m_id = nullptr;
  DnxHDEncoderParams m_encoderParams{};
  DNxHDDecoderParams m_decoderParams{};
  int32_t m_decodeStride = 0;
  int32_t m_encodeStride = 0;
  int32_t m_decodeThreads = 1;
  int32_t m_encodeThreads = 1;
  CAvFrameDecoder m_decoder;
  CAvFrameEncoder m_encoder;
  CAvPictureConverter m_decodeConverter{AvRounding::Fast};
  CAvPictureConverter m_encodeConverter;
};

int32_t CDNxHDCodec::DecodeFrame(const void* source, void* destination, int32_t sourceLength, int32_t pixelFormat) {
  static const char* const kWhere = "CDNxHDCodec::DecodeFrame";
  if (!source || !destination) return DNXHD_ERROR_ARGUMENT;
  if (pixelFormat != kDNxHDPixelFormatBgra) return DNXHD_ERROR_FORMAT;
  if (!m_id) return DNXHD_ERROR_NOT_CONFIGURED;
  const int32_t pitch = RowPitch(m_decodeStride);
  if (pitch == 0) return DNXHD_ERROR_BUFFER_SIZE;
  const auto* frame = static_cast<const uint8_t*>(source);
  if (sourceLength < kHeaderBytes) {
    Report(kWhere, "frame of %d bytes is shorter than its header", sourceLength);
    return DNXHD_ERROR_BAD_FRAME;
  }
  const int32_t frameId = ReadCompressionId(frame);
  if (frameId != m_id->id) {
    Report(kWhere, "frame of compression ID %d, expected %d", frameId, m_id->id);
    return DNXHD_ERROR_COMPRESSION_ID;
  }
  if (sourceLength < m_id->frameBytes) {
    Report(kWhere, "frame of %d bytes, its compression ID needs %d", sourceLength, m_id->frameBytes);
    return DNXHD_ERROR_BAD_FRAME;
  }
  if (!m_decoder.IsOpen()) {
    const int result = m_decoder.Open(AV_CODEC_ID_DNXHD);
    if (result < 0) {
      AvReportError(kWhere, "cannot open the decoder", result);
      return DNXHD_ERROR_CODEC;
    }
  }
  const AVFrame* picture = nullptr;
  int result = m_decoder.Decode(frame, static_cast<size_t>(sourceLength), &picture);
  if (result < 0) {
    AvReportError(kWhere, "frame does not decode", result);
    return result == AVERROR(ENOMEM) ? DNXHD_ERROR_CODEC : DNXHD_ERROR_BAD_FRAME;
  }
  const bool depthMatches = picture->format == (m_id->bitDepth == 10 ? AV_PIX_FMT_YUV422P10 : AV_PIX_FMT_YUV422P);
  if (picture->width != m_id->codedWidth || picture->height != m_id->height || !depthMatches) {
    Report(kWhere, "decoded picture %dx%d does not belong to its compression ID", picture->width, picture->height);
    return DNXHD_ERROR_BAD_FRAME;
  }
  result = m_decodeConverter.Convert(AvFramePicture(picture),
                                     AvPackedPicture(destination, pitch, m_id->width, m_id->height, AV_PIX_FMT_BGRA),
                                     AvColourMatrix::Bt709);
  if (result < 0) {
    AvReportError(kWhere, "cannot convert the picture", result);
    return DNXHD_ERROR_CODEC;
  }
  return DNXHD_OK;
}

int32_t CDNxHDCodec::EncodeFrame(const void* input, void* output, int32_t inputSize, int32_t outputCapacity,
                                 int32_t* written) {
  static const char* const kWhere = "CDNxHDCodec::EncodeFrame";
  if (!input || !output || !written) return DNXHD_ERROR_ARGUMENT;
  if (!m_id) return DNXHD_ERROR_NOT_CONFIGURED;
  const int32_t pitch = RowPitch(m_encodeStride);
  if (pitch == 0 || inputSize < PictureSpan(pitch)) {
    Report(kWhere, "input of %d bytes does not hold a picture of rows of %d bytes", inputSize, pitch);
    return DNXHD_ERROR_BUFFER_SIZE;
  }
  if (outputCapacity < m_id->frameBytes) {
    Report(kWhere, "output of %d bytes, a frame takes %d", outputCapacity, m_id->frameBytes);
    return DNXHD_ERROR_BUFFER_SIZE;
  }
  if (!m_encoder.IsOpen()) {
    AvEncoderSetup setup;
    setup.id = AV_CODEC_ID_DNXHD;
    setup.width = m_id->codedWidth;
    setup.height = m_id->height;
    setup.format = m_id->bitDepth == 10 ? AV_PIX_FMT_YUV422P10 : AV_PIX_FMT_YUV422P;
    // The encoder picks the compression ID from raster, depth, interlacing and bit rate.
    setup.bitRate = int64_t{m_id->bitRateMbps} * 1000000;
    setup.flags = m_id->interlaced ? AV_CODEC_FLAG_INTERLACED_DCT : 0;
    const int result = m_encoder.Open(setup);
    if (result < 0) {
      AvReportError(kWhere, "cannot open the encoder", result);
      return DNXHD_ERROR_CODEC;
    }
  }
  AVFrame* picture = m_encoder.WritableInput();
  if (!picture) return DNXHD_ERROR_CODEC;
  picture->interlaced_frame = m_id->interlaced ? 1 : 0;
  picture->top_field_first = m_id->interlaced ? 1 : 0;
  // The fourth byte of each input pixel is not read (BGR0).
  int result = m_encodeConverter.Convert(AvPackedPicture(input, pitch, m_id->width, m_id->height, AV_PIX_FMT_BGR0),
                                         AvFramePicture(picture), AvColourMatrix::Bt709);
  if (result < 0) {
    AvReportError(kWhere, "cannot convert the picture", result);
    return DNXHD_ERROR_CODEC;
  }
  const AVPacket* packet = nullptr;
  result = m_encoder.Encode(&packet);
  if (result < 0) {
    AvReportError(kWhere, "frame does not encode", result);
    return DNXHD_ERROR_CODEC;
  }
  if (packet->size < kHeaderBytes || packet->size > outputCapacity || ReadCompressionId(packet->data) != m_id->id) {
    Report(kWhere, "encoder wrote %d bytes, not a frame of compression ID %d", packet->size, m_id->id);
    return DNXHD_ERROR_CODEC;
  }
  std::memcpy(output, packet->data, static_cast<size_t>(packet->size));
  *written = packet->size;
  return DNXHD_OK;
}

}  // namespace

int32_t InitializeAvidOptimizedDNxHDCodec() { return DNXHD_OK; }

int32_t FinalAvidOptimizedDNxHDCleanUp() { return DNXHD_OK; }

DNxHDCodecObject* CreateAvidOptimizedDNxHDCodec() { return new (std::nothrow) CDNxHDCodec; }

int32_t DeleteAvidOptimizedDNxHDCodec(DNxHDCodecObject* codec) {
  if (!codec) return DNXHD_ERROR_ARGUMENT;
  delete codec;
  return DNXHD_OK;
}
