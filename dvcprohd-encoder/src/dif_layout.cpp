// Everything of a DIF sequence but the video blocks is fixed per format, channel and sequence: it is prepared
// once at open and copied into the output after the segments are coded.
#include "encoder.h"

#include <cstring>

namespace centcore {

namespace {

enum : uint8_t {
  kHeaderId = 0x1F,
  kSubcodeId = 0x3F,
  kVauxId = 0x5F,
  kAudioId = 0x7F,
  kVideoId = 0x9F,
};

// FSC and FSP of channels 0..3.
constexpr uint8_t kChannelCode[4] = {1, 3, 0, 2};

constexpr uint8_t kHeaderBytes[] = {0xF9, 0x79, 0x79, 0xF9};  // APT, AP1-AP3 with TF3 set
constexpr uint8_t kSourceControlPack[5] = {0x61, 0x3F, 0xCA, 0xFC, 0xFF};

void WriteId(uint8_t* block, uint8_t id0, int channel, int sequence, int number) {
  block[0] = id0;
  block[1] = DifIdByte1(channel, sequence);
  block[2] = static_cast<uint8_t>(number);
}

uint8_t SourcePackPc3(const EncoderContext* context) {
  return static_cast<uint8_t>(0xC0 | (Is50Hz(context) ? 0x20 : 0) | (context->lines == 1080 ? 20 : 24));
}

// The channel a position of the output holds in this call.
int ChannelAt(const EncoderContext* context, int position) {
  return context->lines == 720 && (context->frameNumber & 1) ? position + 2 : position;
}

void WriteEmptySequence(uint8_t* sequence, int channel, int s) {
  memset(sequence, 0, kDifSequenceSize);
  WriteId(sequence, kVauxId, channel, s, 2);
  for (int g = 0; g < 9; g++) {
    uint8_t* group = sequence + 480 + 1280 * g;
    WriteId(group, kAudioId, channel, s, g);
    for (int i = 0; i < 15; i++) WriteId(group + 80 + 80 * i, kVideoId, channel, s, 15 * g + i);
  }
}

}  // namespace

uint8_t DifIdByte1(int channel, int sequence) {
  return static_cast<uint8_t>((sequence << 4) | (kChannelCode[channel] << 2) | 0x03);
}

bool SequenceCarriesVideo(const EncoderContext* context, int channel, int sequence) {
  if (sequence < 10) return true;
  if (context->lines == 720 || !Is50Hz(context)) return false;
  return sequence == 10 || channel == 0;
}

void BuildDifTemplate(EncoderContext* context) {
  const uint8_t sourcePack[5] = {0x60, 0xFF, 0xFF, SourcePackPc3(context), 0x7F};
  for (int c = 0; c < kMaxChannels; c++)
    for (int s = 0; s < context->sequencesPerChannel; s++) {
      uint8_t* t = context->headerTemplates[c][s];
      memset(t, 0xFF, 480);
      WriteId(t, kHeaderId, c, s, 0);
      t[3] = Is50Hz(context) ? 0xBF : 0x3F;
      memcpy(t + 4, kHeaderBytes, sizeof kHeaderBytes);
      for (int i = 0; i < 2; i++) {
        WriteId(t + 80 + 80 * i, kSubcodeId, c, s, i);
        t[80 + 80 * i + 3] = 0x00;
      }
      for (int i = 0; i < 3; i++) {
        WriteId(t + 240 + 80 * i, kVauxId, c, s, i);
        t[240 + 80 * i + 3] = 0x00;
      }
      // Even sequences carry the packs at the end of VAUX block 2, odd ones at the start of VAUX block 0.
      uint8_t* packs = s % 2 == 0 ? t + 400 + 48 : t + 240 + 3;
      memcpy(packs, sourcePack, 5);
      memcpy(packs + 5, kSourceControlPack, 5);

      for (int g = 0; g < 9; g++) {
        uint8_t* a = context->audioTemplates[c][s] + 80 * g;
        memset(a, 0xFF, 80);
        WriteId(a, kAudioId, c, s, g);
        a[3] = 0x00;
      }
    }
}

void AssembleDifFrame(EncoderContext* context) {
  for (int p = 0; p < context->channelsPerCall; p++) {
    const int c = ChannelAt(context, p);
    for (int s = 0; s < context->sequencesPerChannel; s++) {
      uint8_t* sequence = context->output + kDifSequenceSize * (context->sequencesPerChannel * p + s);
      if (!SequenceCarriesVideo(context, c, s)) {
        WriteEmptySequence(sequence, c, s);
        continue;
      }
      memcpy(sequence, context->headerTemplates[c][s], 480);
      for (int g = 0; g < 9; g++) memcpy(sequence + 480 + 1280 * g, context->audioTemplates[c][s] + 80 * g, 80);
    }
  }
}

}  // namespace centcore
