// Centcore: DVCPRO HD (100 Mb/s) DIF encoder for packed 8-bit 4:2:2 pictures.
//
// Size the buffers with DVCPROHDGetImageSize and DVCPROHDGetCompressSize, open one encoder per stream,
// call DVCPROHDEncodeAFrame once per picture and close the encoder. Input and output must be 16-byte aligned.
// The 720-line formats write half a DIF frame per call: an even frame number gives channels 0-1, an odd one
// channels 2-3. Calls on one handle must not overlap.
#pragma once

#define CENTCORE_EXPORT __attribute__((visibility("default")))

// The value is the source type of the VAUX source pack (20 for 1080 lines, 24 for 720), plus 32 at 50 Hz.
enum CompressionType {
  DVCPROHD1080i60 = 20,
  DVCPROHD1080i50 = 52,
  DVCPROHD720p60 = 24,
  DVCPROHD720p50 = 56,
};

// Returns the handle, or NULL for an unknown type, a processor without SSSE3 or a failed allocation.
// A thread count outside 1..32 is taken as 1.
CENTCORE_EXPORT void* DVCPROHDOpenEncoder(CompressionType type, int threads);

// byteOrder 0: Y0 Cb Y1 Cr (YUY2); 1: Cb Y0 Cr Y1 (UYVY). fullRaster 1: the picture is 1920 (1080 lines) or
// 1280 (720 lines) wide and is resampled to the coded width; 0: it is already at the coded width.
// Returns 0, or 1 for a rejected call (nothing written).
CENTCORE_EXPORT int DVCPROHDEncodeAFrame(void* handle, unsigned char* input, unsigned char* output,
                                         unsigned long frameNumber, int byteOrder, int fullRaster);

// DIF bytes per call, or -1 for an unknown type.
CENTCORE_EXPORT int DVCPROHDGetCompressSize(CompressionType type);

// Input bytes per call, or -1 for an unknown type or a fullRaster other than 0 or 1.
CENTCORE_EXPORT int DVCPROHDGetImageSize(CompressionType type, int fullRaster);

// Returns 0 when closed, 1 when the handle is not an open encoder (nothing is freed then).
CENTCORE_EXPORT int DVCPROHDCloseEncoder(void* handle);
