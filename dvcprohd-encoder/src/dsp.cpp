// Choice of the processor-specific tables. Compiled without vector options: it only asks the processor.
#include "dsp.h"

namespace centcore {

const DspFunctions kScalarDsp = {
    "scalar",       ConditionLine, FilterRow,         SplitLine,     GatherRows,    GatherPixels,   MeasureFieldActivity,
    SampleRange,    CountAbove,    ForwardDct8x8,     MeasureBlockStats, WeightAndScan, QuantizeBlock, CountBlockBits,
    NonzeroMask,
};

int AvailableDsps(const DspFunctions** tables, int capacity) {
  int n = 0;
  if (n < capacity) tables[n++] = &kScalarDsp;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3") && n < capacity) tables[n++] = &kSsse3Dsp;
  if (__builtin_cpu_supports("avx2") && n < capacity) tables[n++] = Avx2Dsp();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avxvnni") && n < capacity) tables[n++] = AvxVnniDsp();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni") && n < capacity)
    tables[n++] = Avx512Dsp();
  return n;
}

const DspFunctions* BestDsp() {
  const DspFunctions* tables[8];
  return tables[AvailableDsps(tables, 8) - 1];
}

}  // namespace centcore
