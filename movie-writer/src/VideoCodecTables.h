// The tables by which the writer names its video: QuickTime codec types of HDV/XDCAM and DV sources, the
// compressor names Final Cut Pro recognises, the DNxHD 'ARES' rows and the HDV image description extensions.
#pragma once

#include <windows.h>

#include <cstddef>

// HDV and XDCAM: the character that completes 'hdv' or 'xdv', by coded raster and frame_rate_code (index 1-8;
// 0 where the table defines none).
struct Mpeg2HdRow {
  LONG width;
  LONG height;
  char interlaced[9];    // progressive_sequence 0
  char progressive[9];   // progressive_sequence 1
};
extern const Mpeg2HdRow kMpeg2HdRows[];
extern const size_t kMpeg2HdRowCount;

// DV: the first row that matches the frame's system, the video bit rate and the frame rate gives the type; a
// bit rate or rates of 0 match any. A type of 0 is a source the table does not define.
struct DvCodecRow {
  BOOL system625;
  LONG bitRate;
  double frameRates[2];
  DWORD codecType;
  DWORD codecTypeWithApt;   // when the application byte's low 3 bits are not 0; 0: as codecType
  LONG width;
  LONG height;
};
extern const DvCodecRow kDvCodecRows[];
extern const size_t kDvCodecRowCount;

struct CompressorNameRow {
  DWORD codecType;
  const char* name;
};
extern const CompressorNameRow kCompressorNames[];
extern const size_t kCompressorNameCount;

// The 'ARES' values of a DNxHD compression ID; IDs not listed take kDefaultAresRow.
struct AresRow {
  LONG compressionIds[4];   // 0 ends the list
  LONG width;
  LONG height;
  LONG fieldCount;
  LONG format;
};
extern const AresRow kAresRows[];
extern const size_t kAresRowCount;
extern const AresRow kDefaultAresRow;

// The image description properties of 'hdv1', 'hdv2' and 'hdv3' (class 'idsc'), in host byte order.
struct HdvExtensionRow {
  DWORD codecTypes[2];   // 0 ends the list
  LONG encodedWidth;
  LONG encodedHeight;
  LONG cleanAperture[8];   // width, height, horizontal and vertical offset as numerator/denominator pairs
  LONG pixelAspect[2];
  WORD colour[3];          // primaries, transfer function, matrix
  BYTE fields[2];          // field count and detail
};
extern const HdvExtensionRow kHdvExtensionRows[];
extern const size_t kHdvExtensionRowCount;
