// The audio sample formats of KEMU frames and how the reader turns each into little-endian PCM.
#pragma once

#include "KEMUFormat.h"

enum class PcmSampleKind { Int16, Int24, Float32 };

struct PcmSampleFormat {
  DWORD code;          // the audio frame's format code
  PcmSampleKind kind;
  bool bigEndian;
  DWORD inputBytes;    // bytes of one sample's value at the start of its slot in the payload
};

inline constexpr PcmSampleFormat kPcmSampleFormats[] = {
    {KEMU_AUDIO_P16_BE, PcmSampleKind::Int16, true, 2},    {KEMU_AUDIO_P16_LE, PcmSampleKind::Int16, false, 2},
    {KEMU_AUDIO_P24_BE, PcmSampleKind::Int24, true, 3},    {KEMU_AUDIO_P24_LE, PcmSampleKind::Int24, false, 3},
    {KEMU_AUDIO_F32_BE, PcmSampleKind::Float32, true, 4},  {KEMU_AUDIO_F32_LE, PcmSampleKind::Float32, false, 4},
};
