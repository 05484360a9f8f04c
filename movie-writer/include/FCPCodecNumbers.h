// The codec numbers by which the writer tells its writer thread which codec the movie holds; each number stands
// for a family of codecs of the codec table (a codec and its Direct Convert variant share one).
#pragma once

#include <windows.h>

enum FCPCodecNumber : LONG {
  FCPCodecNone = 0,
  FCPCodecIMX = 1,
  FCPCodecDV = 2,
  FCPCodecDVCPROHD = 3,
  FCPCodecHDV = 4,
  FCPCodecMPEG4 = 6,
  FCPCodecDNxHD = 8,
  FCPCodecProRes = 9,
  FCPCodecXDCAM = 10,
};
