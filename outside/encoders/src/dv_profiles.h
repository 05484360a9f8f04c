// The DV formats the DV encoders code, indexed by nothing: looked up by family, rate and system.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

enum class DvFamily { Dv, Dvcpro, Dvcpro50 };

struct DvProfile {
  DvFamily family;
  bool fiftyHertz;  // 625 lines at 25 frames/s, else 525 lines at 29.97
  int width;
  int height;
  AVRational frameDuration;
  AVPixelFormat format;  // the sampling libavcodec picks the format by
  int frameBytes;
};

inline constexpr DvProfile kDvProfiles[] = {
    {DvFamily::Dv, false, 720, 480, {1001, 30000}, AV_PIX_FMT_YUV411P, 120000},
    {DvFamily::Dv, true, 720, 576, {1, 25}, AV_PIX_FMT_YUV420P, 144000},
    {DvFamily::Dvcpro, false, 720, 480, {1001, 30000}, AV_PIX_FMT_YUV411P, 120000},
    {DvFamily::Dvcpro, true, 720, 576, {1, 25}, AV_PIX_FMT_YUV411P, 144000},
    {DvFamily::Dvcpro50, false, 720, 480, {1001, 30000}, AV_PIX_FMT_YUV422P, 240000},
    {DvFamily::Dvcpro50, true, 720, 576, {1, 25}, AV_PIX_FMT_YUV422P, 288000},
};

inline const DvProfile* FindDvProfile(DvFamily family, bool fiftyHertz) {
  for (const DvProfile& p : kDvProfiles)
    if (p.family == family && p.fiftyHertz == fiftyHertz) return &p;
  return nullptr;
}
