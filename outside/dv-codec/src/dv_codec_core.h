// The work behind the DV codec component, apart from COM.
//
// libavcodec codes DVCPRO HD at its coded widths (960 for 720 lines, 1280 and 1440 for 1080 lines); the pictures
// handed over are the full rasters, 1280 x 720 and 1920 x 1080, so both directions scale horizontally.
#pragma once

#include "dvcodec/dv_video_codec.h"

#include "libav/av_codec.h"
#include "libav/av_picture.h"

struct DvFormat;

// One decode and one encode session. Not locked: one thread at a time, whichever it is.
class CDvCodecCore {
 public:
  HRESULT BeginDecode();
  HRESULT Decode(const BYTE* source, BYTE* destination, DWORD formatCode, const DvDecodeParams* params);
  HRESULT EndDecode();

  HRESULT BeginEncode();
  HRESULT Encode(const BYTE* source, BYTE* destination, DWORD formatCode, DWORD fieldIndex);
  HRESULT EndEncode();

 private:
  bool m_decoding = false;
  const DvFormat* m_encodeFormat = nullptr;   // the format the encoder is open for
  bool m_encoding = false;
  CAvFrameDecoder m_decoder;
  CAvFrameEncoder m_encoder;
  CAvPictureConverter m_decodeConverter{AvRounding::Fast};
  CAvPictureConverter m_encodeConverter;
};
