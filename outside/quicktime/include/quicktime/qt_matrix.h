// Track matrices: points transform as the row [x y 1] times the matrix (RectMatrix is in qt_image.h).
#pragma once

#include "quicktime/qt_types.h"

void SetIdentityMatrix(MatrixRecord* matrix);
// Adds the offsets (16.16) to the translation row.
void TranslateMatrix(MatrixRecord* m, Fixed deltaH, Fixed deltaV);
