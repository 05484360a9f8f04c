// One DNxHD encoder over the DNxHD codec library: a codec object of its own, configured for one compression ID,
// raster and scan. Pictures are 4 bytes per pixel (blue, green, red, unused), top row first.
#pragma once

#include <windows.h>

#include <dnxhd/dnxhd_codec.h>

class DnxHDEncoder {
 public:
  // Creates the codec object (none when the library cannot make one), asks it for its version and reads the
  // codec thread count ("korbpack.threads", 4 without one).
  DnxHDEncoder();
  ~DnxHDEncoder();
  DnxHDEncoder(const DnxHDEncoder&) = delete;
  DnxHDEncoder& operator=(const DnxHDEncoder&) = delete;

  // E_POINTER without a codec object, else S_OK: a codec that refuses a value leaves the rest unset and the
  // encoder runs as far as it can. The field order is not used.
  HRESULT Configure(LONG width, LONG height, LONG interlaced, LONG fieldOrder, LONG compressionId);
  // The codec's compressed frame size for the configured ID; 0 without a codec object or an ID.
  LONG MaxCompressedSize();
  // E_POINTER for a null argument; E_FAIL when the codec refuses the picture (*outSize unchanged).
  HRESULT Encode(const BYTE* input, LONG inputSize, BYTE* output, LONG* outSize);

  const DnxHDEncoderParams& Params() const { return m_params; }
  LONG CodecThreads() const { return m_threads; }

 private:
  void SetScan(LONG interlaced);

  DNxHDCodecObject* m_pCodec = nullptr;
  LONG m_stride = 1920 * 4;
  LONG m_width = 1920;
  LONG m_height = 1080;
  LONG m_frameSize = 1920 * 1080 * 4;
  LONG m_threads = 4;
  DnxHDEncoderParams m_params = {};
};
