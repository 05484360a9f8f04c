// The outside MPEG-2 encoder types, indexed by type, and the codes that type 2 takes in other values.
#pragma once

#include "videocompressor/Mpeg2EncoderConfig.h"

struct Mpeg2EncoderType {
  const CLSID* clsid;
  const IID* configIid;
};

inline constexpr Mpeg2EncoderType kMpeg2EncoderTypes[3] = {
    {.clsid = &CLSID_Mpeg2EncoderType0, .configIid = &IID_IMpeg2EncoderConfigType0},
    {.clsid = &CLSID_Mpeg2EncoderType1, .configIid = &IID_IMpeg2EncoderConfigType1},
    {.clsid = &CLSID_Mpeg2EncoderType2, .configIid = &IID_IMpeg2EncoderConfigType2},
};

// A value the writer passes and the one type 2 takes for it; values not listed pass unchanged.
struct Mpeg2CodeRemap {
  LONG writer;
  LONG type2;
};

// VideoInit's codecParam1.
inline constexpr Mpeg2CodeRemap kType2CodecParam1[] = {{0, 2}, {6, 4}, {8, 3}};
// VideoInit's mpegParam1: the two values trade places.
inline constexpr Mpeg2CodeRemap kType2MpegParam1[] = {{1, 2}, {2, 1}};
// The low 16 bits of VideoInit's codecParam2; the high 16 bits pass unchanged.
inline constexpr Mpeg2CodeRemap kType2CodecParam2Low[] = {{2, 7}};
