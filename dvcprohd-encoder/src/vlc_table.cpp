// The full (run, amplitude) code table, built once from the standard pairs: pairs the standard lacks are coded
// as a run-only code followed by the code of (0, amplitude), and amplitude 23 and above with the escape.
#include "coding.h"
#include "tables/dv_vlc_pairs.h"

namespace centcore {

namespace {

struct VlcTableData {
  VlcCode codes[16][24];
};

// z zero coefficients, z >= 1.
VlcCode RunOnlyCode(int z) {
  if (z == 1) return {0b11111001110, 11};
  if (z == 2) return {0b11111001111, 11};
  if (z <= 6) return {(0b1111101011u << 2) | uint32_t(z - 3), 12};
  return {(0b1111110u << 6) | uint32_t(z - 1), 13};
}

VlcCode EscapeCode(int amplitude) { return {(0b1111111u << 8) | uint32_t(amplitude), 15}; }

VlcTableData BuildVlcTable() {
  VlcTableData t{};
  for (int r = 0; r < 16; r++) t.codes[r][0] = RunOnlyCode(r + 1);
  VlcCode run0[24]{};
  for (const DvVlcPair& p : kDvVlcPairs)
    if (p.run == 0) run0[p.amplitude] = {p.code, p.length};
  run0[23] = EscapeCode(23);
  for (int r = 0; r < 16; r++)
    for (int a = 1; a < 24; a++) {
      VlcCode c = run0[a];
      if (r > 0) {
        const VlcCode prefix = RunOnlyCode(r);
        c = {(prefix.code << c.length) | c.code, uint8_t(prefix.length + c.length)};
      }
      t.codes[r][a] = c;
    }
  for (const DvVlcPair& p : kDvVlcPairs) t.codes[p.run][p.amplitude] = {p.code, p.length};
  // Lengths of coefficient codes include their sign bit.
  for (int r = 0; r < 16; r++)
    for (int a = 1; a < 24; a++) t.codes[r][a].length++;
  return t;
}

const VlcTableData kTable = BuildVlcTable();

struct LengthData {
  uint8_t length[16 * 24];
};

LengthData BuildLengths() {
  LengthData t{};
  for (int r = 0; r < 16; r++)
    for (int a = 1; a < 24; a++) t.length[24 * r + a] = kTable.codes[r][a].length;
  return t;
}

const LengthData kLengths = BuildLengths();

}  // namespace

const VlcCode (&kVlcTable)[16][24] = kTable.codes;
const uint8_t (&kVlcLengths)[16 * 24] = kLengths.length;

}  // namespace centcore
