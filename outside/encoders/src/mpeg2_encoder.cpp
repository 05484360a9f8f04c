#include "mpeg2_encoder.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/opt.h>
}

namespace {

constexpr LONG kProfile422 = 8;
constexpr LONG kProfileMain = 4;
// The VBV buffers of Main profile at High-1440 and at High level, in bits.
constexpr int kVbvHigh1440 = 7340032;
constexpr int kVbvHigh = 9781248;

// IMX's three rates; a rate between them goes to the nearer one above its midpoint.
LONG ImxBitRate(LONG bitRate) { return bitRate > 45000000 ? 50000000 : bitRate > 35000000 ? 40000000 : 30000000; }

// The exact rates of the 1001-based systems, so that the stream's frame rate code is theirs.
AVRational FrameDuration(double rate) {
  for (const double base : {24.0, 30.0, 60.0})
    if (std::fabs(rate - base * 1000 / 1001) < 0.01) return {1001, static_cast<int>(base * 1000)};
  return av_inv_q(av_d2q(rate, 1000));
}

// The GOP timecode as libavcodec's option takes it, hh:mm:ss:ff (';' before the frames for drop-frame counting).
std::string GopTimecode(LONG packed, AVRational frameDuration) {
  const auto field = [packed](int shift, unsigned mask) { return static_cast<unsigned>(packed >> shift) & mask; };
  const bool drop = (packed & 0x80) && frameDuration.num == 1001 && frameDuration.den == 30000;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", field(24, 0xFF), field(16, 0xFF), field(8, 0xFF),
                drop ? ';' : ':', field(0, 0x7F));
  return text;
}

}  // namespace

std::span<const com::InterfaceEntry> CMpeg2Encoder::InterfaceTable() {
  static const com::InterfaceEntry kTable[] = {
      COM_INTERFACE_ENTRY(CMpeg2Encoder, IVideoCompressor),
      COM_INTERFACE_ENTRY_IID(IID_IMpeg2EncoderConfigType1, CMpeg2Encoder, IMpeg2EncoderConfig),
  };
  return kTable;
}

STDMETHODIMP CMpeg2Encoder::SetFrameMode(LONG value) {
  if (value != 0 && value != 1) return E_INVALIDARG;
  if (EncoderOpen()) return E_UNEXPECTED;
  m_frameMode = value;
  return S_OK;
}

STDMETHODIMP CMpeg2Encoder::SetProperty(LPCWSTR name, LONG* value) {
  if (!name || std::u16string_view(name) != u"START_TIMECODE") return E_NOTIMPL;
  if (!value) return E_POINTER;
  const LONG packed = *value;
  const unsigned hours = static_cast<unsigned>(packed) >> 24, minutes = (packed >> 16) & 0xFF,
                 seconds = (packed >> 8) & 0xFF, frames = packed & 0x7F;
  // Frames below the rate's whole frames per second (30 at 29.97), when the rate is known.
  const double rate = m_stream.frameRate;
  const bool framesFit = !(rate > 0) || frames < static_cast<unsigned>(std::ceil(rate - 0.01));
  if (hours > 23 || minutes > 59 || seconds > 59 || !framesFit) return E_INVALIDARG;
  if (m_frameTaken) return E_UNEXPECTED;
  const bool hadTimecode = m_hasStartTimecode;
  const LONG previous = m_startTimecode;
  m_hasStartTimecode = true;
  m_startTimecode = packed;
  // An open encoder has written no header yet: it opens again with the timecode, or as it was if it refuses it.
  if (!EncoderOpen()) return S_OK;
  const HRESULT hr = ActivateEncoder();
  if (FAILED(hr)) {
    m_hasStartTimecode = hadTimecode;
    m_startTimecode = previous;
    ActivateEncoder();
  }
  return hr;
}

HRESULT CMpeg2Encoder::EncodeFrame(const BYTE* data, LONG size) {
  m_frameTaken = true;
  return CAvCompressorCore::EncodeFrame(data, size);
}

HRESULT CMpeg2Encoder::InitEncoder(const VideoInitArgs& args) {
  m_stream = args;
  return S_OK;
}

HRESULT CMpeg2Encoder::ActivateEncoder() {
  const VideoInitArgs& s = m_stream;
  const LONG profile = s.codecParam2 >> 16;
  const bool intraOnly = s.mpegParam1 == 1 || s.mpegParam2 == 1;
  const LONG gop = intraOnly ? 1 : s.mpegParam2, anchors = intraOnly ? 1 : s.mpegParam3;
  if ((profile != kProfile422 && profile != kProfileMain) || (s.mpegParam1 != 1 && s.mpegParam1 != 2) || gop < 1 ||
      anchors < 1 || anchors > gop || s.width < 16 || s.height < 16 || s.width % 2 || s.height % 2 || s.width > 1920 ||
      s.height > 1152 || !(s.frameRate > 0 && s.frameRate <= 60) || s.bitRate <= 0)
    return E_INVALIDARG;

  const bool imx = profile == kProfile422 && intraOnly;
  const LONG bitRate = imx ? ImxBitRate(s.bitRate) : s.bitRate;
  const AVRational frameDuration = FrameDuration(s.frameRate);
  AvStreamSetup setup;
  setup.encoder.id = AV_CODEC_ID_MPEG2VIDEO;
  setup.encoder.width = s.width;
  setup.encoder.height = s.height;
  setup.encoder.format = profile == kProfile422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
  setup.encoder.timeBase = frameDuration;
  setup.encoder.bitRate = bitRate;
  setup.interlaced = m_frameMode == 1;
  setup.topFieldFirst = m_frameMode == 1;
  if (setup.interlaced) setup.encoder.flags |= AV_CODEC_FLAG_INTERLACED_ME;
  const std::string timecode = m_hasStartTimecode ? GopTimecode(m_startTimecode, frameDuration) : std::string();
  setup.encoder.configure = [=](AVCodecContext* c) {
    if (!timecode.empty()) av_opt_set(c->priv_data, "gop_timecode", timecode.c_str(), 0);
    c->profile = profile == kProfile422 ? FF_PROFILE_MPEG2_422 : FF_PROFILE_MPEG2_MAIN;
    c->gop_size = gop;
    c->max_b_frames = anchors - 1;
    // The sequence header carries the maximum rate.
    c->rc_max_rate = bitRate;
    // The picture's shape: 4:3 for standard definition (IMX's coded raster holds the picture and its VBI lines),
    // 16:9 for HD rasters, whose 1440-wide form has wide pixels.
    const AVRational display = s.width >= 1280 ? AVRational{16, 9} : AVRational{4, 3};
    c->sample_aspect_ratio = av_mul_q(display, AVRational{static_cast<int>(s.height), static_cast<int>(s.width)});
    if (imx) {
      // A constant rate: every frame takes one frame's share of bits, filled up where it would take less.
      const int frameBits =
          static_cast<int>(av_rescale_rnd(bitRate, frameDuration.num, frameDuration.den, AV_ROUND_UP));
      c->rc_min_rate = bitRate;
      c->rc_buffer_size = frameBits;
      c->rc_initial_buffer_occupancy = frameBits;
      c->rc_max_available_vbv_use = 1.0f;
      c->rc_min_vbv_overflow_use = 1.0f;
      c->intra_dc_precision = 2;  // 10-bit DC
      c->qmin = 1;
      c->qmax = 12;
      av_opt_set_int(c->priv_data, "intra_vlc", 1, 0);
      av_opt_set_int(c->priv_data, "non_linear_quant", 1, 0);
    } else {
      // A constant rate too, filled with stuffing: the rate the sequence header declares is the rate the stream
      // has (a maximum equal to the average without a minimum cannot be kept).
      c->rc_min_rate = bitRate;
      c->rc_buffer_size = s.width > 1440 ? kVbvHigh : kVbvHigh1440;
    }
  };
  // The rate control and the references run from frame to frame: one encoder codes the stream.
  return OpenEncoder(setup, {}, "CMpeg2Encoder");
}
