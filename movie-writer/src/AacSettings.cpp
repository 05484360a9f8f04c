#include "AacSettings.h"

#include <cstring>
#include <iterator>

namespace {

struct FrequencyIndexRow {
  LONG sampleRate;
  BYTE index;
};
// ISO/IEC 14496-3 sampling-frequency indexes of the rates the writer names.
const FrequencyIndexRow kFrequencyIndexes[] = {
    {8000, 11}, {11025, 10}, {12000, 9}, {16000, 8}, {22050, 7}, {24000, 6}, {32000, 5}, {48000, 3},
};
constexpr BYTE kDefaultFrequencyIndex = 4;   // 44,100 Hz
constexpr BYTE kAacLowComplexity = 2;

// The blob with zeros where the bit rates and the AudioSpecificConfig go.
constexpr BYTE kCodecAtomTemplate[kMpeg4AudioCodecAtomSize] = {
    0x00, 0x00, 0x00, 0x0C, 'f',  'r',  'm',  'a',  'm',  'p',  '4',  'a',                           // 0
    0x00, 0x00, 0x00, 0x0C, 'm',  'p',  '4',  'a',  0x00, 0x00, 0x00, 0x00,                           // 12
    0x00, 0x00, 0x00, 0x33, 'e',  's',  'd',  's',  0x00, 0x00, 0x00, 0x00,                           // 24
    0x03, 0x80, 0x80, 0x80, 0x22, 0x00, 0x00, 0x00,                                                   // 36
    0x04, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0x00, 0x18, 0x00,                                       // 44
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                                   // 54
    0x05, 0x80, 0x80, 0x80, 0x02, 0x00, 0x00,                                                         // 62
    0x06, 0x80, 0x80, 0x80, 0x01, 0x02,                                                               // 69
    0x00, 0x00, 0x00, 0x0C, 's',  'r',  'c',  'q',  0x40, 0x00, 0x00, 0x00,                           // 75
    0x00, 0x00, 0x00, 0x0C, 'a',  'c',  'b',  'f',  0x00, 0x00, 0x00, 0x00,                           // 87
    0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,                                                   // 99
    0x00, 0x00, 0x00, 0x00, 0xAB, 0xAB, 0xAB, 0xAB,                                                   // 107
};
constexpr size_t kMaxBitRateOffset = 54;
constexpr size_t kAverageBitRateOffset = 58;
constexpr size_t kSpecificConfigOffset = 67;

void PutBig32(BYTE* p, DWORD value) {
  p[0] = static_cast<BYTE>(value >> 24);
  p[1] = static_cast<BYTE>(value >> 16);
  p[2] = static_cast<BYTE>(value >> 8);
  p[3] = static_cast<BYTE>(value);
}

}  // namespace

void Mpeg4AudioSpecificConfig(LONG sampleRate, LONG channels, BYTE config[2]) {
  BYTE index = kDefaultFrequencyIndex;
  for (const FrequencyIndexRow& row : kFrequencyIndexes)
    if (row.sampleRate == sampleRate) index = row.index;
  // 5 bits object type, 4 bits frequency index, 4 bits channel configuration, 3 zero bits.
  config[0] = static_cast<BYTE>(kAacLowComplexity << 3 | index >> 1);
  config[1] = static_cast<BYTE>((index & 1) << 7 | (channels & 0x0F) << 3);
}

std::vector<BYTE> Mpeg4AudioCodecAtom(LONG bitRate, LONG sampleRate, LONG channels) {
  std::vector<BYTE> blob(std::begin(kCodecAtomTemplate), std::end(kCodecAtomTemplate));
  PutBig32(blob.data() + kMaxBitRateOffset, static_cast<DWORD>(bitRate));
  PutBig32(blob.data() + kAverageBitRateOffset, static_cast<DWORD>(bitRate));
  Mpeg4AudioSpecificConfig(sampleRate, channels, blob.data() + kSpecificConfigOffset);
  return blob;
}
