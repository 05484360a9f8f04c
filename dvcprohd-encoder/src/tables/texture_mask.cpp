/*
 * Stores the texture mask in raster order, eight entries per vertical frequency, so that entry 8v
 * + u holds position (v, u).
 */
#include "transform_tables.h"

namespace centcore {

const uint8_t kTextureMask[64] = {
    0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 1, 1, 1, 1, 1,  //
    0, 0, 0, 0, 1, 1, 1, 1,  //
    0, 1, 0, 0, 0, 1, 1, 1,  //
    0, 1, 1, 0, 0, 0, 1, 1,  //
    0, 1, 1, 1, 0, 0, 0, 1,  //
    0, 1, 1, 1, 1, 0, 0, 0,  //
    0, 1, 1, 1, 1, 1, 0, 0,
};

}  // namespace centcore
