#include "PixelConversionsInternal.h"

namespace centunpack {

// Indexed by nothing: searched for the processor type code; the codes not listed are unknown.
const ProcessorTypeEntry kProcessorTypeMap[28] = {
    {-1, 0}, {0, 0},  {1, 0},  {2, 0},  {3, 0},  {4, 0},  {5, 0},  {16, 0}, {64, 0},
    {6, 1},  {7, 1},  {9, 1},  {17, 1}, {65, 1},
    {8, 2},  {10, 2}, {11, 2}, {32, 2}, {66, 2},
    {33, 3}, {34, 3}, {36, 3}, {67, 3},
    {35, 4}, {37, 4}, {38, 4}, {68, 4}, {69, 4},
};

}  // namespace centunpack
