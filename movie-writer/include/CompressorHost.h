// The writer's holders of a compressor object: CCompressorHost creates the object by CLSID and forwards each
// IVideoCompressor method to it; CMpeg2EncoderHost does the same for the outside MPEG-2 encoders and adds
// their frame mode and the argument remapping of encoder type 2.
#pragma once

#include "videocompressor/IVideoCompressor.h"
#include "videocompressor/Mpeg2EncoderConfig.h"

class CCompressorHost {
 public:
  // CoCreateInstance in process, once more when the first attempt could not load the type library. The last
  // result goes to *phr; on failure the host exists with a null object and every forwarder returns E_POINTER.
  CCompressorHost(REFCLSID clsid, HRESULT* phr);
  CCompressorHost(const CCompressorHost&) = delete;
  CCompressorHost& operator=(const CCompressorHost&) = delete;
  virtual ~CCompressorHost();

  // Each forwards to the object with the same arguments and returns its result unchanged, or E_POINTER when
  // there is no object.
  virtual HRESULT Reserved3(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f);
  virtual HRESULT VideoInit(LONG mode, const BITMAPINFOHEADER* format, LONG bitRate, LONG mpegParam1,
                            LONG mpegParam2, LONG mpegParam3, double frameRate, LONG width, LONG height,
                            LONG codecParam1, LONG codecParam2);
  virtual HRESULT Activate();
  // After the object's Shutdown has returned, no callback reaches the writer any more: a late one from an
  // object that breaks the contract is dropped, and one still running is waited for.
  virtual HRESULT Shutdown();
  virtual HRESULT Reserved7();
  virtual HRESULT EndOfStream();
  virtual HRESULT Reserved9(DWORD a, DWORD b);
  virtual HRESULT ProcessVideo(BYTE* data, LONG size);
  virtual HRESULT Reserved11(DWORD a, DWORD b);
  // The object is given the host's own delivery function, which passes each frame on to fn with user.
  virtual HRESULT SetCallback(CompressorOutputCallback fn, void* user);
  virtual HRESULT Reserved13(DWORD a, DWORD b);
  virtual HRESULT Reserved14(DWORD a);
  virtual LONG GetMode(DWORD a);
  virtual HRESULT Reserved16(DWORD a);
  virtual HRESULT SetProperty(LPCWSTR name, LONG* value);
  virtual HRESULT Reserved18(DWORD a, DWORD b);

 protected:
  CLSID m_clsid;
  IID m_iid;
  DWORD m_clsContext;
  IVideoCompressor* m_pCompressor = nullptr;

 private:
  static HRESULT DeliverOutput(BYTE* data, LONG size, void* host);
  void CloseDelivery();

  // Held while a frame is passed on, so that closing waits for a delivery in progress.
  CRITICAL_SECTION m_deliveryLock;
  CompressorOutputCallback m_output = nullptr;
  void* m_outputUser = nullptr;
  BOOL m_deliveryClosed = FALSE;
};

class CMpeg2EncoderHost : public CCompressorHost {
 public:
  // Creates the object of the encoder type (any type other than 0 and 1 takes type 2's) and asks it for the
  // type's configuration interface, whose result goes to *phr; a type other than 0, 1 or 2 gives E_INVALIDARG.
  CMpeg2EncoderHost(HRESULT* phr, LONG type);
  ~CMpeg2EncoderHost() override;

  // Type 2 takes some arguments in other codes: they are remapped before forwarding.
  HRESULT VideoInit(LONG mode, const BITMAPINFOHEADER* format, LONG bitRate, LONG mpegParam1, LONG mpegParam2,
                    LONG mpegParam3, double frameRate, LONG width, LONG height, LONG codecParam1,
                    LONG codecParam2) override;

  // Through the type-1 configuration if set, else type 0, else type 2; E_FAIL without any.
  HRESULT SetFrameMode(LONG value);

 private:
  IMpeg2EncoderConfig* m_pConfigType0 = nullptr;
  IMpeg2EncoderConfig* m_pConfigType1 = nullptr;
  IMpeg2EncoderConfig* m_pConfigType2 = nullptr;
};
