// The media types of the capture filter's video pin: the device's stream type (from the session's stream
// path) and its frame rate decide the raster, the subtype and, for IMX, the MPEG-2 sequence header.
#pragma once

#include <streams.h>

enum class CordavexVideoType { DV, IMX, DVHD };

// The video type of a stream path: "DV?type=DVHD..." is DVHD, any other "DV..." DV, "IMX?..." IMX.
CordavexVideoType CordavexVideoTypeOf(const char* streamPath);

struct CordavexVideoFormat {
  CordavexVideoType type = CordavexVideoType::DV;
  bool pal = false;             // 25 frames per second, else 29.97
  DWORD bitRate = 25000000;     // bits per second of the stream type (IMX: 30, 40 or 50 Mb/s)
  REFERENCE_TIME frameDuration = 333667;
};

LONG CordavexVideoWidth(CordavexVideoType type);
LONG CordavexVideoHeight(const CordavexVideoFormat& format);

// The pin's one media type.
HRESULT BuildCordavexVideoMediaType(const CordavexVideoFormat& format, CMediaType* pmt);
