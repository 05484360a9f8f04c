#include "centunpack/DV100Decoder.h"

// Indexed by DV type.
const DV100TypeInfo kDV100Types[kDV100TypeCount] = {
    {1280, 720, 240000, kDvDecode720p60A, kDvDecode720p60B},
    {1280, 720, 288000, kDvDecode720p50A, kDvDecode720p50B},
    {1920, 1080, 480000, kDvDecode1080i60, 0},
    {1920, 1080, 576000, kDvDecode1080i50, 0},
};
