// Choice of the processor-specific tables. Compiled without vector options: it only asks the processor.
#include "dsp.h"

#include <cpuid.h>

namespace centcore {

const DspFunctions kScalarDsp = {
    "scalar",       ConditionLine, FilterRow,         SplitLine,     GatherRows,    GatherPixels,   MeasureFieldActivity,
    SampleRange,    CountAbove,    ForwardDct8x8,     MeasureBlockStats, WeightAndScan, QuantizeBlock, CountBlockBits,
    NonzeroMask,
};

namespace {

// AVX-VNNI (CPUID leaf 7, sub-leaf 1, EAX bit 4), asked of the processor itself: not every compiler's
// __builtin_cpu_supports knows the feature (clang 14 refuses its name).
bool HasAvxVnni() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) && (eax & (1u << 4)) != 0;
}

}  // namespace

int AvailableDsps(const DspFunctions** tables, int capacity) {
  int n = 0;
  if (n < capacity) tables[n++] = &kScalarDsp;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3") && n < capacity) tables[n++] = &kSsse3Dsp;
  if (__builtin_cpu_supports("avx2") && n < capacity) tables[n++] = Avx2Dsp();
  if (__builtin_cpu_supports("avx2") && HasAvxVnni() && n < capacity) tables[n++] = AvxVnniDsp();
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
