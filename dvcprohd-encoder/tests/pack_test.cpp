// Variable-length codes and the distribution of a segment's bits over its five DIF blocks.
#include "coding.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace centcore::test {
namespace {

// Bit offset of each block's area inside an 80-byte DIF block: bits 0 to 31 are the four header
// bytes, blocks 0 to 5 get 80 bits each and blocks 6 and 7 get 64 each, so block 7 ends at 576 +
// 64 = 640 bits, the full 80 bytes.
constexpr int kAreaStart[8] = {32, 112, 192, 272, 352, 432, 512, 576};

// A segment of five macroblocks of empty blocks (DC 0, class 0, no AC), packed into `out`.
class PackedSegment {
 public:
  // Each macroblock gets its own bit image and per-block bit counts, so each macroblock's
  // placement can be read back separately.
  PackedSegment() : encoder_(Open(DVCPROHD1080i60)), context_(ContextOf(encoder_)) {
    for (int m = 0; m < 5; m++) {
      mbs_[m] = &segment_.macroblocks[m];
      mbs_[m]->bitBuffer = images_[m];
      mbs_[m]->bitCounts = counts_[m];
      SetMacroblockQno(*mbs_[m], 1);
    }
  }
  BlockBuffer& Block(int m, int k) { return segment_.macroblocks[m].blocks[k]; }
  // Sets `values` from scan position 1 on and the matching group count.
  void SetAc(int m, int k, const std::vector<int16_t>& values) {
    // Index 0 is the DC, so AC values start at 1. The last value lands at position values.size(),
    // and its group is position / 8 + 1; for example, 21 values end at position 21, which gives
    // group count 3.
    for (size_t i = 0; i < values.size(); i++) Block(m, k).coefficients[1 + i] = values[i];
    SetGroupCount(Block(m, k), static_cast<int>(values.size()) / 8 + 1);
  }
  std::string Pack() {
    context_->output = out_;
    testing::internal::CaptureStdout();
    // Standard output is captured because the packer prints its overflow message there.
    PackSegment(context_, 0, 0, mbs_, 3, 0);
    return testing::internal::GetCapturedStdout();
  }
  std::string Bits(int m, int bit, int n) const {
    std::string s;
    // Reads bits most significant first; DIF block m starts at byte 80 * m, so bit 32 is the top
    // bit of byte 4.
    for (int i = bit; i < bit + n; i++) s += (out_[80 * m + i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return s;
  }
  // Sums the bits recorded as placed for every block of the five macroblocks.
  int PlacedBits() const {
    int sum = 0;
    for (const auto& counts : counts_)
      for (uint16_t c : counts) sum += c;
    return sum;
  }
  const uint8_t* Out() const { return out_; }

 private:
  Encoder encoder_;
  EncoderContext* context_;
  SegmentBuffer segment_{};
  MacroblockBuffer* mbs_[5];
  uint8_t images_[5][88];
  uint16_t counts_[5][8];
  // Five DIF blocks of 80 bytes each, one per macroblock.
  uint8_t out_[400];
};

const std::string kEmptyHeader = "000000000" "0" "00";  // DC 0, frame mode, class 0
const std::string kEob = "0110";

TEST(PackSegment, EmptyBlocks) {
  PackedSegment s;
  s.Pack();
  for (int m = 0; m < 5; m++) {
    EXPECT_EQ(s.Out()[80 * m], 0x9F);
    EXPECT_EQ(s.Out()[80 * m + 1], 0x07);
    EXPECT_EQ(s.Out()[80 * m + 2], 15 + m);  // segment 3
    EXPECT_EQ(s.Out()[80 * m + 3], 0x01);
    for (int k = 0; k < 8; k++) {
      const int area = (k < 6 ? 80 : 64);
      // Each block is its 12-bit header and the end of block, which is 16 bits, followed by zero
      // padding. The tenth bit is 0 only for block 0.
      const std::string expected = "000000000" + std::string(k == 0 ? "0" : "1") + "00" + kEob;
      EXPECT_EQ(s.Bits(m, kAreaStart[k], area), expected + std::string(area - 16, '0')) << m << " " << k;
    }
  }
}

TEST(PackSegment, CodeExamples) {
  const struct {
    const char* what;
    int16_t dc;
    std::vector<int16_t> ac;
    std::string bits;  // after the header
  } cases[] = {
      {"negative DC", -1, {}, ""},
      {"run 20, amplitude 5", 0, [] {
         std::vector<int16_t> v(21, 0);
         v[20] = 5;
         return v;
       }(),
       "1111110" "010011" "10110" "0"},
      {"run 2, amplitude -30", 0, {0, 0, -30}, "11111001111" "1111111" "00011110" "1"},
      {"amplitude 1 and -2", 0, {1, -2}, "000" "0101"},
      {"run 1, amplitude 1", 0, {0, 1}, "01110"},
      {"run 16, amplitude 30", 0, [] {
         std::vector<int16_t> v(17, 0);
         v[16] = 30;
         return v;
       }(),
       "1111110" "001111" "1111111" "00011110" "0"},
  };
  for (const auto& c : cases) {
    PackedSegment s;
    s.Block(0, 0).coefficients[0] = c.dc;
    s.SetAc(0, 0, c.ac);
    s.Pack();
    // A DC of -1 is nine one bits, which is its 9-bit two's complement.
    const std::string dc = c.dc == -1 ? "111111111" : "000000000";
    // The "000" after the DC is the frame-mode bit and class 0 from kEmptyHeader.
    const std::string expected = dc + "000" + c.bits + kEob;
    EXPECT_EQ(s.Bits(0, 32, int(expected.size())), expected) << c.what;
  }
}

// A 90-bit block stream: its first 80 bits fill its own area, the last 10 go after block 1's own bits.
TEST(PackSegment, OverflowGoesToFreeRoomOfTheSameMacroblockFirst) {
  PackedSegment s;
  // 12 header bits, four 16-bit escapes, two 5-bit codes and the 4-bit end of block total 90 bits,
  // 10 more than block 0's area.
  s.SetAc(2, 0, {100, 100, 100, 100, 3, 3});
  s.Pack();
  const std::string escape = "1111111" "01100100" "0";
  const std::string stream = kEmptyHeader + escape + escape + escape + escape + "10000" "10000" + kEob;
  ASSERT_EQ(stream.size(), 90u);
  EXPECT_EQ(s.Bits(2, kAreaStart[0], 80), stream.substr(0, 80));
  // Block 1 of the same macroblock uses only 16 of its 80 bits, so the 10 overflow bits start
  // right after them, at offset 16.
  EXPECT_EQ(s.Bits(2, kAreaStart[1], 26), "000000000100" + kEob + stream.substr(80));
  EXPECT_EQ(s.Bits(2, kAreaStart[1] + 26, 54), std::string(54, '0'));
  // Macroblock 1 is unaffected: the overflow stays inside macroblock 2 when that macroblock has
  // room.
  EXPECT_EQ(s.Bits(1, kAreaStart[1], 80), "000000000100" + kEob + std::string(64, '0'));
}

// Escapes of 16 bits fill the segment to exactly its 3,080 bits, then one bit more.
TEST(PackSegment, OverflowMessageOnlyPastTheRoom) {
  const struct {
    int escapes;
    std::vector<int16_t> extra;
    bool message;
  } cases[] = {{150, {}, false}, {149, {7, 5, 2}, true}};
  for (const auto& c : cases) {
    PackedSegment s;
    int left = c.escapes;
    for (int m = 0; m < 5 && left > 0; m++)
      for (int k = 0; k < 8 && left > 0; k++) {
        // Filled 60 values at a time, so the values fit inside the 64 coefficients after the DC;
        // 150 escapes fill blocks of 60, 60 and 30.
        const int n = std::min(left, 60);
        s.SetAc(m, k, std::vector<int16_t>(n, 200));
        left -= n;
      }
    if (!c.extra.empty()) s.SetAc(4, 7, c.extra);
    const std::string printed = s.Pack();
    EXPECT_EQ(printed, c.message ? "!overflow! " : "") << c.escapes;
    // In both cases the placed bits equal the area total, so bits past the room are not placed.
    EXPECT_EQ(s.PlacedBits(), 3080 - 40) << c.escapes;
  }
}

// Flat grey: QNO 1 and every block coded with DC 0, class 0 and the end of block at once.
TEST(PackSegment, FlatGreyPicture) {
  for (CompressionType type : kAllTypes) {
    Encoder e = Open(type, 2);
    AlignedBytes picture = MakeAligned(DVCPROHDGetImageSize(type, 0), 128);
    const std::vector<uint8_t> out = Encode(e, type, picture.get(), 0, 1, 0);
    int videoBlocks = 0;
    for (size_t at = 0; at < out.size(); at += 80) {
      if (out[at] != 0x9F || out[at + 1] >> 4 >= 10) continue;  // sequences 10 and 11 may carry no video
      videoBlocks++;
      ASSERT_EQ(out[at + 3], 0x01) << at;
      for (int i = 4; i < 80; i++) {
        uint8_t expected = 0;
        // Block 0's header takes bits 32 to 43 and its end of block "0110" takes bits 44 to 47, so
        // byte 5 is 0x06. Blocks 1 to 7 end in header bits "0100" and then "0110", which is 0x46
        // in the last byte of each area.
        if (i == 5) expected = 0x06;
        if (i == 15 || i == 25 || i == 35 || i == 45 || i == 55 || i == 65 || i == 73) expected = 0x46;
        ASSERT_EQ(out[at + i], expected) << "type " << type << " block at " << at << " byte " << i;
      }
    }
    EXPECT_GT(videoBlocks, 0);
  }
}

}  // namespace
}  // namespace centcore::test
