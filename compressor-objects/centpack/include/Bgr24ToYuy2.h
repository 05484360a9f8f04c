// BGR24 to packed 4:2:2 (Y0 Cb Y1 Cr) with the BT.709 studio-range matrix in 16-bit fixed point, the matrix of
// the HD rasters that DVCPRO HD codes.
#pragma once

#include <windows.h>

// Row r of the source begins at source + r x sourceStep and row r of the destination at destination + r x
// destinationStep; a negative source step reads the rows from the last upwards. Each pixel pair becomes four
// bytes; an odd width's last pixel becomes its Y and Cb. 0; -8 for a null buffer; -6 for a width below 2 or a
// height below 1.
int ConvertBgr24ToYuy2(const BYTE* source, int sourceStep, BYTE* destination, int destinationStep, int width,
                       int height);
