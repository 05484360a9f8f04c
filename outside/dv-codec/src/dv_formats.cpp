#include "dv_formats.h"

#include "dvcodec/dv_video_codec.h"

namespace {

// Frame sizes: DIF sequences x channels x 150 blocks x 80 bytes (10 x 2, 12 x 2, 10 x 4, 12 x 4).
constexpr DvFormat k720p60{1280, 720, 960, 240000, false, 0x18, false, {1001, 60000}, kDvEncode720p60};
constexpr DvFormat k720p50{1280, 720, 960, 288000, true, 0x18, false, {1, 50}, kDvEncode720p50};
constexpr DvFormat k1080i60{1920, 1080, 1280, 480000, false, 0x14, true, {1001, 30000}, kDvEncode1080i60};
constexpr DvFormat k1080i50{1920, 1080, 1440, 576000, true, 0x14, true, {1, 25}, kDvEncode1080i50};

constexpr const DvFormat* kFormats[] = {&k720p60, &k720p50, &k1080i60, &k1080i50};

// Indexed by nothing: looked up by code.
constexpr DvDecodeCode kDecodeCodes[] = {
    {kDvDecode720p60A, &k720p60, DvFspBits::Set},  {kDvDecode720p60B, &k720p60, DvFspBits::Clear},
    {kDvDecode720p50A, &k720p50, DvFspBits::Set},  {kDvDecode720p50B, &k720p50, DvFspBits::Clear},
    {kDvDecode1080i60, &k1080i60, DvFspBits::Any}, {kDvDecode1080i50, &k1080i50, DvFspBits::Any},
};

}  // namespace

const DvDecodeCode* FindDvDecodeCode(DWORD code) {
  for (const auto& entry : kDecodeCodes)
    if (entry.code == code) return &entry;
  return nullptr;
}

const DvFormat* FindDvEncodeFormat(DWORD code) {
  for (const DvFormat* format : kFormats)
    if (format->encodeCode == code) return format;
  return nullptr;
}
