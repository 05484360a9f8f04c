// Variable-length coding of a segment's 40 blocks and the distribution of their bits over its five DIF blocks:
// each block's own area first, then free room in its macroblock, then free room anywhere in the segment.
#include "coding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace centcore {

namespace {

constexpr int kAreaCapacity[8] = {80, 80, 80, 80, 80, 80, 64, 64};
constexpr int kAreaStart[8] = {32, 112, 192, 272, 352, 432, 512, 576};
// Longest block stream: 12 header bits, 63 codes of at most 29 bits, end of block.
constexpr int kMaxBlockBits = 12 + 63 * 29 + 4;
constexpr int kChunk = 56;  // bits moved at a time: a chunk plus its bit offset fits one 64-bit word

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline void StoreBigEndian64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
}

// Reads n <= 57 bits from bit position `bit`, most significant first. Needs 7 readable bytes past the data.
inline uint64_t ReadBits(const uint8_t* src, int bit, int n) {
  return (LoadBigEndian64(src + (bit >> 3)) << (bit & 7)) >> (64 - n);
}

// ORs n <= 57 bits into zero bits at `bit`. Rewrites up to 7 bytes past the last bit written, unchanged.
inline void OrBits(uint8_t* dst, int bit, uint64_t v, int n) {
  uint8_t* p = dst + (bit >> 3);
  StoreBigEndian64(p, LoadBigEndian64(p) | ((v << (64 - n)) >> (bit & 7)));
}

void CopyBits(uint8_t* dst, int dstBit, const uint8_t* src, int srcBit, int n) {
  while (n > 0) {
    const int chunk = n < kChunk ? n : kChunk;
    OrBits(dst, dstBit, ReadBits(src, srcBit, chunk), chunk);
    dstBit += chunk;
    srcBit += chunk;
    n -= chunk;
  }
}

// One block's bit stream; the first `capacity` bits belong in its own area, the rest overflow.
struct BitWriter {
  uint8_t bytes[(kMaxBlockBits + 7) / 8 + 16];
  int length;  // bits
};

// Writes a block's codes into its writer's bytes. The pending bits sit at the top of a 64-bit register, which is
// stored whole after every code; the bytes it completes are passed over. No branch depends on the code lengths.
// The state is a local of the coder, apart from the bytes, so that it stays in registers.
struct BitStream {
  uint8_t* start;
  uint8_t* next = start;  // byte that holds the first pending bit
  uint64_t pending = 0;
  int pendingBits = 0;  // below 8 between calls

  // n <= 32.
  void Put(uint32_t code, int n) {
    pendingBits += n;
    pending |= uint64_t(code) << (64 - pendingBits);
    StoreBigEndian64(next, pending);
    next += pendingBits >> 3;
    pending <<= pendingBits & ~7;
    pendingBits &= 7;
  }
  // Returns the length in bits. The bytes past the last bit are zero for at least 15 bytes: ReadBits looks up to
  // 7 bytes past the last bit, and the first packing pass copies whole areas.
  int Flush() {
    StoreBigEndian64(next, pending);
    StoreBigEndian64(next + 8, 0);
    return int(next - start) * 8 + pendingBits;
  }
};

// The codes of the table with their sign bit, by run and signed value: [run][23 + value] for value -23..23.
struct SignedCode {
  uint32_t code;
  uint32_t length;
};

struct SignedCodes {
  SignedCode codes[16][47];
};

SignedCodes BuildSignedCodes() {
  SignedCodes t{};
  for (int r = 0; r < 16; r++)
    for (int a = 1; a < 24; a++) {
      const VlcCode& c = kVlcTable[r][a];
      t.codes[r][23 + a] = {c.code << 1, c.length};
      t.codes[r][23 - a] = {c.code << 1 | 1, c.length};
    }
  return t;
}

// Made on first use: the code table it copies is itself made by a static initialiser.
const SignedCodes& Codes() {
  static const SignedCodes t = BuildSignedCodes();
  return t;
}

// Appends one nonzero coefficient after `run` zeros, as one code of at most 13 + 16 bits.
inline void PutCoefficient(BitStream& w, const SignedCodes& table, int run, int value) {
  if (run <= 15 && static_cast<unsigned>(value + 23) <= 46) {
    const SignedCode& c = table.codes[run][value + 23];
    w.Put(c.code, int(c.length));
    return;
  }
  const uint32_t sign = value < 0;
  const int a = abs(value);
  // A run the table has no pair for: its run-only code, then the code of (0, a) or the escape.
  uint32_t code;
  int n;
  if (a <= 23) {
    code = kVlcTable[0][a].code << 1 | sign;
    n = kVlcTable[0][a].length;
  } else {
    code = (0b1111111u << 9) | uint32_t(a) << 1 | sign;
    n = 16;
  }
  if (run > 15) {
    code |= ((0b1111110u << 6) | uint32_t(run - 1)) << n;
    n += 13;
  } else if (run > 0) {
    const VlcCode& c = kVlcTable[run - 1][0];
    code |= c.code << n;
    n += c.length;
  }
  w.Put(code, n);
}

// DC, mode bit and class number.
inline uint32_t BlockHeader(const BlockBuffer& block, int modeBit) {
  return uint32_t(block.coefficients[0] & 0x1FF) << 3 | uint32_t(modeBit) << 2 | uint32_t(ClassNumber(block));
}

constexpr uint32_t kEndOfBlock = 0b0110;

// Returns the block's length in bits.
int CodeBlock(const DspFunctions& dsp, BitWriter& writer, const BlockBuffer& block, int modeBit) {
  BitStream w{writer.bytes};
  w.Put(BlockHeader(block, modeBit), 12);
  // Nonzero coefficients of the groups the block sends, in scan order.
  const int groups = GroupCount(block);
  uint64_t nonzero = groups ? dsp.nonzeroMask(block.coefficients) : 0;
  if (groups < 8) nonzero &= (uint64_t(1) << (8 * groups)) - 1;
  const SignedCodes& table = Codes();
  int last = 0;
  while (nonzero) {
    const int i = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    PutCoefficient(w, table, i - last - 1, block.coefficients[i]);
    last = i;
  }
  w.Put(kEndOfBlock, 4);
  writer.length = w.Flush();
  return writer.length;
}

// Moves what is left of `from` (read position `*read`) into the free room of the areas of `mb`. Areas fill in
// order and stay full, so the search starts at `*firstRoom`, the first area that may still have room.
void FillFreeRoom(MacroblockBuffer& mb, int* firstRoom, const BitWriter& from, int* readPosition) {
  int read = *readPosition;
  int k = *firstRoom;
  for (; k < 8 && read < from.length; k++) {
    const int count = mb.bitCounts[k];
    const int room = kAreaCapacity[k] - count;
    if (room <= 0) continue;
    const int n = room < from.length - read ? room : from.length - read;
    CopyBits(mb.bitBuffer, kAreaStart[k] + count, from.bytes, read, n);
    mb.bitCounts[k] = uint16_t(count + n);
    read += n;
    if (n < room) break;  // `from` is used up; this area keeps some room
  }
  *firstRoom = k;
  *readPosition = read;
}

}  // namespace

void PackSegment(const EncoderContext* context, int channelPair, int channelInPair, MacroblockBuffer* const* mbs,
                 int segmentNumber, int outputOffset) {
  BitWriter writers[5][8];
  int read[5][8];
  int total = 5 * 8;  // STA and QNO bytes
  for (int m = 0; m < 5; m++) {
    MacroblockBuffer& mb = *mbs[m];
    memset(mb.bitBuffer, 0, kDifBlockSize);
    mb.bitBuffer[3] = uint8_t(MacroblockQno(mb));
    for (int k = 0; k < 8; k++) {
      const BlockBuffer& block = mb.blocks[k];
      // Only block 0 carries the macroblock's line order; the others always send 1.
      const int modeBit = k == 0 ? FieldMode(mb.blocks[0]) : 1;
      int length;
      if (GroupCount(block) == 0) {
        // Header and end of block only: 16 bits, which go straight into the block's own area.
        const uint32_t bits = BlockHeader(block, modeBit) << 4 | kEndOfBlock;
        mb.bitBuffer[kAreaStart[k] / 8] = uint8_t(bits >> 8);
        mb.bitBuffer[kAreaStart[k] / 8 + 1] = uint8_t(bits);
        writers[m][k].length = length = 16;
      } else {
        length = CodeBlock(*context->dsp, writers[m][k], block, modeBit);
        // Areas start on byte boundaries, and a writer's bytes are zero past its last bit for more than an
        // area: the whole area is copied as bytes.
        if (kAreaCapacity[k] == 80)
          memcpy(mb.bitBuffer + kAreaStart[k] / 8, writers[m][k].bytes, 10);
        else
          memcpy(mb.bitBuffer + kAreaStart[k] / 8, writers[m][k].bytes, 8);
      }
      const int n = length < kAreaCapacity[k] ? length : kAreaCapacity[k];
      mb.bitCounts[k] = uint16_t(n);
      read[m][k] = n;
      total += length;
    }
  }
  if (total > kSegmentBits) fputs("!overflow! ", stdout);

  int firstRoom[5] = {};
  for (int m = 0; m < 5; m++)
    for (int j = 0; j < 8; j++)
      if (read[m][j] < writers[m][j].length) FillFreeRoom(*mbs[m], &firstRoom[m], writers[m][j], &read[m][j]);
  for (int m = 0; m < 5; m++)
    for (int j = 0; j < 8; j++)
      for (int n = 0; n < 5 && read[m][j] < writers[m][j].length; n++)
        FillFreeRoom(*mbs[n], &firstRoom[n], writers[m][j], &read[m][j]);

  const int channel = 2 * channelPair + channelInPair;
  uint8_t* out = context->output + outputOffset;
  for (int m = 0; m < 5; m++) {
    uint8_t* block = out + kDifBlockSize * m;
    memcpy(block, mbs[m]->bitBuffer, kDifBlockSize);
    block[0] = 0x9F;
    block[1] = DifIdByte1(channel, segmentNumber / 27);
    block[2] = uint8_t(5 * (segmentNumber % 27) + m);
  }
}

}  // namespace centcore
