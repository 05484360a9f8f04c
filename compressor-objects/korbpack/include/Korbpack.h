// Korbpack: the compressor object of the writer's codecs "DNxHD" (mode 0, the compression ID in codecParam1)
// and "DNxHD Direct Convert" (mode 1). In mode 0 it encodes the writer's bottom-up BGR24 frames on a pool of N
// encoder threads, each with a DNxHD encoder of its own, and a collector thread hands the compressed frames to
// the writer's callback in input order; the pool starts with the first frame. N is half the load-control
// setting ("Korbpack.Load.Control", else "Global.Load.Control"), 4 without one, at least 1.
#pragma once

#include "CompressorObject.h"
#include "EncoderPool.h"

#include <memory>

// {4A70674B-47EB-4E4E-825E-59099614CD8F}
DEFINE_GUID(CLSID_Korbpack, 0x4A70674B, 0x47EB, 0x4E4E, 0x82, 0x5E, 0x59, 0x09, 0x96, 0x14, 0xCD, 0x8F);
// {58482833-463E-47B6-A8B8-5FA343F3B69F}
DEFINE_GUID(LIBID_KorbpackLib, 0x58482833, 0x463E, 0x47B6, 0xA8, 0xB8, 0x5F, 0xA3, 0x43, 0xF3, 0xB6, 0x9F);
// {D653AE8D-AFCA-411B-A259-A5E61DAFB98E}
DEFINE_GUID(IID_IKorbpack, 0xD653AE8D, 0xAFCA, 0x411B, 0xA2, 0x59, 0xA5, 0xE6, 0x1D, 0xAF, 0xB9, 0x8E);

// The object's dual interface: no members of its own.
struct IKorbpack : IDispatch {};

// What each encoder is set up with; taken when the first frame starts the pool.
struct KorbpackStream {
  LONG width = 1920;
  LONG height = 1080;
  LONG interlaceMode = 0;
  LONG fieldOrder = 0;
  LONG compressionId = 0;
};

class CKorbpack final : public CCompressorObject<CKorbpack, IKorbpack, IID_IKorbpack> {
 public:
  // Reads the load control and says how many encoders the object will run.
  CKorbpack();
  ~CKorbpack() override;

  // "INTERLACE_MODE" and "FIELD_ORDER", before the first frame; E_NOTIMPL for any other name.
  STDMETHODIMP SetProperty(LPCWSTR name, LONG* value) override;

  DWORD EncoderCount() const { return m_encoders; }

 protected:
  HRESULT InitEncoder(const VideoInitArgs& args) override;
  // A null frame acts as EndOfStream.
  HRESULT EncodeFrame(const BYTE* data, LONG size) override;
  void FinishEncoding() override;

 private:
  const DWORD m_encoders;
  KorbpackStream m_stream;
  std::unique_ptr<CEncoderPool> m_pool;
};
