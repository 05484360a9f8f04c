// Centpack: the compressor object of the writer's codecs "DVCPRO HD" (mode 0) and "DVCPRO HD Direct Convert"
// (mode 1). In mode 0 one encoder thread turns each bottom-up BGR24 frame into a top-down YUY2 picture and has
// the outside DV codec component code it as one DVCPRO HD frame; a collector thread hands the frames to the
// writer's callback in input order. The threads start with the first frame and stop at the first end signal
// (EndOfStream or Shutdown), after the last frame has been delivered.
#pragma once

#include "CompressorObject.h"
#include "EncoderPool.h"

#include <memory>

// {6FB2CADD-C648-485E-AE0B-9D7A2AA8DAC0}
DEFINE_GUID(CLSID_Centpack, 0x6FB2CADD, 0xC648, 0x485E, 0xAE, 0x0B, 0x9D, 0x7A, 0x2A, 0xA8, 0xDA, 0xC0);
// {D3303B9F-5517-4436-A38D-5FB6C7AF03CB}
DEFINE_GUID(LIBID_CentpackLib, 0xD3303B9F, 0x5517, 0x4436, 0xA3, 0x8D, 0x5F, 0xB6, 0xC7, 0xAF, 0x03, 0xCB);
// {5465DC07-DE0A-4A31-B134-0F3F606D656C}
DEFINE_GUID(IID_ICentpack, 0x5465DC07, 0xDE0A, 0x4A31, 0xB1, 0x34, 0x0F, 0x3F, 0x60, 0x6D, 0x65, 0x6C);

// The object's dual interface: no members of its own.
struct ICentpack : IDispatch {};

class CCentpack final : public CCompressorObject<CCentpack, ICentpack, IID_ICentpack> {
 public:
  ~CCentpack() override;

  // Mode 0: the first call drains and stops the threads. S_OK.
  STDMETHODIMP EndOfStream() override;

  // 0 to 3, set by Activate (DvTypes.h).
  LONG DvType() const { return m_dvType; }

 protected:
  // Keeps the rate, the 720-line and whole-frame flags and the raster of `format`.
  HRESULT InitEncoder(const VideoInitArgs& args) override;
  // Sets the DV type from the frame rate and the 720-line flag.
  HRESULT ActivateEncoder() override;
  HRESULT EncodeFrame(const BYTE* data, LONG size) override;
  void FinishEncoding() override;

 private:
  LONG m_bitRate = 100000000;
  LONG m_width = 0;
  LONG m_height = 0;
  double m_frameRate = 29.97;
  LONG m_lines720 = 0;
  LONG m_wholeFrame = 0;
  LONG m_dvType = 0;
  std::unique_ptr<CEncoderPool> m_pool;
};
