// The four DVCPRO HD formats and the codes that name them.
#pragma once

#include <windows.h>

extern "C" {
#include <libavutil/rational.h>
}

struct DvFormat {
  int width;        // full raster handed over
  int height;
  int codedWidth;   // raster libavcodec codes
  DWORD frameBytes;
  bool fiftyHertz;  // DSF bit of the DIF header: 625/50 system
  BYTE stype;       // video source pack's STYPE: 0x18 for 720 lines, 0x14 for 1080
  bool interlaced;
  AVRational frameDuration;
  DWORD encodeCode;
};

enum class DvFspBits { Set, Clear, Any };

struct DvDecodeCode {
  DWORD code;
  const DvFormat* format;
  DvFspBits fsp;   // what the code says of the FSC/FSP bits of the frame's second byte
};

const DvDecodeCode* FindDvDecodeCode(DWORD code);
const DvFormat* FindDvEncodeFormat(DWORD code);
