// The four DVCPRO HD rasters, indexed by CompressionType value.
#include "../encoder.h"

namespace centcore {

namespace {

constexpr FormatInfo kFormats[] = {
    // type              coded input lines channels sequences code
    {DVCPROHD1080i60, 1280, 1920, 1080, 4, 10, 4},
    {DVCPROHD1080i50, 1440, 1920, 1080, 4, 12, 5},
    {DVCPROHD720p60, 960, 1280, 720, 2, 10, 6},
    {DVCPROHD720p50, 960, 1280, 720, 2, 12, 7},
};

}  // namespace

const FormatInfo* FindFormat(int type) {
  for (const FormatInfo& f : kFormats)
    if (f.type == type) return &f;
  return nullptr;
}

bool Is50Hz(const EncoderContext* context) { return context->sequencesPerChannel == 12; }

}  // namespace centcore
