#include "dnxhd_compression_ids.h"

namespace {

// Indexed by nothing: looked up by ID. Frame sizes are the fixed VC-3 frame sizes of each ID.
constexpr DNxHDCompressionIdInfo kCompressionIds[] = {
    {1235, 1920, 1920, 1080, false, 10, 917504, 175},
    {1237, 1920, 1920, 1080, false, 8, 606208, 115},
    {1238, 1920, 1920, 1080, false, 8, 917504, 175},
    {1241, 1920, 1920, 1080, true, 10, 917504, 185},
    {1242, 1920, 1920, 1080, true, 8, 606208, 120},
    {1243, 1920, 1920, 1080, true, 8, 917504, 185},
    {1244, 1440, 1920, 1080, true, 8, 606208, 120},
    {1250, 1280, 1280, 720, false, 10, 458752, 90},
    {1251, 1280, 1280, 720, false, 8, 458752, 90},
    {1252, 1280, 1280, 720, false, 8, 303104, 60},
    {1253, 1920, 1920, 1080, false, 8, 188416, 36},
};

}  // namespace

const DNxHDCompressionIdInfo* FindDNxHDCompressionId(int32_t id) {
  for (const auto& info : kCompressionIds)
    if (info.id == id) return &info;
  return nullptr;
}
