// The outside encoders the movie writer creates by CLSID, each answering IVideoCompressor over libavcodec:
//
// - the DV encoders, two classes of one behaviour: {8253E968-FE05-47C3-8C55-B3F7A14CC2D1} for the writer's "DV" and
//   "DVCPRO" (mode 0) and {822D3AD5-5D4A-4CA2-9FA2-34AAC4D5B740} for "DVCPRO Direct Convert" (mode 1). Mode 0 takes
//   720 x 480 frames at 29.97 or 720 x 576 at 25 frames/s and codes DV (codecParam1 0: 4:1:1 at 525 lines, 4:2:0
//   at 625), DVCPRO (codecParam1 1: 4:1:1) or, with codecParam1 1 and a bit rate of exactly 50,000,000, DVCPRO50
//   (4:2:2); each frame interlaced, lower field first, one DIF frame per input frame (120,000 or 144,000 bytes,
//   DVCPRO50 240,000 or 288,000).
// - the type-1 MPEG-2 encoder {B1A85B00-0BE2-415A-8009-C2F03D0A60B4} with its configuration interface
//   {64656045-4630-4A55-A0F6-8AEDAD0F0916}: see CMpeg2Encoder.
//
// Both code on the caller's thread: mode 0 delivers each compressed frame inside ProcessVideo as soon as the
// encoder lets it go, and what it holds back (the MPEG-2 frames that wait for their B-frames) at EndOfStream or
// Shutdown, before either returns.
#pragma once

#include "videocompressor/Mpeg2EncoderConfig.h"

// {8253E968-FE05-47C3-8C55-B3F7A14CC2D1}
DEFINE_GUID(CLSID_DvEncoder, 0x8253E968, 0xFE05, 0x47C3, 0x8C, 0x55, 0xB3, 0xF7, 0xA1, 0x4C, 0xC2, 0xD1);
// {822D3AD5-5D4A-4CA2-9FA2-34AAC4D5B740}
DEFINE_GUID(CLSID_DvDirectEncoder, 0x822D3AD5, 0x5D4A, 0x4CA2, 0x9F, 0xA2, 0x34, 0xAA, 0xC4, 0xD5, 0xB7, 0x40);

// The type-1 MPEG-2 encoder is CLSID_Mpeg2EncoderType1, its configuration IID_IMpeg2EncoderConfigType1.
