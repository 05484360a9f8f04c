// One DVCPRO HD encode session of the outside DV codec component, for one DV type: bottom-up BGR24 frames in,
// DV frames out.
#pragma once

#include "dvcodec/dv_video_codec.h"

class CConversionBands;

#include <memory>

class DV100EncoderWrapper {
 public:
  DV100EncoderWrapper();
  // Ends the encode session and releases the component.
  ~DV100EncoderWrapper();
  DV100EncoderWrapper(const DV100EncoderWrapper&) = delete;
  DV100EncoderWrapper& operator=(const DV100EncoderWrapper&) = delete;

  // E_INVALIDARG for a type outside 0 to 3 or a raster that is not the type's; else creates the component (once)
  // and begins its encode session: the failure of either is returned. The bit rate and thread index are kept
  // for the record only.
  HRESULT Open(LONG dvType, LONG width, LONG height, LONG bitRate, LONG threadIndex);
  // Bytes of one DV frame of the type; any type above 2 gives 576,000.
  LONG FrameSize() const;
  // Codes one bottom-up BGR24 frame of exactly width x height x 3 bytes (else E_INVALIDARG) into output, which
  // holds FrameSize() bytes; E_POINTER for a null argument, E_UNEXPECTED before Open; the component's result.
  HRESULT Encode(const BYTE* input, LONG inputSize, BYTE* output, LONG* outSize, DWORD fieldIndex);

 private:
  IDvVideoCodec* m_pCodec = nullptr;
  LONG m_dvType = 0;
  LONG m_rowBytes = 1280 * 3;
  LONG m_width = 1280;
  LONG m_height = 720;
  LONG m_bitRate = 0;
  DWORD m_formatCode = 0;
  std::unique_ptr<BYTE[]> m_work;  // the YUY2 picture: width x height x 2 bytes used
  std::unique_ptr<CConversionBands> m_bands;
  LONG m_frameBytes = 1280 * 720 * 3;
};
