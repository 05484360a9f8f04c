// The resampling filter with its multiply-adds fused (AVX-VNNI): the filter is bound by the number of vector
// operations. Entered only through the table that Avx2Dsp's unit builds on a processor with AVX-VNNI.
#include "dsp.h"
#include "resample_avx2.h"

namespace centcore {

void FilterRowAvxVnni(const int16_t* in, int n, uint8_t* out, int outCount, const ResampleKernel& kernel) {
  FilterRowAvx2<true>(in, n, out, outCount, kernel);
}

}  // namespace centcore
