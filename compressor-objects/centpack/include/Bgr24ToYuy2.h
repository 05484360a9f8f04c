// BGR24 to packed 4:2:2 (Y0 Cb Y1 Cr) with the BT.709 studio-range matrix in 16-bit fixed point, the matrix of
// the HD rasters that DVCPRO HD codes.
#pragma once

#include <windows.h>

// Row r of the source begins at source + r x sourceStep and row r of the destination at destination + r x
// destinationStep; a negative source step reads the rows from the last upwards. Each pixel pair becomes four
// bytes; an odd width's last pixel becomes its Y and Cb. 0; -8 for a null buffer; -6 for a width below 2 or a
// height below 1.
// Runs the best variant the processor has.
int ConvertBgr24ToYuy2(const BYTE* source, int sourceStep, BYTE* destination, int destinationStep, int width,
                       int height);

// The processor variants of the conversion, each giving the generic one's bytes; the arguments are checked.
using Bgr24ToYuy2Rows = void (*)(const BYTE* source, int sourceStep, BYTE* destination, int destinationStep,
                                 int width, int height);
struct Bgr24ToYuy2Variant {
  const char* name;
  Bgr24ToYuy2Rows convert;
};
extern const Bgr24ToYuy2Variant kBgr24ToYuy2Avx2;
// The variants this processor runs, the generic one first, the best last; their count.
int Bgr24ToYuy2Variants(const Bgr24ToYuy2Variant** variants, int capacity);
