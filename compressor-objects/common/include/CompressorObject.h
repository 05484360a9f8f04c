// What every compressor object of this project shares, so that an object adds only its encoder:
// - the COM identity: IUnknown, IDispatch through the object's empty dual interface, and IVideoCompressor as a
//   second interface of the same object;
// - the answers the interface fixes (reserved slots, GetMode, SetCallback, unknown modes, unknown properties);
// - pass-through: in mode 1 each frame goes unchanged to the callback inside ProcessVideo;
// - the delivery gate: no callback after Shutdown has returned, and none while no callback is set.
//
// An object that encodes (mode 0) overrides the encoder hooks; one that does not keeps them and refuses mode 0
// in VideoInit. An object whose encoder runs threads calls Shutdown from its destructor when the writer did
// not, since the base cannot reach the derived hooks once the derived object is gone.
#pragma once

#include "com/dispatch.h"
#include "com/object.h"
#include "videocompressor/IVideoCompressor.h"

#include <span>

// What VideoInit describes.
struct VideoInitArgs {
  LONG mode = CompressorModeEncode;
  BITMAPINFOHEADER format = {};   // a copy of what `format` points to; all 0 when it was null
  LONG bitRate = 0;
  LONG mpegParam1 = 0;
  LONG mpegParam2 = 0;
  LONG mpegParam3 = 0;
  double frameRate = 0.0;
  LONG width = 0;
  LONG height = 0;
  LONG codecParam1 = 0;
  LONG codecParam2 = 0;
};

class CCompressorCore : public IVideoCompressor {
 public:
  STDMETHODIMP Reserved3(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
  // Stores the mode; in mode 0 hands the description to InitEncoder and returns its result.
  STDMETHODIMP VideoInit(LONG mode, const BITMAPINFOHEADER* format, LONG bitRate, LONG mpegParam1,
                         LONG mpegParam2, LONG mpegParam3, double frameRate, LONG width, LONG height,
                         LONG codecParam1, LONG codecParam2) override;
  // Mode 0: ActivateEncoder; otherwise S_OK.
  STDMETHODIMP Activate() override;
  // Sets the end flag; mode 0: FinishEncodingOnce; then closes the delivery gate. S_OK.
  STDMETHODIMP Shutdown() override;
  STDMETHODIMP Reserved7() override { return E_NOTIMPL; }
  // Sets the end flag. S_OK.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP Reserved9(DWORD, DWORD) override { return E_NOTIMPL; }
  // Mode 1: the frame to the callback, S_OK. Mode 0: EncodeFrame. Other modes: E_INVALIDARG. After
  // Shutdown, or in mode 1 without a callback: E_UNEXPECTED, and nothing is delivered.
  STDMETHODIMP ProcessVideo(BYTE* data, LONG size) override;
  STDMETHODIMP Reserved11(DWORD, DWORD) override { return E_NOTIMPL; }
  // E_POINTER for a null function, which changes nothing.
  STDMETHODIMP SetCallback(CompressorOutputCallback fn, void* user) override;
  STDMETHODIMP Reserved13(DWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Reserved14(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP_(LONG) GetMode(DWORD) override { return m_mode; }
  STDMETHODIMP Reserved16(DWORD) override { return S_OK; }
  // No properties of its own: E_NOTIMPL for every name.
  STDMETHODIMP SetProperty(LPCWSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Reserved18(DWORD, DWORD) override { return E_NOTIMPL; }

 protected:
  CCompressorCore();
  virtual ~CCompressorCore();

  // Encoder hooks, mode 0 only. The defaults offer no encoder.
  virtual HRESULT InitEncoder(const VideoInitArgs&) { return E_NOTIMPL; }
  virtual HRESULT ActivateEncoder() { return S_OK; }
  virtual HRESULT EncodeFrame(const BYTE*, LONG) { return E_NOTIMPL; }
  // Returns once every accepted frame has been delivered (or dropped as failed) and the encoder's threads
  // have stopped. Called once, through FinishEncodingOnce.
  virtual void FinishEncoding() {}
  // Runs FinishEncoding the first time it is called (Shutdown calls it; an object that drains at EndOfStream
  // too calls it there); a caller that comes while it runs waits until it has returned.
  void FinishEncodingOnce();

  // Passes one compressed frame to the callback, whose result is ignored. FALSE, with nothing delivered, after
  // Shutdown or while no callback is set.
  BOOL Deliver(BYTE* data, LONG size);
  // Set by EndOfStream and Shutdown.
  BOOL EndFlag() { return InterlockedCompareExchange(&m_end, 0, 0) != 0; }

 private:
  LONG m_mode = CompressorModeEncode;
  // Held while a frame is delivered, so that Shutdown waits for a delivery in progress.
  CRITICAL_SECTION m_deliveryLock;
  CompressorOutputCallback m_callback = nullptr;
  void* m_user = nullptr;
  LONG volatile m_deliveryClosed = FALSE;
  LONG volatile m_end = 0;
  CRITICAL_SECTION m_finishLock;
  BOOL m_finished = FALSE;
};

// A compressor object's COM identity: Derived answers its dual interface Dual (IID kDualIid), IDispatch
// through it, and IVideoCompressor. The dual interface has no members of its own.
template <class Derived, class Dual, const IID& kDualIid>
class CCompressorObject
    : public com::CObjectRoot<Derived, com::CDispatchImpl<Dual, com::kNoDispatchMembers>, CCompressorCore> {
 public:
  static std::span<const com::InterfaceEntry> InterfaceTable() {
    static const com::InterfaceEntry table[] = {
        {&kDualIid, &com::CastToInterface<Derived, Dual>},
        COM_INTERFACE_ENTRY_IID(IID_IDispatch, Derived, Dual),
        COM_INTERFACE_ENTRY(Derived, IVideoCompressor),
    };
    return table;
  }
};
