// Coding of one video segment: frame/field decision, transform and classification, rate control, VLC packing.
#pragma once

#include "dsp.h"
#include "encoder.h"

#include <emmintrin.h>

namespace centcore {

// The inline helpers below have internal linkage: units compiled for a vector extension include this header,
// and none may lend its encoding of a helper to the others.
namespace {

// Header fields of the macroblock and block work areas (first header byte).
inline int MacroblockQno(const MacroblockBuffer& mb) { return mb.header[0] & 0x1F; }
inline void SetMacroblockQno(MacroblockBuffer& mb, int qno) { mb.header[0] = uint8_t((mb.header[0] & ~0x1F) | qno); }
inline int MacroblockClass(const MacroblockBuffer& mb) { return (mb.header[0] >> 5) & 3; }
inline void SetMacroblockClass(MacroblockBuffer& mb, int c) { mb.header[0] = uint8_t((mb.header[0] & ~0x60) | c << 5); }

inline int GroupCount(const BlockBuffer& b) { return b.header[0] & 0x0F; }
inline void SetGroupCount(BlockBuffer& b, int g) { b.header[0] = uint8_t((b.header[0] & ~0x0F) | g); }
inline int FieldMode(const BlockBuffer& b) { return (b.header[0] >> 4) & 1; }
inline void SetFieldMode(BlockBuffer& b, int f) { b.header[0] = uint8_t((b.header[0] & ~0x10) | f << 4); }
inline int ClassNumber(const BlockBuffer& b) { return (b.header[0] >> 5) & 3; }
inline void SetClassNumber(BlockBuffer& b, int c) { b.header[0] = uint8_t((b.header[0] & ~0x60) | c << 5); }

// The largest weighted AC magnitude, kept in the otherwise unused header bytes 2-3 for the rate search.
inline int LargestAc(const BlockBuffer& b) { return b.header[2] | b.header[3] << 8; }
inline void SetLargestAc(BlockBuffer& b, int v) {
  b.header[2] = uint8_t(v);
  b.header[3] = uint8_t(v >> 8);
}

}  // namespace

enum BlockKind { kLuma, kChroma1, kChroma2 };

namespace {

inline BlockKind KindOfBlock(int b) { return b < 4 ? kLuma : b < 6 ? kChroma1 : kChroma2; }

// Sets a block to `dc` followed by 63 zeros. Written out store by store: the compiler turns a memset, or a loop
// of stores, of these 128 bytes into a string instruction, slow to start.
inline void SetDcOnly(int16_t* c, int16_t dc) {
  auto* v = reinterpret_cast<__m128i*>(c);
  const __m128i zero = _mm_setzero_si128();
  _mm_store_si128(v, _mm_cvtsi32_si128(uint16_t(dc)));
  _mm_store_si128(v + 1, zero);
  _mm_store_si128(v + 2, zero);
  _mm_store_si128(v + 3, zero);
  _mm_store_si128(v + 4, zero);
  _mm_store_si128(v + 5, zero);
  _mm_store_si128(v + 6, zero);
  _mm_store_si128(v + 7, zero);
}
}  // namespace

// Frame/field decision.
constexpr int kFieldModeThreshold = 32;
void DecideFieldMode(const EncoderContext* context, MacroblockBuffer* mb, int noFieldModeIndex);

// Transform and classification.
void TransformMacroblock(const EncoderContext* context, MacroblockBuffer* mb);
const WeightMultipliers& MultipliersFor(const EncoderContext* context, BlockKind kind);
int PreclassifyLuma(const EncoderContext* context, const int16_t* samples, int fieldMode);
int PreclassifyChroma1(const EncoderContext* context, const int16_t* samples, int fieldMode);
int PreclassifyChroma2(const EncoderContext* context, const int16_t* samples, int fieldMode);
// The pre-class of a block whose 64 samples all equal `sample`.
int PreclassifyFlat(const EncoderContext* context, int16_t sample, BlockKind kind, int fieldMode);
int SelectBlockClass(const EncoderContext* context, const int16_t* coefficients, BlockKind kind, int preclass);
// The class from a block's raw DC coefficient and its AC measures.
int ClassOfStats(const EncoderContext* context, int dc, const BlockStats& stats, BlockKind kind, int preclass);
// The class of a block whose 64 samples all equal `sample` (its raw DC is 64 x sample, its AC all 0).
int ClassOfFlatBlock(const EncoderContext* context, int16_t sample, BlockKind kind, int fieldMode);
int MacroblockClassOfScore(int score);

// Rate control.
// The shift that brings the largest quantised AC magnitude below 256.
namespace {
inline int RangeShiftOfLargest(int largest) { return largest < 256 ? 0 : largest < 512 ? 1 : largest < 1024 ? 2 : 3; }
}  // namespace
constexpr int kSegmentAcBits = 2560;
int CountMacroblockBits(const EncoderContext* context, const MacroblockBuffer& mb, int qno);
void FitSegmentRate(const EncoderContext* context, MacroblockBuffer* const* mbs);

// Variable-length coding.
struct VlcCode {
  uint32_t code;  // without the sign bit
  uint8_t length; // with the sign bit
};
// [run 0..15][amplitude 0..23]; column 0 holds the run-only code of run + 1 zeros (without a sign bit).
extern const VlcCode (&kVlcTable)[16][24];
// Code lengths with the sign bit, [24 min(run, 15) + min(amplitude, 23)] for amplitudes 1 and above.
extern const uint8_t (&kVlcLengths)[16 * 24];
// Lengths of the codes of the coefficients whose bits are set in `nonzero` (AC positions), with their
// magnitudes already limited to 23.
namespace {
inline int CodeLengths(uint64_t nonzero, const int16_t* magnitude) {
  int bits = 0, last = 0;
  while (nonzero) {
    const int i = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    const int run = i - last - 1;
    bits += kVlcLengths[24 * (run < 15 ? run : 15) + magnitude[i]];
    last = i;
  }
  return bits;
}
inline int VlcLength(int run, int amplitude) {
  return kVlcTable[run < 15 ? run : 15][amplitude < 23 ? amplitude : 23].length;
}
}  // namespace
constexpr int kSegmentBits = 3080;  // 5 x 77 bytes after the DIF block IDs
void PackSegment(const EncoderContext* context, int channelPair, int channelInPair, MacroblockBuffer* const* mbs,
                 int segmentNumber, int outputOffset);

}  // namespace centcore
